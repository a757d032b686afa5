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

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Project;

// Loads every enabled sub-project (project file) of `project`, one level
// deep and in the index's file order, scans its enabled Fortran sources and
// keeps (under the project's file name), for each sub-project providing a module that a source of `project`
// uses and `project` itself does not provide, its target, its absolute module
// directory and those module names. Replaces what an earlier call kept. Call
// on the main thread after the dependency pass of `project`, with no worker
// running; the loaded sub-projects live until the process ends.
void PrepareSubprojectModules(Project *project);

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

// Writes ` -I<dir>` switches (through CreateDirectorySwitch, the directory
// need not exist) for the module directory of every kept sub-project of the
// project whose file is `project_filename` that is not in `written` (paths,
// `count` of them, relative ones taken from the working directory).
void WriteSubprojectModuleDirectories(const char *project_filename, const char *const *written,
                                      int count, FILE *stream);
