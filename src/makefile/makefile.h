#pragma once
// Assembly of a whole makefile, with its prelude, directory switches and
// clean rule.
//
// Layout of a generated makefile (each section ends with an empty line):
//   1. banner (three comment lines)
//   2. FC, CC, AR, WRC, PRJTK (commands in double quotes), RM
//   3. IDIR and LDIR with their "# warning - directory error" comments
//   4. OPTFLAGS, SPECIALFLAGS, RCFLAGS, PRJ_FFLAGS, PRJ_CFLAGS, PRJ_LFLAGS,
//      FFLAGS, CFLAGS
//   5. the plotting-library module rule, when used      (rules.h)
//   6. the per-file rule groups by ascending base name  (rules.h)
//      then, when there are any, the rules of sub-project module files
//      (subprojects.h) and of libraries that sub-projects' builds make
//      below the project's own sub-projects (target.h)
//   7. the clean rule
//   8. the target rule with the object list commands    (target.h)
//   9. the all rule                                     (target.h)
//
// Locks: GenerateMakefile holds the dependency lock and, inside it, the
// module-table lock for the whole writing, so no scan or relation update
// runs while the makefile reads the index.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "util/text_list.h"

struct Project;
struct CompilerOptions;
struct BuildView;

// Return codes of GenerateMakefile.
enum MakefileResult {
  MAKEFILE_OK = 1,               // written, at least one file accepted
  MAKEFILE_NO_PROJECT_FILE = -1, // the project has no file name
  MAKEFILE_CANNOT_OPEN = -2,     // no makefile name, or it cannot be opened
  MAKEFILE_NO_FILES = -3,        // written, but no file of the project was accepted
  MAKEFILE_LOCK_FAILED = -4,     // a lock could not be taken; nothing was written
  MAKEFILE_WRITE_FAILED = -5,    // a write, the closing or the renaming failed
  MAKEFILE_NO_INPUT = -10,       // no project or no compiler options
};

// The banner's product name and version.
#define MAKEFILE_PRODUCT_NAME "Corvane Vendrel"
#define MAKEFILE_PRODUCT_VERSION "3.41"

// Writes the project's makefile (GetMakefileNameAsGiven) in one pass into a
// temporary beside it and renames that over the old makefile when complete
// (util/replace_file.h: what a symbolic link, a device or a FIFO in its
// place gets). Returns a MakefileResult code; MAKEFILE_OK and
// MAKEFILE_NO_FILES mean a complete makefile is in place, any other code
// means the old makefile (if any) is unchanged. For MAKEFILE_CANNOT_OPEN and
// MAKEFILE_WRITE_FAILED the reason (the system's error text, or "it is a
// symbolic link") goes to `reason` (`reason_size` bytes; may be null), which
// is otherwise left empty.
int GenerateMakefile(Project *project, CompilerOptions *compiler_options, char *reason = nullptr,
                     size_t reason_size = 0);

// The makefile's name joined to the project file's directory as text,
// without resolving symbolic links: the name that is written. Null when the
// project, its file name or its makefile name is missing. Release with free.
char *GetMakefileNameAsGiven(Project *project);

// The makefile name: the project file's directory joined with
// build_options.makefile. Null when the project, its file name or its
// makefile name is missing. Release with free.
char *GetFullMakefilePath(Project *project);

// Writes the prelude (sections 1 to 4 of the layout); uses_morvel: some
// source uses the plotting library (its libraries are linked).
void WritePrelude(const Project *project, bool uses_morvel, CompilerOptions *compiler_options,
                  FILE *stream);

// Writes the value of PRJ_LFLAGS (without the name or the line ends): the
// project's link flags, the plotting library's libraries, LAPACK and the
// coarray or MPI libraries. The MPI texts keep their captured line end.
void WriteLinkFlags(const Project *project, bool uses_morvel, FILE *stream);

// Writes the clean rule for the files of `view` (the project gives the
// options). Any non-zero simple_progress echoes each step.
void WriteClean(const BuildView &view, const Project *project, int32_t simple_progress,
                FILE *stream);

// Writes one directory variable ("IDIR", letter "I"; "LDIR", letter "L"):
// a switch per existing directory of the list (placeholders resolved,
// relative entries made absolute against the project file's directory in
// the form JoinStableCanonicalPath gives, util/paths.h), for "IDIR" also
// the module directories of sub-projects (subprojects.h), existing or not,
// then a line end, a warning comment per missing non-placeholder entry and
// one more line end. Writes nothing when the compiler base path is unknown.
void GenerateDirectoryFlags(const char *variable, const char *letter, TextList directories,
                            CompilerOptions *compiler_options, const char *project_filename,
                            FILE *stream);

