#pragma once
// The project model: one Project record per loaded project file and the
// ProjectOptions record it owns. Folders and files are not held here; they
// live in the index and the Project keeps only its row id there.
//
// Every string field is owned by its record (malloc'd unless said otherwise);
// every flag is a 32-bit integer holding 0 or 1 (tests compare with 1).

#include <cstdint>

#include "util/text_list.h"

struct FileOptions {
  char *build_directory;           // "build"
  char *module_directory;          // "modules"
  TextList library_directories;    // heap texts; "Default Library Directory"
  TextList include_directories;    // heap texts; "Default Include Directory"
};

struct CompilerFlagOptions {
  char *fortran_flags;  // ""
  char *c_flags;        // ""
  char *link_flags;     // ""
};

struct LinkerOptions {
  int32_t static_linking_mode;   // bit set: 1 Fortran, 2 GCC, 4 libstdc++
  int32_t build_import_library;  // 1
  int32_t link_lapack;           // 0
  int32_t link_mpi_library;      // 0
};

struct BuildOptions {
  char *makefile;              // "Makefile"
  int32_t auto_makefile;       // 1
  int32_t build_dependencies;  // 1
  int32_t auto_management;     // 1
};

struct LaunchOptions {
  char *executable;              // null
  char *command_line_arguments;  // ""
  char *working_directory;       // ""
  int32_t keep_console;          // 1
  int32_t build_before_launch;   // 1
  int32_t launch_using_mpi;      // 0
};

struct CodeGenerationOptions {
  char *processor;                 // "generic"
  int32_t cpu_specific;            // 0
  int32_t optimization_mode;       // 0 none, 1 size, 2 speed, 3 aggressive, 4 debugging
  int32_t aggressive_loops;        // 0
  int32_t link_time_optimization;  // 0
  int32_t debugging;               // 1
  int32_t profiling;               // 0
  const char *memory_model;        // borrowed constant text, never freed
};

struct FortranOptions {
  int32_t line_length;
  int32_t default_double_for_real;
  int32_t cray_pointers;
  int32_t runtime_diagnostics;
  int32_t use_c_preprocessor;
  int32_t enable_openmp;
  int32_t enable_coarrays;
  int32_t initialize_variables_to_zero;
  char *enforce_standard;  // null
  int32_t floating_point_exception_trap;
  int32_t disable_floating_point_exception_warnings;
};

struct ProjectOptions {
  char *target;
  char *icon;
  int32_t type;  // 0 executable, 1 shared library, 2 static library
  int32_t windows_gui;
  int32_t architecture;
  FileOptions *file_options;
  CompilerFlagOptions *compiler_flags;
  LinkerOptions *linker_options;
  BuildOptions *build_options;
  LaunchOptions *launch_options;
  CodeGenerationOptions *code_generation;
  FortranOptions *fortran_options;
};

struct Project {
  int32_t project_id;
  char *name;
  char *filename;
  ProjectOptions *options;
  int32_t modified;
};

// ---------------------------------------------------------------------------
// Operations. Every returned string is a malloc'd copy owned by the caller.

// A new options record with the built-in defaults; `target` is a copy of
// `seed` ("target" when null). Every string default is its own copy and each
// directory list holds its one placeholder entry. Null when memory runs out.
// Release with FreeProjectOptions.
ProjectOptions *InitializeProjectOptions(const char *seed);

// Releases the record, its sub-records, their strings and both directory
// lists; `memory_model` is borrowed and left alone. Null is ignored.
void FreeProjectOptions(ProjectOptions *options);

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

// Enforces the target-name invariant: an empty or missing target becomes
// "target"; for a shared library (type 1) the target is made to end in ".so"
// (a "dll", "dylib" or "exe" extension is replaced, anything else but "so"
// gets ".so" appended). Null is ignored.
void EnsureProjectOptionsTargetName(ProjectOptions *options);

// Appends a heap copy of `directory` to `list` unless it is null or already
// present; returns the (possibly new) head.
TextList AddBuildDirectory(TextList list, const char *directory);

// Empties whichever directory list of `options` has `list` as its head
// (identity decides); any other list is left alone.
void RemoveAllBuildDirectories(ProjectOptions *options, TextList list);

// Merges two space-separated flag texts: the first text's words in order,
// a word shared with the second emitted where the second text has it, then
// the rest of the second text. Null when both are empty (or on failure).
char *MergeOneProjectFlagSet(const char *first, const char *second);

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

// 1 when the file belongs to the project, else 0.
int IsProjectFileInProject(int32_t file, const Project *project);

// 1 when the project holds a file with the base name of `path` (only the
// base name is compared), else 0; 0 for a null path.
int IsFileProbablyInProject(const char *path, const Project *project);

// 1 when the file with the full path `path` is in the project's folder tree.
int IsFileInProject(const char *path, const Project *project);
