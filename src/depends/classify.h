#pragma once
// Source file classification: every decision about what to do with a file of
// a project (scan it, preprocess it, compile it as Fortran or C, link it,
// treat it as a nested project, compile it through a copy) is taken from the
// file's name alone. Nothing here opens a file.
//
// The extension of a name is what GetExtension returns: the text after the
// last '.' or '/', the whole name when it holds neither, empty when the name
// ends with one of them (so "Makefile" is its own extension).

#include <cstdint>

// Language codes of the lexer table that drive decisions.
enum {
  LEXER_PLAIN_TEXT = 1,
  LEXER_C = 3,
  LEXER_FORTRAN_FREE = 36,
  LEXER_FORTRAN_FIXED = 37,
  LEXER_RESOURCE = 120,
};

// One row of the language table: lower-case extension, code, language name.
struct LexerRow {
  const char *extension;
  int code;
  const char *language;
};

// The 36 extension rows in lookup order, then a closing row with a null
// extension, code 0 and the name "Plain Text".
extern const LexerRow lexers[37];

// Extension lists, each closed by an empty text; compared ignoring ASCII case.
extern const char *const object_extensions[];           // o, obj
extern const char *const library_file_extensions[];     // a, lib, dll, so (for file ids)
extern const char *const library_filename_extensions[]; // a, lib, dll, so (for names)
extern const char *const project_extensions[];          // prj, vrprj
extern const char *const problem_f77_extensions[];      // f77, ftn77, ftn
extern const char *const problem_f90_extensions[];      // ftn90, fortran

// Language code of a file name: the first table row whose extension equals
// the lower-cased extension of `name`; 1 (plain text) for a null name, an
// empty extension or no match.
int GetSciLexer(const char *name);

// 1 when the extension of `name` (not null) equals an entry of `list` ignoring
// ASCII case, else 0. An empty list (first entry empty) gives 0.
int IsFilenameType(const char *name, const char *const list[]);

// 1 for the Fortran include extensions inc, finc, fi, i (any case); 0 else
// and for null.
int IsFortranIncludeFilename(const char *name);

// IsFilenameType with the library list (a, lib, dll, so).
int IsLibraryFilename(const char *name);

// IsFilenameType with the project-file list (prj, vrprj).
int IsProjectFilename(const char *name);

// 1 when GetSciLexer gives 120 (resource script).
int IsResourceFile(const char *name);

// 1 when GetSciLexer gives 3 (C/C++, which includes .h and .js).
int IsCFile(const char *name);

// 1 for a C header: extension "h" in either case, or exactly "hpp", "hh" or
// "hxx" in lower case; 0 otherwise (also for an empty extension).
int IsCHeaderFile(const char *name);

// The questions on file ids fetch the file's full path from the index and
// answer on it; an id without a name gives 0.

// IsFilenameType on the file's name.
int IsFileType(int32_t file, const char *const list[]);
// Object file (o, obj).
int IsObjectFile(int32_t file);
// Library (a, lib, dll, so).
int IsLibraryFile(int32_t file);
// Fixed-form extension compiled through a copy (f77, ftn77, ftn).
int IsProblemF77Extension(int32_t file);
// Free-form extension compiled through a copy (ftn90, fortran).
int IsProblemF90Extension(int32_t file);
// Language code 36 or 37.
int IsFortranFile(int32_t file);
// IsFortranIncludeFilename on the file's name.
int IsFortranIncludeFile(int32_t file);
// A Fortran file that is not a Fortran include file.
int IsDirectlyCompiledFortranFile(int32_t file);
