#pragma once
// Assembly of a whole makefile, with its prelude, directory switches and
// clean rule.
//
// Layout of a generated makefile (each section ends with an empty line):
//   1. banner (three comment lines)
//   2. FC, CC, AR, WRC, PRJTK (commands in double quotes), RM
//   3. IDIR and LDIR with their "# warning - directory error" comments
//   4. OPTFLAGS, SPECIALFLAGS, RCFLAGS, PRJ_FFLAGS, PRJ_CFLAGS, PRJ_LFLAGS,
//      FFLAGS, C_OPTFLAGS (only when the C compiler's family leaves some of
//      OPTFLAGS out), CFLAGS
//   5. the plotting-library module rule, when used      (rules.h)
//   6. the per-file rule groups by ascending base name  (rules.h)
//      then, when there are any, the rules of sub-project module files
//      (rules.h) and of libraries that sub-projects' builds make below the
//      project's own sub-projects (target.h)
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
struct SubprojectModules;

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
// is otherwise left empty. First learns what the project's sub-projects
// provide (PrepareSubprojectModules, view/subprojects.h), then reads the
// project's build view once and writes every section from it. When the
// makefile is in place, the view it was written from goes to `written`
// (may be null), for the compile_commands.json and the module checks of
// the same rules.
int GenerateMakefile(Project *project, CompilerOptions *compiler_options, char *reason = nullptr,
                     size_t reason_size = 0, BuildView *written = nullptr);

// The makefile's name joined to the project file's directory as text,
// without resolving symbolic links: the name that is written. Null when the
// project, its file name or its makefile name is missing. Release with free.
char *GetMakefileNameAsGiven(Project *project);

// The makefile name: the project file's directory joined with
// build_options.makefile. Null when the project, its file name or its
// makefile name is missing. Release with free.
char *GetFullMakefilePath(Project *project);

// The sections below write from the build view GenerateMakefile reads
// (view/build_view.h); the operations that take a project write from that
// view while GenerateMakefile writes (written_view.h), else read one.

// Writes the prelude (sections 1 to 4 of the layout).
void WritePrelude(const BuildView &view, FILE *stream);
void GeneratePrelude(Project *project, CompilerOptions *compiler_options, FILE *stream);

// Writes the clean rule for the files of the view. Any non-zero
// simple_progress echoes each step.
void WriteClean(const BuildView &view, FILE *stream);
void GenerateClean(Project *project, int32_t simple_progress, FILE *stream);

// Writes one directory variable ("IDIR", letter "I"; "LDIR", letter "L"),
// as ReadViewDirectories (view/build_view.h) reads it, with the module
// directories of `subprojects` (may be null) among the include
// directories. Writes nothing when the compiler base path is unknown.
void GenerateDirectoryFlags(const char *variable, const char *letter, TextList directories,
                            CompilerOptions *compiler_options, const char *project_filename,
                            FILE *stream, const SubprojectModules *subprojects = nullptr);
