#pragma once
// The build view: everything the makefile writers need to know about a
// project, read from the index once, under both locks, before any section is
// written. The writers of the rules, the target, the object list and the
// clean rule take a view and a stream and never go back to the index or to a
// project file, so they can be run on a view made by hand.

#include <cstdint>
#include <string>
#include <vector>

#include "makefile/subprojects.h"  // ViewLibrary
#include "util/classify.h"     // BuildRole

struct Project;
struct CompilerOptions;

// A sub-project (a project file among the files): read once from its file.
struct ViewSubproject {
  bool loaded = false;            // its options could be read
  bool has_makefile = false;      // options with build options and a makefile name
  std::string makefile;           // the makefile its own makefile command writes
  bool has_target = false;        // a target name could be made
  std::string target;             // absolute (resolved when it exists)
};

// One file of the project, in the index's base-name order.
struct ViewFile {
  int32_t id = -1;
  bool enabled = false;           // enabled in the project
  bool has_name = false;          // the stored name could be read
  std::string stored;             // the index's full name
  bool has_relative = false;      // read for enabled compiled sources only
  std::string relative;           // relative to the project directory
  BuildRole role = ROLE_NONE;
  bool has_object = false;        // every compiled source, enabled or not
  std::string object;             // the name the object-name table gives it
  // Enabled files only, as the index stores them (empty names left out):
  // provided modules and submodules ("parent:child"); modules some other
  // file of the project provides (required_from_others) and of those the
  // ones the file does not provide once itself (required); every module
  // name the file uses; the resolved include files (Fortran sources only).
  std::vector<std::string> provided;
  std::vector<std::string> required_from_others;
  std::vector<std::string> required;
  std::vector<std::string> uses;
  std::vector<std::string> includes;
  ViewSubproject subproject;      // enabled project files only
};

struct BuildView {
  const char *project_filename = nullptr;  // borrowed from the project
  bool has_project_directory = false;
  std::string project_directory;           // absolute (GetAbsoluteProjectDir)
  const char *build_directory = nullptr;   // borrowed from the project's options
  const char *module_directory = nullptr;  // borrowed from the project's options
  bool uses_morvel = false;                // some source uses the plotting library
  std::vector<ViewFile> files;
  // Executables and shared libraries whose library sub-projects link with
  // libraries of their own: every library so reached; empty otherwise (the
  // link then names the listed libraries in file order).
  std::vector<ViewLibrary> libraries;
};

// Reads the view of `project` (and of `compiler_options`, for the include
// switches). The caller holds the dependency lock and the module-table lock.
// A project without options gives an empty view. The view borrows texts of
// the project's options: it must not outlive them.
void ReadBuildView(Project *project, CompilerOptions *compiler_options, BuildView *view);

// The sub-project whose project file is `name`, read from that file.
ViewSubproject ReadViewSubproject(const char *name);

// Gives every compiled source of `files` its object name (the rules of
// BeginObjectNames below): the plain name, or for the enabled sources whose
// plain names meet, a name that keeps them apart. Uses stored, relative,
// enabled and role; sets has_object and object.
void AssignObjectNames(std::vector<ViewFile> *files, const char *build_directory);

// The view's file with id `id`, or null.
const ViewFile *FindViewFile(const BuildView &view, int32_t id);

// Object names of one makefile. Two enabled sources of a project whose plain
// object names (B/<stem>.o) are the same without regard to case would
// overwrite each other's object, so each source of such a group gets a name
// that keeps it apart: its folder relative to the project directory folded
// into the stem (a/util.f90 -> B/a_util.o); when that still meets another
// object name, its extension as well (B/a_util_f90.o); when even that
// meets one, a number after it, given in the order of the relative names.
// The names depend only on the set of sources, not on their order. Every
// other source keeps its plain name, so projects without such groups are
// unchanged. BeginObjectNames works the names out for the enabled sources
// of `project` (from the index) and every object name given below uses them
// until EndObjectNames; main thread only. GenerateMakefile does not need
// them: its view carries the names.
void BeginObjectNames(const Project *project);
void EndObjectNames();

// The object file of the source stored under `name` in the build directory:
// the name BeginObjectNames gave it, else the plain name. Null for null.
// Release with free.
char *GetObjectFilename(const char *name, const char *build_directory);

// The object file of a source the makefile compiles (a directly compiled
// Fortran source, or a C file that is not a header); null for every other
// file.
char *GetObjectFilenameForId(int32_t file_id, const char *build_directory);
