#pragma once
// The project model: one Project record per loaded project file, owning its
// ProjectOptions record (format/project_options.h), registered in the index.
// Folders and files are not held here; they live in the index and the Project
// keeps only its row id there. Every string field is malloc'd and owned.

#include <cstdint>

#include "format/project_options.h"

struct Project {
  int32_t project_id;
  char *name;
  char *filename;
  ProjectOptions *options;
  int32_t modified;
};

// ---------------------------------------------------------------------------
// Operations. Every returned string is a malloc'd copy owned by the caller.

// A new project named "target" without a file name, with the defaults
// overlaid by the user's default project options, registered in the index
// (with its root folder) and given a syntax directory. Null when memory runs
// out. Projects live until the process ends.
Project *NewProject();

// Overlays the "Default Project Options" settings section, read as an
// options object, on `options`; a missing, empty or unparsable section
// leaves them unchanged.
void ApplyDefaultOptions(ProjectOptions *options);

// Rebuilds the display name, "<stem> (<target>)" with the project file's base
// name less its last extension ("Untitled" without a file name), and stores
// it in `name` and in the index.
void SetProjectName(Project *project);

// Stores a copy of `path` (when not null) as the file name, then renames the
// makefile under automatic management. A null project does nothing.
void SetProjectFilename(Project *project, const char *path);

// Under automatic management (`auto_management` 1), replaces the makefile
// name with GetAutoManagedMakefileName.
void UpdateProjectMakefileName(Project *project);

// "Makefile.<base name of the project file cut at its last dot>", or without
// a file name "Makefile." and four random capital letters. Null when memory
// runs out.
char *GetAutoManagedMakefileName(const Project *project);

// The project's root folder id, or -1.
int32_t GetRoot(const Project *project);

// The directory part of the project file name (ends in "/", or "." for a
// bare name); null when the project or its file name is null.
char *GetProjectDir(const Project *project);

// The build directory made absolute against the project file's directory
// (copied when already absolute); null when the project, its file name or
// its build directory is missing.
char *GetProjectAbsBuildDir(const Project *project);

// `path` made absolute against the project file's directory, with slashes;
// null when `path`, `project` or its file name is null.
char *GetAbsoluteFileNameUsingProject(const char *path, const Project *project);

// A new subfolder of `parent` named `name` ("Folder" when null); the new
// folder id or -1.
int32_t NewFolder(int32_t parent, const char *name);

// Registers the file `path` in the project owning `folder` (the project's
// root folder when `folder` is negative), reusing an existing file row, and
// counts one more reference. The file id, or -1.
int32_t NewFile(int32_t folder, const char *path);

// 1 when the file belongs to the project, else 0. Called by the development
// environment's project code; the toolkit asks the index directly.
int IsProjectFileInProject(int32_t file, const Project *project);

// 1 when the project holds a file with the base name of `path` (only the
// base name is compared), else 0; 0 for a null path.
int IsFileProbablyInProject(const char *path, const Project *project);

// 1 when the file with the full path `path` is in the project's folder tree.
int IsFileInProject(const char *path, const Project *project);
