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
// rule comes first. The writers work from a build view (view/build_view.h)
// and never go back to the index. They write the makefile text only to the
// stream they are given and never print. The compile command of each rule
// also gives the source's entry of compile_commands.json
// (GetCompileEntries), and the module relations the rules state are what
// module_checks.h checks.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct BuildView;
struct CompilerOptions;
struct Project;

// The module name of the maker's plotting library.
#define MORVEL_MODULE_NAME "morvel"

// Writes the plotting-library rule when the view's project uses `morvel`,
// then the rule group of every file of the view (the view's simple_progress
// 1: silent commands after an echo). Returns the number of files accepted:
// enabled files that are directly compiled Fortran sources, C sources (not
// headers), resource files (no rule written) or sub-project files; 0 for a
// null stream.
int WriteRules(const BuildView &view, FILE *stream);

// Writes the rules of the view's sub-project module files: each one exists
// once its sub-project's target is made, `"<module file>": "<target>"
// .EXISTSONLY`, then an empty line. Nothing when there are none.
void WriteSubprojectModuleRules(const BuildView &view, FILE *stream);

// WriteRules for the build view of `project`: the one GenerateMakefile is
// writing from, else one read here with `compiler_options`.
int GenerateDependencies(Project *project, CompilerOptions *compiler_options, FILE *stream);

// One compile of the rules, as compile_commands.json states it: the words
// the shell runs (the makefile's macros expanded, split as /bin/sh splits
// them), the source and the object as the rule names them.
struct CompileEntry {
  std::vector<std::string> arguments;
  std::string source;
  std::string object;
};

// The first compile of each object of the view's rules, in their order.
std::vector<CompileEntry> GetCompileEntries(const BuildView &view);

// A Fortran source of the view's rules and its module relations: its name
// relative to the project directory, the modules and submodules it
// provides and the modules it uses from other sources (empty names left
// out). Sources that relate to no other are left out.
struct ModuleSource {
  std::string name;
  std::vector<std::string> provides;
  std::vector<std::string> uses;
};
std::vector<ModuleSource> GetModuleSources(const BuildView &view);

// Every module file the view's module rules name, in their order (joined
// to the module directory as text when it is relative).
std::vector<std::string> GetNamedModuleFiles(const BuildView &view);
