/*
 * Classifies files by the extension of their name. GetSciLexer lower-cases the extension and
 * returns the code of the first matching row of the `lexers` table. IsFilenameType tests
 * membership in an extension list, ignoring case, that ends with an empty string. The questions
 * that take a file id fetch the name from the index, ask one of the name questions, and free the
 * name again. Apart from that fetch, each answer depends only on the name and the fixed tables.
 */
#include "depends/classify.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "index/index_files.h"
#include "util/heap.h"
#include "util/paths.h"

// Searched in order; the first row whose extension matches wins.
const LexerRow lexers[37] = {
    {"c", 3, "C/C++"},
    {"cpp", 3, "C/C++"},
    {"cxx", 3, "C/C++"},
    {"h", 3, "C/C++"},
    {"js", 3, "Javascript"},
    {"f90", 36, "Fortran (Free-Format)"},
    {"f95", 36, "Fortran (Free-Format)"},
    {"f00", 36, "Fortran (Free-Format)"},
    {"f03", 36, "Fortran (Free-Format)"},
    {"f08", 36, "Fortran (Free-Format)"},
    {"ftn90", 36, "Fortran (Free-Format)"},
    {"ftn95", 36, "Fortran (Free-Format)"},
    {"f", 37, "Fortran (Fixed-Format)"},
    {"f77", 37, "Fortran (Fixed-Format)"},
    {"for", 37, "Fortran (Fixed-Format)"},
    {"ftn", 37, "Fortran (Fixed-Format)"},
    {"ftn77", 37, "Fortran (Fixed-Format)"},
    {"inc", 37, "Fortran (Fixed-Format)"},
    {"asm", 34, "Assembly"},
    {"s", 34, "Assembly"},
    {"py", 2, "Python"},
    {"makefile", 11, "Makefile"},
    {"mk", 11, "Makefile"},
    {"bat", 12, "Windows Batch"},
    {"cmd", 12, "Windows Batch"},
    {"sh", 62, "Unix Shell"},
    {"lua", 15, "Lua"},
    {"rc", 120, "Resource Script"},
    {"vbs", 8, "Visual Basic"},
    {"vba", 8, "Visual Basic"},
    {"css", 38, "CSS"},
    {"html", 4, "Hypertext Markup Language"},
    {"htm", 4, "Hypertext Markup Language"},
    {"tcl", 25, "Tcl"},
    {"patch", 16, "Diff Results"},
    {"diff", 16, "Diff Results"},
    {nullptr, 0, "Plain Text"},
};

// Each list must end with "", because IsFilenameType stops at the first empty entry; a list
// without one is read past its end.
const char *const object_extensions[] = {"o", "obj", ""};
const char *const library_file_extensions[] = {"a", "lib", "dll", "so", ""};
const char *const library_filename_extensions[] = {"a", "lib", "dll", "so", ""};
const char *const project_extensions[] = {"prj", "vrprj", ""};
const char *const problem_f77_extensions[] = {"f77", "ftn77", "ftn", ""};
const char *const problem_f90_extensions[] = {"ftn90", "fortran", ""};

static const char *const fortran_include_extensions[] = {"inc", "finc", "fi", "i", ""};

int GetSciLexer(const char *name) {
  if (name == nullptr) return LEXER_PLAIN_TEXT;
  const char *extension = GetExtension(name);
  if (extension == nullptr || *extension == '\0') return LEXER_PLAIN_TEXT;
  // Any row longer than the extension cannot match, so folding the first
  // few bytes into a small buffer is enough; longer extensions match nothing.
  char folded[16];
  size_t length = strlen(extension);
  // An extension of 16 bytes or more cannot fit in `folded` and goes straight to plain text. For
  // example, "F90" becomes "f90" and gives 36.
  if (length >= sizeof folded) return LEXER_PLAIN_TEXT;
  // The loop runs to `i == length` so the terminating null is copied and `folded` is a proper C
  // string for strcmp.
  for (size_t i = 0; i <= length; i++)
    folded[i] = static_cast<char>(tolower(static_cast<unsigned char>(extension[i])));
  // Rows are compared in order up to the closing null row, so that row's code 0 is never returned.
  // "inc" gives 37, which is why an include file also counts as Fortran.
  for (const LexerRow *row = lexers; row->extension != nullptr; row++)
    if (strcmp(row->extension, folded) == 0) return row->code;
  return LEXER_PLAIN_TEXT;
}

