#pragma once
// Checks of a project's module relations that the make tool would only
// report in its own words, or not at all: two enabled sources that provide
// the same module, and a cycle of USE among the project's sources. Run by
// the driver after the dependency pass, before the make tool; the makefile
// is written either way.
//
// Messages (paths as the project gives them, relative to its directory):
//   Module '<name>' is provided by both <file> and <file>
//   Module dependency cycle: <file> (<module>) -> <file> (<module>) -> ... -> <file>
// where "<file> (<module>) -> <next file>" reads: <file> uses <module>,
// which <next file> provides.
//
// Also: the module list, the file of the module files a project's makefile
// named, kept in the build directory, through which files of modules that no source
// provides any more are removed before the next build.

#include "util/text_list.h"

struct BuildView;
struct Project;

// The error lines for the Fortran sources of the rules written from `view`
// (rules.h, GetModuleSources), without a prefix and without line ends: one
// per module provided twice (first provider and each further one, in the
// files' base-name order), then the first cycle found, if any. malloc'd
// texts: release with ClearSimpleNodes. Null when the relations are sound.
TextList CheckViewModules(const BuildView &view);

// The sources of the rules written from `view` that use a module no source
// of the project provides, nor a sub-project whose modules it uses, nor a
// module file where the compiler looks (the project directory, the module
// directory, the include directories of `options` and -I in its flags), and
// that is none of the compiler's own modules (iso_fortran_env and the
// others of the standard, OpenMP's and OpenACC's) nor named in a
// "USE, INTRINSIC ::". One line per source and module, without prefix or
// line end: "src/main.f90 uses module 'units', which no source of the
// project provides". malloc'd texts: release with ClearSimpleNodes.
TextList FindUnprovidedModules(const BuildView &view, const struct ProjectOptions *options);

// The module files the rules written from `view` name (rules.h,
// GetNamedModuleFiles). malloc'd texts: release with ClearSimpleNodes. Null
// when there are none.
TextList GetViewModuleFiles(const BuildView &view);

// Removes the module files that the module list in the project's build
// directory names and `current` does not, then makes `current` the list. `current`
// holds the module files as the makefile names them (GetViewModuleFiles);
// relative names are taken against the project directory. Only files inside
// the project's module directory whose names end in .mod or .smod are ever
// removed, whatever the list says. The objects of the project's sources
// that use a module whose file was removed are removed too, so that they
// are compiled again, as a clean build would. Nothing happens while the build
// directory does not exist. Returns the number of files removed, or -1 when
// the list could not be read or written (also while the build directory
// does not exist: nothing could be listed yet).
int RemoveStaleModuleFiles(Project *project, TextList current);
