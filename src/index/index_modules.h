#pragma once
// Module and include relations of the project index.
//
// Each relation row is (file id, project id, name), kept per project (a file
// of two projects has its rows twice) in the tables modules_provided,
// modules_required and included_files. Names compare case-sensitively; the
// scanner lower-cases module names before recording them.
//
// Locking: every writer below takes freeze_module_tables_mutex (index_db.h)
// for the duration of its statements. The makefile writer takes it around the
// whole writing of a makefile through IndexingRequestModuleAccess, after the
// scanner's dependency_q_mutex; the readers therefore never lock.
//
// Cycle of one file during a dependency pass: IndexingPurgeDependents (all
// projects), rows for the first project scanned, then a copy
// (IndexingCopyFortranDependencies) or a re-scan for each further project.

#include <cstdint>

#include "util/text_list.h"

// Blocks until freeze_module_tables_mutex is acquired: 1, or 0 when locking
// failed. Never call it while holding the mutex already.
int IndexingRequestModuleAccess();
// Unlocks freeze_module_tables_mutex.
void IndexingReleaseModuleAccess();

// Writers. Each does nothing when index_db is null or the file id is negative;
// statement failures are ignored.

// Forgets every provided, required and included row of `file` in every project.
void IndexingPurgeDependents(int32_t file);
// Records that `file` (in `project`) provides module `name`. No row when the
// project is -1 or name is null.
void IndexingInsertProvidedModule(int32_t file, int32_t project, const char *name);
// Records that `file` (in `project`) requires module `name`. No row when name
// is null.
void IndexingInsertRequiredModule(int32_t file, int32_t project, const char *name);
// Records that `file` (in `project`) includes `name`, exactly as written. No
// row when the project is -1 or name is null.
void IndexingInsertIncludedFile(int32_t file, int32_t project, const char *name);
// Records that `file` (in `project`) reads the system header `name` (kept
// in system_included_files: read by the compile, never a prerequisite).
void IndexingInsertSystemIncludedFile(int32_t file, int32_t project, const char *name);
// Duplicates the file's rows recorded under from_project as rows under
// to_project (provided, required, included). Nothing when an id is -1.
void IndexingCopyFortranDependencies(int32_t file, int32_t from_project, int32_t to_project);

// Readers (no lock taken). Each returns its empty result (null or 0) when
// index_db is null, the file id is -1 (for IndexingIsModuleRequired the project
// id), or a name is null. List order is the database's; names are distinct.
// A row whose name could not be copied gives a node with a null text.

// Distinct names of the modules `file` requires that some other file provides;
// with project >= 0 only providers recorded under that project count. Heap
// texts: release with ClearSimpleHeapNodes. Null when there are none.
TextList HIndexingGetRequiredProjectModules(int32_t file, int32_t project);
// Number of modules_provided rows of that file, project and name (a count, not
// a flag); 0 on failure.
int IndexingModuleProvidedByFile(int32_t file, int32_t project, const char *name);
// Every name the file provides under `project`, one node per row (repeats
// kept, so that a name's nodes count its rows as IndexingModuleProvidedByFile
// does), in the order the database yields them: heap texts (release with
// ClearSimpleHeapNodes), or null when there are none. One question for all
// the names of a file, where the makefile writer would otherwise ask once per
// module the file requires.
TextList HIndexingGetFileProvidedRows(int32_t file, int32_t project);
// 1 when `file` requires module `name` in any project, else 0.
int IndexingIsModuleRequiredByFile(int32_t file, const char *name);
// 1 when some file requires module `name` under `project`, else 0.
int IndexingIsModuleRequired(int32_t project, const char *name);
// Distinct names of the modules `file` provides in any project. Heap texts:
// release with ClearSimpleHeapNodes. Null when there are none.
TextList HIndexingGetProvidedModules(int32_t file);
// The tables IndexingForEachModuleRow reads.
enum ModuleRows { MODULE_ROWS_PROVIDED = 0, MODULE_ROWS_REQUIRED = 1 };
// Calls `visit` for every row of modules_provided or modules_required (as
// `which` says) in row order, skipping rows whose file or name is NULL; a
// NULL project is passed as -1. The makefile's view reads the relations of
// all files this way, in one question per table. Returns 1 when every row
// was read, else 0 (the rows visited so far are not taken back).
int IndexingForEachModuleRow(ModuleRows which,
                             void (*visit)(void *context, int32_t file, int32_t project,
                                           const char *name),
                             void *context);
// Distinct included names recorded for `file` under `project`. Texts from
// malloc: release with ClearSimpleNodes. Null when there are none.
TextList IndexingGetIncludedFiles(int32_t file, int32_t project);
// Distinct names of every file recorded as read by `file` under `project`:
// its included files, then the system headers. Texts from the C library
// allocator (ClearSimpleNodes). Null when there are none.
TextList IndexingGetReadFiles(int32_t file, int32_t project);
