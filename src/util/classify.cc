#include "util/classify.h"

#include <cstring>

#include "util/paths.h"

namespace {

constexpr BuildRole kNone = ROLE_NONE;
constexpr BuildRole kFortran = ROLE_DIRECTLY_COMPILED_FORTRAN;

}  // namespace

// Searched in order; the first row whose extension matches wins. gfortran
// takes f, for, ftn, f90, f95, f03 and f08 by their extension: the other
// Fortran rows name the form of the copy it is given instead (ftn is copied
// too, although gfortran would take it).
const ExtensionRow extension_table[] = {
    {"c", 3, "C/C++", ROLE_C_FILE, nullptr},
    {"cpp", 3, "C/C++", ROLE_C_FILE, nullptr},
    {"cxx", 3, "C/C++", ROLE_C_FILE, nullptr},
    {"h", 3, "C/C++", kNone, nullptr},
    {"js", 3, "Javascript", ROLE_C_FILE, nullptr},
    {"f90", 36, "Fortran (Free-Format)", kFortran, nullptr},
    {"f95", 36, "Fortran (Free-Format)", kFortran, nullptr},
    {"f00", 36, "Fortran (Free-Format)", kFortran, "f90"},
    {"f03", 36, "Fortran (Free-Format)", kFortran, nullptr},
    {"f08", 36, "Fortran (Free-Format)", kFortran, nullptr},
    {"ftn90", 36, "Fortran (Free-Format)", kFortran, "f90"},
    {"ftn95", 36, "Fortran (Free-Format)", kFortran, "f90"},
    {"fortran", 36, "Fortran (Free-Format)", kFortran, "f90"},
    {"f", 37, "Fortran (Fixed-Format)", kFortran, nullptr},
    {"f77", 37, "Fortran (Fixed-Format)", kFortran, "f"},
    {"for", 37, "Fortran (Fixed-Format)", kFortran, nullptr},
    {"ftn", 37, "Fortran (Fixed-Format)", kFortran, "f"},
    {"ftn77", 37, "Fortran (Fixed-Format)", kFortran, "f"},
    {"inc", 37, "Fortran (Fixed-Format)", kNone, nullptr},  // included, never compiled
    {"asm", 34, "Assembly", kNone, nullptr},
    {"s", 34, "Assembly", kNone, nullptr},
    {"py", 2, "Python", kNone, nullptr},
    {"makefile", 11, "Makefile", kNone, nullptr},
    {"mk", 11, "Makefile", kNone, nullptr},
    {"bat", 12, "Windows Batch", kNone, nullptr},
    {"cmd", 12, "Windows Batch", kNone, nullptr},
    {"sh", 62, "Unix Shell", kNone, nullptr},
    {"lua", 15, "Lua", kNone, nullptr},
    {"rc", 120, "Resource Script", ROLE_RESOURCE_FILE, nullptr},
    {"vbs", 8, "Visual Basic", kNone, nullptr},
    {"vba", 8, "Visual Basic", kNone, nullptr},
    {"css", 38, "CSS", kNone, nullptr},
    {"html", 4, "Hypertext Markup Language", kNone, nullptr},
    {"htm", 4, "Hypertext Markup Language", kNone, nullptr},
    {"tcl", 25, "Tcl", kNone, nullptr},
    {"patch", 16, "Diff Results", kNone, nullptr},
    {"diff", 16, "Diff Results", kNone, nullptr},
    {"prj", 1, "Plain Text", ROLE_PROJECT_FILE, nullptr},
    {"vrprj", 1, "Plain Text", ROLE_PROJECT_FILE, nullptr},
    {"o", 1, "Plain Text", ROLE_OBJECT_FILE, nullptr},
    {"obj", 1, "Plain Text", ROLE_OBJECT_FILE, nullptr},
    {"a", 1, "Plain Text", ROLE_LIBRARY_FILE, nullptr},
    {"lib", 1, "Plain Text", ROLE_LIBRARY_FILE, nullptr},
    {"dll", 1, "Plain Text", ROLE_LIBRARY_FILE, nullptr},
    {"so", 1, "Plain Text", ROLE_LIBRARY_FILE, nullptr},
    {nullptr, 0, "Plain Text", kNone, nullptr},
};

namespace {

// The row of the extension of `name`; null for a null name, an empty
// extension or no row.
const ExtensionRow *FindRow(const char *name) {
  if (name == nullptr) return nullptr;
  const char *extension = GetExtension(name);
  if (extension == nullptr || *extension == '\0') return nullptr;
  // Any row longer than the extension cannot match, so folding the first
  // few bytes into a small buffer is enough; longer extensions match nothing.
  char folded[16];
  size_t length = strlen(extension);
  if (length >= sizeof folded) return nullptr;
  memcpy(folded, extension, length + 1);
  LowerCase(folded);
  for (const ExtensionRow *row = extension_table; row->extension != nullptr; row++)
    if (strcmp(row->extension, folded) == 0) return row;
  return nullptr;
}

}  // namespace

int GetSciLexer(const char *name) {
  const ExtensionRow *row = FindRow(name);
  return row != nullptr ? row->code : LEXER_PLAIN_TEXT;
}

int IsProjectFilename(const char *name) { return GetBuildRole(name) == ROLE_PROJECT_FILE ? 1 : 0; }

int IsCFile(const char *name) { return GetSciLexer(name) == LEXER_C ? 1 : 0; }

BuildRole GetBuildRole(const char *name) {
  const ExtensionRow *row = FindRow(name);
  return row != nullptr ? row->role : ROLE_NONE;
}

const char *GetCompilableCopyExtension(const char *name) {
  const ExtensionRow *row = FindRow(name);
  return row != nullptr ? row->copy_extension : nullptr;
}
