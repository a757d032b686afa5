#pragma once
// Modules from sub-projects: a project may list the project files of
// libraries it builds first. When its sources use a module that such a
// sub-project provides, the objects of those sources must wait for the
// sub-project's build, and the compiler must look into the sub-project's
// module directory, which may not exist yet when the makefile is written.
//
// PrepareSubprojectModules learns, on the main thread before the makefile is
// written, which modules each sub-project provides (by loading its file list
// into the index and scanning its sources with the dependency pass); what
// it found becomes part of the project's build view (build_view.h), from
// which the makefile writers write the rules. Projects whose sources use no
// module of a sub-project get nothing written for them.
//
// Sub-projects have sub-projects of their own, to any depth; each one's
// makefile builds its own first, so the project's makefile names only its
// own. Below them, a module that the project uses is made by the build of
// the project's sub-project it was found under, and a library that a static
// library sub-project links with must be linked by the project as well
// (SubprojectModules::libraries). The walk visits every project file once, so a
// cycle of sub-projects ends it.

#include <cstdint>
#include <string>
#include <vector>

// A library that the target links with through its library sub-projects:
// one of its own library sub-projects, or a library that a static library
// among them links with, at any depth (found below).
struct ViewLibrary {
  std::string library;            // its target, as a sub-project's rule names it
  std::string made_by;            // empty for a sub-project of the project itself;
                                  // else the target of the project's sub-project
                                  // whose build makes it
  std::vector<std::string> uses;  // the libraries it links with, in file order
};

// A sub-project whose modules the project uses.
struct SubprojectModuleSet {
  std::string target;                // as the sub-project's own rule names it
  std::string module_directory;      // absolute
  std::vector<std::string> modules;  // used module names, sorted
};

// What PrepareSubprojectModules found below a project.
struct SubprojectModules {
  std::vector<SubprojectModuleSet> used;  // in the order found
  std::vector<ViewLibrary> libraries;     // what its link names through them
};

struct Project;
struct ScanOptions;

// The options a dependency pass of the files of `project` preprocesses
// with (depends/fortran_depends.h): the project's own, and those of every
// sub-project PrepareSubprojectModules has loaded into the index so far,
// whose files the project's files may be.
void GetProjectScanOptions(const Project *project, ScanOptions *scan);

// Loads every enabled sub-project (project file) below `project`, breadth
// first and in the index's file order, each project file once, scans its
// enabled Fortran sources (with the options of GetProjectScanOptions and
// its own) and gives in `found`, for each sub-project providing a module
// that a source of `project` uses and `project` itself does not provide
// (nor, below its own sub-projects, one found before), the target that
// makes it (its own, or that of the project's sub-project it was found
// under), its absolute module directory and those module names; and, for
// an executable or shared library, the libraries its link names through
// its library sub-projects: each of its own library sub-projects, and below
// each static library so reached, its own library sub-projects, to any
// depth, each once; none when none of them links with another library.
// Call on the main thread after the dependency pass of `project`, with no
// worker running; the loaded sub-projects live until the process ends.
void PrepareSubprojectModules(Project *project, SubprojectModules *found);

// 1 when `directory` (relative ones taken from the working directory) is
// the module directory of a sub-project of `found`, else 0.
int IsSubprojectModuleDirectory(const SubprojectModules &found, const char *directory);

// The module directories of `found` that are not among `written` (paths,
// relative ones taken from the working directory), each once, in order.
std::vector<std::string> OtherSubprojectModuleDirectories(const SubprojectModules &found,
                                                          const std::vector<std::string> &written);

// The first cycle among the sub-projects below the project file `path`,
// depth first in the order the loader meets them: the base names along it,
// "a.prj -> b.prj -> a.prj"; empty when there is none. Reads the project
// files only (GetEnabledSubprojectFiles), so it may run before anything is
// loaded, scanned or built; a file that cannot be read ends its branch.
std::string FindSubprojectCycle(const char *path);
