#pragma once
// Preprocessing before scanning: sources that need the C preprocessor are
// run through the Fortran compiler in preprocess-only mode, and the scanner
// reads the result. The compiler is started with an argument vector, never
// through a shell: the flag text is split into words the way a POSIX shell
// splits them (quotes and backslashes honoured, nothing expanded).

#include <cstdint>

#include "util/text_list.h"

struct ProjectOptions;

// Language codes accepted by ConstructBaseFlagString (see util/classify.h).
enum {
  PREPROCESS_LANGUAGE_C = 3,
  PREPROCESS_LANGUAGE_FREE_FORTRAN = 36,
  PREPROCESS_LANGUAGE_FIXED_FORTRAN = 37,
};

// The compiler flags for preprocessing a source of `language` (3 C/C++,
// 36 or 37 Fortran): the project's language flags, " -fmax-errors=201 ",
// then ` -I"dir"` for every include directory of `options` that exists.
// `compiler` is the compiler command, used to locate the default include
// directory. Returns malloc'd text (release with free), or null for any
// other language or when memory runs out.
char *ConstructBaseFlagString(const ProjectOptions *options, const char *compiler, int32_t language);

// The words that follow "-o TEMP -cpp -E" in the preprocessor run for
// `source`: ConstructBaseFlagString for its language split into words as a
// shell would split them. A null-terminated malloc'd array (release with
// FreeShellWords); `count` (may be null) receives the number of words. Null
// for an unsupported language, bad flag text, or when memory runs out.
// `project_directory` (may be null: the working directory) is the directory
// relative include directory entries are taken against, as the makefile's
// switches take them, so that the scan sees the files the compiler will.
char **PreprocessFlagWords(const char *source, const ProjectOptions *options, const char *compiler,
                           int *count, const char *project_directory = nullptr);

// Runs `compiler` -o TEMP -cpp -E WORDS... `source`, where WORDS are the
// `count` words of `words` (PreprocessFlagWords) and TEMP a fresh temporary
// file with the source's extension (reported as a temporary of type 0).
// Returns TEMP (malloc'd; the caller deletes the file and frees the path),
// or null when anything fails (not a regular file, no temporary name, the
// compiler cannot be started or exits non-zero); on null no temporary file
// is left. It runs in `directory` when that is given (the compile's, for a
// compiler that looks for included files in its working directory), else
// in ours.
char *PreprocessFortranFileWithWords(const char *source, char *const *words, int count,
                                     const char *compiler,
                                     const char *directory = nullptr);

// PreprocessFortranFileWithWords with the words of PreprocessFlagWords.
// `project_id` is accepted and unused.
char *PreprocessFortranFile(const char *source, int32_t project_id, const ProjectOptions *options,
                            const char *compiler);

// The directories the compile of a Fortran source with `options` searches
// for the files its INCLUDE lines name, after the source's own directory, in
// the order the compiler takes them: the existing include directories (as
// the preprocessor's switches name them), the -I directories of the
// project's Fortran flags, then the module directory (the compiler looks in
// its -J directory last). Relative ones are taken against
// `project_directory`, where the compile runs. malloc'd texts (release with
// ClearSimpleNodes); null when there are none.
TextList IncludeSearchDirectories(const ProjectOptions *options, const char *project_directory);

// The files `compiler` reads on every compile of a Fortran source (gfortran
// pre-includes the C library's math-vector-fortran.h), as its -cpp -M
// listing of an empty source names them; asked once per compiler and
// process. malloc'd texts (ClearSimpleNodes); null when there are none or
// the compiler cannot say.
TextList CompilerPreincludedFiles(const char *compiler);
