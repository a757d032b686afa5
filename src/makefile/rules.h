#pragma once
// Per-file build rules: the middle section of a generated makefile.
//
// One rule group per enabled file of the project, in ascending order of the
// files' base names (compared without regard to ASCII case):
//   Fortran source  "O": "R" "<used module files>" "<include files>"
//                   <compile command>
//                   "<provided module files>" : "O" .EXISTSONLY
//                   <the same compile command, from R>
//                   <empty line>
//   C source        <empty line> "O": "R" / <compile command> / <empty line>
//   sub-project     "K2": "P2" / $(PRJTK) makefile "$<"
//                   "T2": "K2" .ALWAYS / $(PRJTK) build "P2"
//   resource file   accepted, no rule
// When any source uses the plotting-library module `morvel`, its interface
// rule comes first. The caller holds the dependency lock and the
// module-table lock while these run. Writers write the makefile text only
// to the stream they are given and never print; besides, WriteRules notes
// the module relations for the checks of module_checks.h, and a source
// compiled through a copy takes a new temporary name (util/files.h).

#include <cstdint>
#include <cstdio>

struct Project;
struct CompilerOptions;
struct BuildView;

// The module name of the maker's plotting library.
#define MORVEL_MODULE_NAME "morvel"

// Writes the plotting-library rule when the view's project uses `morvel`,
// then the rule group of every file of the view (simple_progress 1: silent
// commands after an echo). Notes each Fortran source's module relations
// and module files (module_checks.h). Returns the number of files accepted
// (see GenerateFileDependency); 0 for a null stream.
int WriteRules(const BuildView &view, int32_t simple_progress, FILE *stream);

// The entry points below read the project's build view (build_view.h) and
// write from it.

// Writes the plotting-library rule when the project uses `morvel`, then the
// rule group of every file of the project. Returns the number of files
// accepted by GenerateFileDependency (0: nothing buildable, also for a null
// project or stream).
int GenerateDependencies(Project *project, CompilerOptions *compiler_options, FILE *stream);

// Writes the rule group of one file. Returns 1 when the file is enabled in
// the project and is a directly compiled Fortran source, a C source (not a
// header), a resource file (no rule written) or a sub-project file; else 0
// (also for a null project or an unreadable file name).
int GenerateFileDependency(int32_t file_id, Project *project, CompilerOptions *compiler_options,
                           FILE *stream);

// Writes the object rule and the module rule of one Fortran source (an
// enabled file of the project; nothing for any other id). Sources
// whose extension the compiler does not take (GetCompilableCopyExtension,
// util/classify.h) are compiled from a temporary copy. Writes nothing when
// the object or relative name cannot be made.
void GenerateFortranFileDependency(int32_t file_id, Project *project,
                                   CompilerOptions *compiler_options, FILE *stream);

// Writes the makefile rule and the always-run build rule of a sub-project
// file. 1 when both were written; -1 when its options or names could not be
// had (the makefile rule may already be written when the target fails).
int GenerateProjectFileDependency(int32_t file_id, FILE *stream);

