#pragma once
// Projects and folders in the project index.
//
// A project is one row of `projects`. Every project has exactly one root
// folder: a `folders` row of that project with parent NULL, named like the
// project and created with it. Other folders point to their parent folder.
// Folder and project ids of real rows start at 101.
//
// All operations return their failure value without touching the database
// when index_db is null. Inserts run on the main thread while a project is
// loaded (they read the connection's last inserted row id).

#include <cstdint>

struct ProjectOptions;

// Registers a project and creates its root folder named `name`. Returns the
// project id, or -1 (null name, failure). filename may be null.
int32_t IndexingInsertProject(const char *name, const char *filename);
// Renames the project and its root folder. Nothing when name is null or
// project < 0.
void IndexingSetProjectName(int32_t project, const char *name);
// Id of the project's root folder, or -1 (project < 0, no root, failure).
int32_t IndexingGetProjectRoot(int32_t project);
// Sets projects.syntax_dir; a null directory stores NULL.
void IndexingSetProjectSyntaxDirectory(int32_t project, const char *directory);
// Fills `options` from the JSON text stored in projects.options: 1, or -1 when
// the project has no name or options text, the text does not parse, or an
// argument is invalid (the record is then untouched). The toolkit never
// writes projects.options, so here this yields -1.
int IndexingGetProjectOptions(int32_t project, ProjectOptions *options);

// Inserts a folder of `project` under `parent` (a negative parent stores NULL,
// which makes a root folder). Folder id, or -1 (project < 0, failure).
int32_t IndexingInsertFolder(const char *name, int32_t project, int32_t parent);
// Inserts a folder under `parent` in the parent's project. Folder id, or -1.
int32_t IndexingInsertSubFolder(const char *name, int32_t parent);
// Renames a folder. Nothing when name is null or folder < 0.
void IndexingSetFolderName(int32_t folder, const char *name);
// Sets a folder's state. Nothing when folder < 0.
void IndexingSetFolderState(int32_t folder, int32_t state);
// Project id of a folder, or -1.
int32_t IndexingGetProjectFromFolder(int32_t folder);
// Ids of the folder's direct subfolders ordered by name (byte order), with
// their number in *count_out: a zero-filled heap block when on_heap is
// non-zero (HeapFree), else a malloc block (free). Null with count 0 when
// there are none or anything fails; null (count untouched) for a null
// count_out.
int32_t *MGIndexingGetFolderFolders(int32_t folder, int *count_out, int on_heap);
