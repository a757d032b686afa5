#pragma once
// Directory texts of the generated makefile: a compiler directory switch and
// the makefile name of a project file. (The texts shared with the compiler
// runs of the preprocessor are in settings/compiler_directories.h.)

#include <cstdio>

// Writes one compiler directory switch "-<letter><path> " to the makefile
// (the path in double quotes when it holds a space). An environment
// reference in `directory` is expanded first; a relative path is joined to
// `base_directory` when that is not null, in the form JoinStableCanonicalPath
// gives (util/paths.h). Returns 1 when written, -1 when no
// safe path could be made, -2 when must_exist is non-zero and the directory
// does not exist; nothing is written on failure.
int CreateDirectorySwitch(const char *letter, const char *directory, const char *base_directory,
                          int must_exist, FILE *stream);

// The makefile name `makefile` of the project file `project_filename`: kept
// when absolute, otherwise joined to the project file's directory, as text
// when `resolve` is 0 (the name that is written and locked) or through
// CombinePaths when it is 1 (an existing name comes back canonical). Null
// when either argument is null or memory runs out. Release with free.
char *JoinMakefileName(const char *project_filename, const char *makefile, int resolve);
