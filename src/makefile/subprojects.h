#pragma once
// Modules from sub-projects: a project may list the project files of
// libraries it builds first. When its sources use a module that such a
// sub-project provides, the objects of those sources must wait for the
// sub-project's build, and the compiler must look into the sub-project's
// module directory, which may not exist yet when the makefile is written.
//
// PrepareSubprojectModules learns, on the main thread before the makefile is
// written, which modules each sub-project provides (by loading its file list
// into the index and scanning its sources with the dependency pass); the
// writers below then ask what it found. Projects whose sources use no module
// of a sub-project get nothing written by them.
//
// Sub-projects have sub-projects of their own, to any depth; each one's
// makefile builds its own first, so the project's makefile names only its
// own. Below them, a module that the project uses is made by the build of
// the project's sub-project it was found under, and a library that a static
// library sub-project links with must be linked by the project as well
// (GetSubprojectLibraries). The walk visits every project file once, so a
// cycle of sub-projects ends it.

#include <cstdint>
#include <cstdio>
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

struct Project;

// Loads every enabled sub-project (project file) below `project`, breadth
// first and in the index's file order, each project file once, scans its
// enabled Fortran sources and keeps (under the project's file name), for
// each sub-project providing a module that a source of `project` uses and
// `project` itself does not provide (nor, below its own sub-projects, one
// found before), the target that makes it (its own, or that of the
// project's sub-project it was found under), its absolute module directory
// and those module names; and, for an executable or shared library, the
// libraries of GetSubprojectLibraries. Replaces what an earlier call kept.
// Call on the main thread after the dependency pass of `project`, with no
// worker running; the loaded sub-projects live until the process ends.
void PrepareSubprojectModules(Project *project);

// The libraries that the link of the project whose file is
// `project_filename` names through its library sub-projects (build_view.h,
// ViewLibrary): each of its own library sub-projects, and below each static
// library so reached, its own library sub-projects, to any depth, each once.
// Empty when none of them links with another library, and for every project
// PrepareSubprojectModules did not prepare last.
void GetSubprojectLibraries(const char *project_filename, std::vector<ViewLibrary> *libraries);

// Forgets what PrepareSubprojectModules kept.
void ForgetSubprojectModules();

// Writes, for the object rule of a source of the project whose file is
// `project_filename`, one prerequisite ` "<module file>"` for each kept
// sub-project module among `uses` (every module name the source uses).
// Returns how many were written (0 for a null stream or project file name).
int WriteSubprojectModulePrerequisites(const char *project_filename,
                                       const std::vector<std::string> &uses, FILE *stream);

// Writes the rules of the kept sub-project module files: each one exists
// once its sub-project's target is made, `"<module file>": "<target>"
// .EXISTSONLY`. Writes nothing when nothing is kept for `project`.
void WriteSubprojectModuleRules(const Project *project, FILE *stream);

// 1 when `directory` is the module directory of a kept sub-project of the
// project whose file is `project_filename`, else 0.
int IsSubprojectModuleDirectory(const char *project_filename, const char *directory);

// 1 when a sub-project module directory is kept for the project whose file
// is `project_filename` (its makefile then has include switches even when
// the project lists no include directory), else 0.
int HasSubprojectModuleDirectories(const char *project_filename);

// Writes ` -I<dir>` switches (through CreateDirectorySwitch, the directory
// need not exist) for the module directory of every kept sub-project of the
// project whose file is `project_filename` that is not in `written` (paths,
// `count` of them, relative ones taken from the working directory).
void WriteSubprojectModuleDirectories(const char *project_filename, const char *const *written,
                                      int count, FILE *stream);
