#pragma once
// Compiler families: the Fortran compilers the toolkit builds with take
// different flag texts and write their module files under different names.
// One row per family. The family of the configured compiler comes from its
// answer to --version ("GNU Fortran", "flang-new version", "flang
// version"), not from its program's name (Debian installs flang-new-19); a
// compiler that answers neither is taken as GNU, the flags the toolkit has
// always written.
//
// Rows (flag texts checked against gfortran 12 and flang-new 19):
//   GNU         gfortran: every flag the options make; m.mod, m.smod for a
//               module whose procedures a submodule implements, p@s.smod
//               for submodule s of p.
//   LLVM flang  flang-new, flang: debugging is -g (no -gdwarf-4); flags it
//               refuses are left out of what the options make, each named in
//               a warning (GetFamilyWarnings); no -fmax-errors; module files
//               m.mod and p-s.mod for submodule s of p (whatever its depth),
//               no .smod files.

#include "util/text_list.h"

struct CompilerFamily {
  const char *name;                 // "GNU", "LLVM flang"
  const char *const *marks;         // texts of the --version answer that pick the row
  const char *debug_flags;          // what the debugging option adds
  bool takes_error_limit;           // -fmax-errors=N
  char submodule_separator;         // between ancestor and submodule in a module file's name
  const char *submodule_extension;  // that file's extension
  bool writes_parent_smod;          // a module with submodules also writes m.smod
  const char *const *refused;       // flags the options make that it does not take: a
                                    // whole word, or a prefix when it ends in '=' or '-'
};

// The GNU row, the default.
const CompilerFamily *GnuFamily();

// The row whose mark the --version `answer` holds; null when none does.
const CompilerFamily *FindCompilerFamily(const char *answer);

// The family of the compiler `command` (found on PATH), asked once per
// process and command (util/host_interface.h notes the compiler's identity,
// not its answer). GNU for a null or empty command, one that cannot be run,
// and one that answers no row's mark.
const CompilerFamily *GetCompilerFamily(const char *command);

// The words of the space-separated flag `text` that `family` takes, each
// led by one space as the flag texts are; a word it refuses is left out and
// named once per process in the warnings below. The GNU row takes all.
// malloc'd; null for a null text or when memory runs out.
char *KeepFamilyFlags(const CompilerFamily *family, const char *text);

// The warnings KeepFamilyFlags gathered since the last call, in order, each
// a whole line without its line end ("LLVM flang takes no -fcheck=all: left
// out"). Release with ClearSimpleNodes.
TextList TakeFamilyWarnings();
