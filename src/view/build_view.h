#pragma once
// The build view: everything the makefile writers need to know about a
// project, read once, under both locks, before any section is written: the
// prelude's values (tools, directory switches, flags, link libraries), the
// files with their names, roles, object names and module relations, the
// sub-projects' rules, the link's inputs and order, and the clean list's
// extras. The writers take a view and a stream and never go back to the
// index, to the project, to the settings or to a project file, so they can
// be run on a view made by hand.

#include <cstdint>
#include <string>
#include <vector>

#include "util/text_list.h"    // TextList

#include "util/classify.h"     // BuildRole
#include "view/subprojects.h"  // ViewLibrary, SubprojectModules

struct CompilerFamily;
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
  std::string object;             // the name AssignObjectNames gives it
  // A source whose extension the compiler does not accept (enabled
  // directly compiled Fortran sources only): the temporary name with a
  // standard extension it is compiled through, made when the view is read.
  bool has_copy = false;
  std::string copy;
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

// A directory variable of the prelude (IDIR, LDIR).
struct ViewDirectories {
  bool defined = false;  // the prelude defines it
  std::string value;     // the switches, as the definition gives them
  std::string section;   // the whole text written: "NAME=", the value, the line
                         // end, the warning comments and one more line end
};

// A tool variable of the prelude (FC, CC, AR, WRC, PRJTK).
struct ViewTool {
  const char *name;     // the variable
  std::string command;  // the command, as the settings give it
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
  // Sub-projects whose modules the project's sources use (subprojects.h).
  std::vector<SubprojectModuleSet> subproject_modules;

  // From the compiler options: 1: silent commands after an echo (the clean
  // rule takes any non-zero value); non-zero: the target marker is a
  // prerequisite of the target.
  int32_t simple_progress = 0;
  int32_t use_target_markers = 0;

  // The prelude, when the view was read with compiler options.
  bool has_prelude = false;
  std::vector<ViewTool> tools;  // those with a command, in the prelude's order
  ViewDirectories include_directories, library_directories;
  std::string codegen_flags;    // OPTFLAGS
  const CompilerFamily *fortran_family = nullptr;  // the Fortran compiler's (null: GNU)
  // The C compiler's family (null: GNU, or not asked: a project without C
  // sources), and OPTFLAGS as it takes them, C_OPTFLAGS, which the C
  // compiles use instead when they differ (has_c_codegen_flags).
  const CompilerFamily *c_family = nullptr;
  bool has_c_codegen_flags = false;
  std::string c_codegen_flags;
  std::string special_flags;    // SPECIALFLAGS
  std::string fortran_flags;    // PRJ_FFLAGS
  std::string c_flags;          // PRJ_CFLAGS
  std::string link_flags;       // PRJ_LFLAGS (pkg-config answers keep their line ends)
  std::string module_switch;    // what FFLAGS ends with: the module-output switch

  // The target and its link.
  std::string target;              // as the project gives it ("" for none)
  bool static_library = false;     // archived rather than linked
  std::string link_switches;       // the switches after the output name
  bool has_marker = false;         // the target marker's name could be made
  std::string marker;
  bool has_default_resource = false;  // an icon or a GUI: its resource is cleaned
  std::string default_resource;
};

// What ReadBuildView reads when it is given the compiler options: the
// module directories of `subprojects` (may be null) count as include
// directories. Null compiler options leave the prelude out (has_prelude)
// and the include lists of the sources empty.
// Reads the view of `project` (and of `compiler_options`, for the prelude,
// the include switches and the progress settings) with what
// PrepareSubprojectModules found below it (`subprojects`, may be null).
// The caller holds the dependency lock and the module-table lock. A project
// without options gives an empty view. The view borrows texts of the
// project's options: it must not outlive them.
void ReadBuildView(Project *project, CompilerOptions *compiler_options, BuildView *view,
                   const SubprojectModules *subprojects = nullptr);

// Reads a directory variable (`variable` "IDIR", `letter` "I"; "LDIR", "L")
// of the project whose file is `project_filename`: a switch per existing
// directory of the list (placeholders resolved, relative entries made
// absolute against the project file's directory in the form
// JoinStableCanonicalPath gives, util/paths.h), for "IDIR" also the module
// directories of `subprojects` (may be null), existing or not, then a line
// end, a warning comment per missing non-placeholder entry and one more line
// end. Not defined when the compiler base path is unknown.
void ReadViewDirectories(const char *variable, const char *letter, TextList directories,
                         CompilerOptions *compiler_options, const char *project_filename,
                         const SubprojectModules *subprojects, ViewDirectories *read);

// The sub-project whose project file is `name`, read from that file.
ViewSubproject ReadViewSubproject(const char *name);

// Gives every compiled source of `files` its object name. Two enabled
// sources of a project whose plain object names (B/<stem>.o) are the same
// without regard to case would overwrite each other's object, so each
// source of such a group gets a name that keeps it apart: its folder
// relative to the project directory folded into the stem (a/util.f90 ->
// B/a_util.o); when that still meets another object name, its extension as
// well (B/a_util_f90.o); when even that meets one, a number after it, given
// in the order of the relative names. The names depend only on the set of
// sources, not on their order. Every other source keeps its plain name, so
// projects without such groups are unchanged. Uses stored, relative,
// enabled and role; sets has_object and object.
void AssignObjectNames(std::vector<ViewFile> *files, const char *build_directory);

// The view's file with id `id`, or null.
const ViewFile *FindViewFile(const BuildView &view, int32_t id);

// The compiled sources of `project` (from the index, in its order) with
// the object names AssignObjectNames gives them: the names its makefile
// uses. Empty for a project without options.
std::vector<ViewFile> ReadObjectNames(const Project *project);
