#pragma once
// File classification: every decision about what to do with a file of a
// project (scan it, preprocess it, compile it as Fortran or C, compile it
// through a copy, link it, treat it as a nested project) is taken from the
// file's name alone, through one table of extensions. Nothing here opens a
// file or asks the index.
//
// The extension of a name is what GetExtension returns: the text after the
// last '.' or '/', the whole name when it holds neither, empty when the name
// ends with one of them (so "Makefile" is its own extension). Extensions are
// compared without regard to ASCII case.

// Language codes of the table that drive decisions.
enum {
  LEXER_PLAIN_TEXT = 1,
  LEXER_C = 3,
  LEXER_FORTRAN_FREE = 36,
  LEXER_FORTRAN_FIXED = 37,
  LEXER_RESOURCE = 120,
};

// What the makefile does with a file.
enum BuildRole {
  ROLE_NONE = 0,                    // not built, not linked (headers, include files, the rest)
  ROLE_DIRECTLY_COMPILED_FORTRAN,   // compiled with $(FC) into an object
  ROLE_C_FILE,                      // compiled with $(CC) into an object
  ROLE_RESOURCE_FILE,               // accepted, no rule
  ROLE_PROJECT_FILE,                // a sub-project: its makefile and target
  ROLE_OBJECT_FILE,                 // a link input as it stands
  ROLE_LIBRARY_FILE,                // a link input after every other one
};

// One row of the extension table.
struct ExtensionRow {
  const char *extension;       // lower case
  int code;                    // language code; 1 (plain text) for files of no language
  const char *language;        // language name
  BuildRole role;
  const char *copy_extension;  // a Fortran source the compiler does not take
                               // by its extension is compiled from a copy
                               // with this one; null for every other row
};

// The table: the language rows in lookup order (C, Fortran free and fixed
// form, then the languages the makefile does nothing with), then the project
// files and the link inputs, which have no language; closed by a row with a
// null extension, code 0 and the name "Plain Text".
extern const ExtensionRow extension_table[];

// Language code of a file name: the code of the table row of its extension;
// 1 (plain text) for a null name, an empty extension or no row.
int GetSciLexer(const char *name);

// 1 when the name is a project file (prj, vrprj), else 0 (also for null).
int IsProjectFilename(const char *name);

// 1 when the name is of language code 3 (C/C++, which includes .h and .js),
// else 0.
int IsCFile(const char *name);

// The role of the file stored under `name`; ROLE_NONE for null.
BuildRole GetBuildRole(const char *name);

// The extension a Fortran source is copied to before it is compiled, for the
// extensions the compiler does not take ("f" for f77, ftn77, ftn; "f90" for
// f00, ftn90, ftn95, fortran); null for every other name and for null.
const char *GetCompilableCopyExtension(const char *name);

// 1 when the role is one the makefile compiles into an object (a directly
// compiled Fortran file or a C file that is not a header), else 0.
inline int IsCompiledRole(BuildRole role) {
  return role == ROLE_DIRECTLY_COMPILED_FORTRAN || role == ROLE_C_FILE ? 1 : 0;
}
