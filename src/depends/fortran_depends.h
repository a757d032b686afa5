#pragma once
#include <cstddef>
// The Fortran dependency scanner: re-scans a file for every project that
// holds it and records its provided modules, required modules and included
// files in the index (index/index_modules.h), and answers the makefile
// writer's questions about those relations.
//
// Locking. Two process-wide mutexes, never recursive, always taken in this
// order when both are needed:
//   1. dependency_q_mutex (here): held for the whole check of one file
//      (PerformDependencyCheck), for the questions and again for the writes
//      of a group of checks (PerformDependencyChecks: the preprocessor runs
//      and the reading of the texts happen in between, without it) and,
//      through
//      LockDependencies/ReleaseDependencies, for the whole writing of a
//      makefile;
//   2. freeze_module_tables_mutex (index): held by each relation write and
//      for the whole writing of a makefile.
// The query operations below take no lock: the makefile writer calls them
// while holding both.

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

#include "depends/line_scanner.h"
#include "util/text_list.h"

struct Project;
struct ProjectOptions;

// Serialises whole-file checks and makefile writing. Initialised by
// InitializeDependencies; lives until the process ends.
extern pthread_mutex_t dependency_q_mutex;

// Compiles the five scanner patterns and initialises dependency_q_mutex.
// Called once at start-up, after InitializeIndexing.
void InitializeDependencies();

// Blocks until dependency_q_mutex is held: 1, or 0 when locking failed.
int LockDependencies();

// Unlocks dependency_q_mutex.
void ReleaseDependencies();

// The loaded options of the projects whose sources a scan may preprocess
// (their Fortran flags, defines and include directories), used to decide
// about and to run the preprocessing of a source for a project whenever the
// index holds no options for it. Without them a source is preprocessed with
// the built-in defaults, and a USE that depends on a macro the project
// defines would be missed. The options records are borrowed: they must stay
// alive and unchanged while the checks that are given them run.
struct ScanProject {
  int32_t project = -1;
  const ProjectOptions *options = nullptr;
  std::string directory;                    // the project file's, absolute; or empty
  std::vector<std::string> include_search;  // IncludeSearchDirectories of the options
};
struct ScanOptions {
  std::vector<ScanProject> projects;
};

// Adds (or, for a project already there, replaces) the options of
// `project`; null options take it out. `project_filename` (may be null)
// names the project file, whose directory relative include directories are
// taken against when its sources are preprocessed, as the makefile's
// switches take them.
void SetScanProject(ScanOptions *scan, int32_t project, const ProjectOptions *options,
                    const char *project_filename = nullptr);

// Re-scans `file` for every project that holds it, the whole check under
// dependency_q_mutex: purges its relations, then, when it is enabled
// somewhere and is a Fortran source, scans it with FortranDependencyFile.
// Nothing happens for a negative id, a null `compiler` (the Fortran
// compiler command) or a file without a name; a failed lock skips the file.
// `scan` (may be null) gives the loaded options of the projects. (The
// dependency pass checks files with PerformDependencyChecks below, which
// leaves the preprocessor runs and the reading outside the lock.)
void PerformDependencyCheck(int32_t file, const char *compiler, const ScanOptions *scan = nullptr);

// Checks the `count` files at `files` as the dependency pass does: a file
// enabled somewhere as PerformDependencyCheck, any other file only loses its
// relations. Every file of the group is read and preprocessed
// first; then dependency_q_mutex is taken once for the whole group and the
// purges and relation writes happen in the order of `files`, exactly as the
// checks one at a time would write them. Taking the lock once per file cost
// a switch between the workers for every file of a large project.
void PerformDependencyChecks(const int32_t *files, int count, const char *compiler,
                             const ScanOptions *scan = nullptr);

// Scans `file` once for each project that holds it: sources the project's
// compile flags preprocess (depends/scan_flags.h) are preprocessed first
// (falling back to the source itself when that fails), and every source is
// read in the form and with the OpenMP conditional lines those flags give;
// other sources are read for the first project and their rows copied for
// the others that read them alike; `scan` (may be null) gives
// the loaded options of the projects. The step PerformDependencyCheck takes
// after the purge. Call with dependency_q_mutex held.
void FortranDependencyFile(int32_t file, const char *compiler, const ScanOptions *scan = nullptr);

// Answers an INPUT_SCAN question of the input log (util/input_log.h) again:
// the scan from the record when its evidence holds; else, for a source read
// as it is, the source scanned now (and kept in the record). 0 for a
// preprocessed source the record no longer vouches for.
int AnswerScanInput(const char *argument, size_t length, char **answer, size_t *answer_length);

// Modules `file` needs from other files of `project`: heap texts (release
// with ClearSimpleHeapNodes), or null. A module the file also provides
// itself exactly once has its node's text set to null; callers skip such
// nodes.
TextList DependsGetFileModuleDependencies(int32_t file, int32_t project);

// Paths of the files `file` includes, resolved against the project's
// directory, its files and its include directories; with `project_only` 1 a
// file on disk that is not a project file does not count. An absolute name
// (the files a preprocessed source's line markers name are recorded so) is
// given as the project names the file, or relative to the project directory
// when inside it. Texts are
// malloc'd (release with ClearSimpleNodes; a node may hold null). Null when
// nothing was found.
TextList DependsGetFileIncludes(int32_t file, Project *project, int32_t project_only);

// The places whose included files count as the project's own in its rules,
// prepared once for the rules of a whole makefile: the project directory's
// tree, the directories that hold one of the project's `count` `files`
// (absolute names), and the include directories the project names itself
// (not the placeholders). New with NewIncludeListing (null for a null
// project or one without a directory); release with FreeIncludeListing.
struct IncludeListing;
IncludeListing *NewIncludeListing(Project *project, const char *const *files, int count);
void FreeIncludeListing(IncludeListing *listing);

// DependsGetFileIncludes with a prepared listing (the makefile writer
// prepares one per makefile instead of one per source). The scan records
// each included file as the compile finds it (absolute); such a file is
// listed when it is a file of the project, lies in one of the `listing`'s
// places, or (with `project_only` 0) exists at all. A name the scan found no
// file for is resolved as written, as DependsGetFileIncludes describes.
TextList DependsGetListedFileIncludes(int32_t file, Project *project, int32_t project_only,
                                      const IncludeListing *listing);

// Every file the compile of `file` in `project` reads besides module files,
// as absolute paths in the order found: the source, its INCLUDE and
// #include files to any depth, the system headers its preprocessing read,
// and the files `compiler` reads on every compile (see
// CompilerPreincludedFiles). malloc'd texts (ClearSimpleNodes); null when
// the file has no name.
TextList DependsGetFileReads(int32_t file, int32_t project, const char *compiler);

// Distinct modules `file` provides (heap texts; ClearSimpleHeapNodes), but
// only when the file is enabled in and a member of `project`; else null.
TextList FortranGetFileModules(int32_t file, Project *project);

// True when `file` requires the module `name` in any project.
bool FortranFileUsesModule(int32_t file, const char *name);

// True when the project requires the module `name`. A project with exactly
// one file asks that file; otherwise any requirement recorded under the
// project counts.
bool FortranProjectUsesModule(int32_t project, const char *name);
