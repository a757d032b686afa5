#pragma once
// Names of build products and directory switches for the generated
// makefile, and the target marker.
//
// Every name the makefile uses for something the build makes comes from
// here, so the per-file rules, the link target and the clean rule agree:
//   object file     B/<base name, last extension replaced by o>
//   module file     M/<module>.mod
//   submodule file  M/<parent@child>.smod  (stored name parent:child)
//   target marker   B/<project file base name>.target
// with B the project's build directory and M its module directory. Names are
// joined with CombinePaths, so a name that already exists comes back as its
// canonical absolute path. All returned names are malloc'd; free() them.

#include <cstdint>
#include <cstdio>

struct Project;

// The project's build and module directories as its options give them;
// null when the project, its options or its file options are missing.
const char *ProjectBuildDirectory(const Project *project);
const char *ProjectModuleDirectory(const Project *project);

// The built-product name for `file_name`: its base name with the last
// extension (if any) replaced by `extension`, joined to `directory` when that
// is neither null nor empty. Null when file_name or extension is null.
char *GetBuiltFilenameUsingFilename(const char *file_name, const char *directory,
                                    const char *extension);

// `stem` + "." + `extension`, joined to `directory` as above. Null when stem
// or extension is null.
char *GetBuiltFilenameUsingStem(const char *stem, const char *directory, const char *extension);

// 1 when the file stored under `name` is a source the makefile compiles into
// an object (a directly compiled Fortran source, or a C file that is not a
// header), else 0 (also for null).
int IsCompiledSourceName(const char *name);

// The object file of the source with id `file_id` that the makefile
// compiles (IsCompiledSourceName): its plain name in `build_directory`;
// null for every other file. (A makefile's own names are those of
// AssignObjectNames, build_view.h.) Release with free.
char *GetObjectFilenameForId(int32_t file_id, const char *build_directory);

// The compiled module file of a module name as the index stores it; a name
// parent:child is a submodule and gives parent@child.smod. Joined to
// `module_directory` unless that is null or empty. Null for a null name.
char *GetModuleFilename(const char *module_name, const char *module_directory);

// The project's target marker name: its build directory joined with the
// base name of its project file and ".target". Null when the project has no
// file name or no build directory.
char *GetTargetMarkerFilename(const Project *project);

// Creates the target marker (holding the target name, no line end) when it
// does not exist yet, after removing the other *.target files that lie
// directly in the project's build directory. Returns 1 when it created the
// marker, 0 otherwise (marker already there, no build directory, any
// failure).
int WriteTargetMarker(const Project *project);