int IsFilenameType(const char *name, const char *const list[]) {
  // A list whose first entry is empty gives 0 before the name's extension is looked at.
  if (list == nullptr || list[0][0] == '\0') return 0;
  const char *extension = GetExtension(name);
  if (extension == nullptr) return 0;
  for (const char *const *entry = list; (*entry)[0] != '\0'; entry++)
    if (strcasecmp(extension, *entry) == 0) return 1;
  return 0;
}

int IsFortranIncludeFilename(const char *name) {
  // Null is handled here because IsFilenameType itself does not check `name`.
  if (name == nullptr) return 0;
  return IsFilenameType(name, fortran_include_extensions);
}

int IsLibraryFilename(const char *name) { return IsFilenameType(name, library_filename_extensions); }

int IsProjectFilename(const char *name) { return IsFilenameType(name, project_extensions); }

int IsResourceFile(const char *name) { return GetSciLexer(name) == LEXER_RESOURCE ? 1 : 0; }

int IsCFile(const char *name) { return GetSciLexer(name) == LEXER_C ? 1 : 0; }

int IsCHeaderFile(const char *name) {
  const char *extension = GetExtension(name);
  if (extension == nullptr) return 0;
  size_t length = strlen(extension);
  if (length == 0) return 0;
  // Only a one-letter extension is compared without regard to case, so "H" gives 1 while "HPP"
  // gives 0.
  if (length == 1) return (extension[0] == 'h' || extension[0] == 'H') ? 1 : 0;
  return (strcmp(extension, "hpp") == 0 || strcmp(extension, "hh") == 0 ||
          strcmp(extension, "hxx") == 0)
             ? 1
             : 0;
}

namespace {

// Answers `question` on the full path of `file`; 0 when the id has no name.
template <typename Question>
int AskAboutFileName(int32_t file, Question question) {
  char *name = HIndexingGetFileName(file);
  if (name == nullptr) return 0;
  // The name is freed right after `question` returns, so a question must not keep the pointer.
  int answer = question(name);
  HeapFree(0, 0, name);
  return answer;
}

}  // namespace

int IsFileType(int32_t file, const char *const list[]) {
  return AskAboutFileName(file, [list](const char *name) { return IsFilenameType(name, list); });
}

int IsObjectFile(int32_t file) { return IsFileType(file, object_extensions); }

int IsLibraryFile(int32_t file) { return IsFileType(file, library_file_extensions); }

int IsProblemF77Extension(int32_t file) { return IsFileType(file, problem_f77_extensions); }

int IsProblemF90Extension(int32_t file) { return IsFileType(file, problem_f90_extensions); }

int IsFortranFile(int32_t file) {
  return AskAboutFileName(file, [](const char *name) {
    int code = GetSciLexer(name);
    return (code == LEXER_FORTRAN_FREE || code == LEXER_FORTRAN_FIXED) ? 1 : 0;
  });
}

int IsFortranIncludeFile(int32_t file) { return AskAboutFileName(file, IsFortranIncludeFilename); }

int IsDirectlyCompiledFortranFile(int32_t file) {
  // Each call fetches the name from the index twice. For "x.inc", IsFortranFile gives 1 (code 37)
  // and IsFortranIncludeFile gives 1, so the result is 0.
  return (IsFortranFile(file) == 1 && IsFortranIncludeFile(file) == 0) ? 1 : 0;
}
