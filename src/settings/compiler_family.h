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
//   GNU         gfortran: every flag the options make; debugging information
//               relative to the project directory with
//               -gno-record-gcc-switches -fdebug-prefix-map=DIR=. (the
//               switches name absolute directories, and __FILE__ in a header
//               found through one stays absolute: no -fmacro-prefix-map,
//               -ffile-prefix-map maps the debugging information only); m.mod, m.smod for a
//               module whose procedures a submodule implements, p@s.smod
//               for submodule s of p.
//   LLVM flang  flang-new, flang: debugging is -g (no -gdwarf-4); flags it
//               refuses are left out of what the options make, each named in
//               a warning (GetFamilyWarnings); no -fmax-errors; module files
//               m.mod and p-s.mod for submodule s of p (whatever its depth),
//               no .smod files. A nested INCLUDE or #include is looked up
//               beside the file that holds it, then in the working directory,
//               then along the search path; -E expands INCLUDE lines too, and
//               marks only the files that give it a line (a header of only
//               #defines gets no marker); no -M. No -fdebug-prefix-map (nor
//               -ffile-prefix-map, -gno-record-gcc-switches): its objects
//               name the project directory whenever they carry debugging
//               information.
//
// From the compilers' documentation only (untested: neither is installed
// where the toolkit is tested):
//   Intel       ifx, ifort: module switch "-module dir", m.mod, p@s.smod
//               for submodule s of p, preprocessing -fpp, dependencies
//               through -gen-dep (not -M -MF).
//   NVIDIA      nvfortran: module switch "-module dir", m.mod, p-s.mod for
//               submodule s of p, preprocessing -Mpreprocess, dependencies
//               through -MD (not asked).
// A compiler that answers no row's mark is taken as GNU, with one warning
// naming it.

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
  const char *module_switch;        // before the module directory: "J" writes -Jdir
  const char *preprocess_switch;    // the C preprocessor on
  bool answers_make_dependencies;   // -M -MF file lists what a compile reads
  bool include_beside_file;         // INCLUDE and #include: the holding file's directory,
                                    // then the working directory, then the search path
                                    // (false: the source's directory, then the search path)
  bool marks_every_include;         // -E marks every file it read, and leaves INCLUDE
                                    // lines as they are
  bool tested;                      // checked against the real compiler
  const char *const *nearest;       // pairs: a flag it lacks, the nearest it takes instead
  const char *debug_map_flags;      // "Debug Paths Relative": what is written after the
                                    // debugging flags, the project directory and "=."
                                    // following; null when it cannot leave the directory
                                    // out of its debugging information
};

// The GNU row, the default.
const CompilerFamily *GnuFamily();

// The row whose mark the --version `answer` holds; null when none does.
const CompilerFamily *FindCompilerFamily(const char *answer);

// The family of the compiler `command` (found on PATH), asked once per
// process and command (util/host_interface.h notes the compiler's identity,
// not its answer). GNU for a null or empty command, one that cannot be run,
// and one that answers no row's mark; the last is named in a warning
// (TakeFamilyWarnings).
const CompilerFamily *GetCompilerFamily(const char *command);

// The words of the space-separated flag `text` that `family` takes, each
// led by one space as the flag texts are; a word it refuses is left out, and
// one it lacks but has a nearest for (flang: -O1 for -Og, -O2 for -Os) is
// replaced by that, each named once per process in the warnings below. The
// GNU row takes all.
// malloc'd; null for a null text or when memory runs out.
char *KeepFamilyFlags(const CompilerFamily *family, const char *text);

// The warnings KeepFamilyFlags and GetCompilerFamily gathered since the last call, in order, each
// a whole line without its line end ("LLVM flang takes no -fcheck=all: left
// out"). Release with ClearSimpleNodes.
TextList TakeFamilyWarnings();

// C compilers. The C compiler ("C Location") has a family of its own, from
// its answer to --version, in a table of its own. The C compiles share the
// code-generation flags (OPTFLAGS) that the Fortran compiler's family took;
// of those, the C family's refused ones are left out of the C compiles and
// named as above. Of a C row only `name`, `marks`, `refused` and `nearest`
// (none) are read.
//
// Rows (flag texts checked against gcc 12 and clang 14):
//   GCC    gcc ("gcc (", "Free Software Foundation"): every flag.
//   clang  clang ("clang version"): no Graphite loop optimisations.
// Both take the GNU Fortran row's debug_map_flags, which reach them in
// OPTFLAGS.

// The GCC row, the C default.
const CompilerFamily *GnuCFamily();

// The C row whose mark the --version `answer` holds; null when none does.
const CompilerFamily *FindCCompilerFamily(const char *answer);

// The family of the C compiler `command`, as GetCompilerFamily (asked once
// per process and command); GCC for a null or empty command, one that cannot
// be run, and one that answers no C row's mark (the last named in a warning).
const CompilerFamily *GetCCompilerFamily(const char *command);
