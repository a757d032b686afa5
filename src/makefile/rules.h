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
// rule comes first. The writers work from a build view (build_view.h) and
// never go back to the index. They write the makefile text only
// to the stream they are given and never print; besides, WriteRules notes
// the module relations for the checks of module_checks.h, and a source
// compiled through a copy takes a new temporary name (util/files.h).

#include <cstdint>
#include <cstdio>

struct BuildView;

// The module name of the maker's plotting library.
#define MORVEL_MODULE_NAME "morvel"

// Writes the plotting-library rule when the view's project uses `morvel`,
// then the rule group of every file of the view (simple_progress 1: silent
// commands after an echo). Notes each Fortran source's module relations
// and module files (module_checks.h). Returns the number of files accepted:
// enabled files that are directly compiled Fortran sources, C sources (not
// headers), resource files (no rule written) or sub-project files; 0 for a
// null stream.
int WriteRules(const BuildView &view, int32_t simple_progress, FILE *stream);
