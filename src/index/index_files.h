#pragma once
// Files and their project membership in the project index.
//
// A file is one `files` row per distinct full path; paths are compared without
// regard to ASCII case, so two spellings that differ only in case are one
// file. File ids start at 1000001. Membership is a `project_files` row (file,
// project, folder, enabled); a file may belong to several projects, and
// `enabled` is 1 unless the file was disabled in that project.
//
// Arrays returned here are plain arrays of ids whose number comes back through
// `count_out`; H operations return heap blocks (HeapFree), the others malloc
// blocks (free).
//
// All operations return their failure value without touching the database
// when index_db is null. During the parallel dependency pass the workers call
// only IndexingIsFileEnabledSomewhere, HIndexingGetFileName,
// HIndexingGetFileProjects, IndexingGetProjectCountContainingFile and
// IndexingGetProjectOptions; each takes no lock of its own.

#include <cstdint>

#include "index/index_projects.h"

// Registers a file by full path (base name taken after the last / or \).
// Returns the new id, or the id of the existing row for the same path in any
// letter case, or -1 (null path, failure).
int32_t IndexingInsertFile(const char *path);
// Id of the file with this full path (ASCII case ignored), or -1.
int32_t IndexingGetFileId(const char *path);
// Copy of the file's full path: malloc block (free), or null.
char *IndexingGetFileName(int32_t file);
// Copy of the file's full path: heap block (HeapFree), or null.
char *HIndexingGetFileName(int32_t file);
// Copy of the file's relative name (malloc, free), or null when unset.
char *IndexingGetRelativeFileName(int32_t file);
// Sets the file's relative name. Nothing when file < 0 or relative is null.
void IndexingSetRelativeFileName(int32_t file, const char *relative);
// Adds one to the file's reference count (a missing or NULL count becomes 0).
void IndexingIncrementFileReference(int32_t file);

// Inserts (or finds) the file and makes it a member of `project` in `folder`
// (a negative folder means the project's root folder). Returns the file id, or
// a negative value (null path, project < 0, file not registered).
int32_t IndexingInsertProjectFile(const char *path, int32_t project, int32_t folder);
// Adds one membership row. Returns the file id, or -1 (file < 0, failure,
// e.g. a project or folder that does not exist).
int32_t IndexingSetFileProject(int32_t file, int32_t project, int32_t folder);
// Sets the file's enabled flag in a project. Nothing when an id is negative.
void IndexingSetFileEnabled(int32_t file, int32_t project, uint8_t enabled);
// True when the file is enabled (flag exactly 1) in `project`; false when not,
// when it is not a member, or file < 0. A negative project asks
// IndexingIsFileEnabledSomewhere.
bool IndexingIsFileEnabled(int32_t file, int32_t project);
// True when some membership row of the file is enabled, or when the file
// belongs to no project at all (or the query cannot be prepared); false when
// it has rows and none is enabled, or file < 0.
bool IndexingIsFileEnabledSomewhere(int32_t file);
// Number of membership rows of the file, or 0.
int IndexingGetProjectCountContainingFile(int32_t file);
// Project ids of the file's membership rows (heap block, HeapFree) with their
// number in *count_out; null with count 0 when there are none. Null for a
// null count_out.
int32_t *HIndexingGetFileProjects(int32_t file, int *count_out);

// Number of membership rows of the project, or 0.
int IndexingGetProjectFileCount(int32_t project);
// The project's file ids ordered by base name without regard to ASCII case,
// with their number in *count_out; null with count 0 when there are none or
// anything fails; null (count untouched) for a null count_out. The order is
// the order in which makefiles and the dependency pass visit a project.
// malloc block (free) / heap block (HeapFree) / chosen by on_heap.
int32_t *IndexingGetProjectFiles(int32_t project, int *count_out);
int32_t *HIndexingGetProjectFiles(int32_t project, int *count_out);
int32_t *MGIndexingGetProjectFiles(int32_t project, int *count_out, int on_heap);
// 1 when the file is a member of the project, else 0. Project first.
int IndexingIsFileInProject(int32_t project, int32_t file);
// Id of a member file of the project with this base name (ASCII case
// ignored), or -1; -1 always for project -1. Among several, any one.
int32_t IndexingFindProjectFileByBaseName(const char *base_name, int32_t project);
// Id of the file with this full path when it is a member of `folder` or of
// any folder below it, else -1.
int32_t IndexingRecursiveFindFileByName(const char *path, int32_t folder);
