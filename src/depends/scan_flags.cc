/*
 * Decides how a Fortran source must be scanned so it is read as the compiler will read it: whether
 * the C preprocessor runs first, which source form applies, and whether OpenMP conditional lines
 * count. ReadProjectScanFlags expands and splits a project's Fortran flag text, hands the words to
 * ReadScanFlagWords, then applies the project's OpenMP and preprocessor options on top.
 * ScanPreprocesses and ScanSourceForm settle any choice still left as SCAN_BY_NAME by looking at
 * the source's name.
 */
#include "depends/scan_flags.h"

#include <cstring>

#include "depends/shell_words.h"
#include "format/project_options.h"
#include "settings/compiler_directories.h"
#include "util/classify.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

// The language of an -x switch as far as the scan cares.
enum XLanguage { X_NONE, X_F77, X_F77_CPP, X_F95, X_F95_CPP };

// Any other name, "none" included, gives X_NONE, which undoes an earlier -x and leaves both
// preprocessing and form to the file name.
XLanguage ReadXLanguage(const char *language) {
  if (strcmp(language, "f77") == 0) return X_F77;
  if (strcmp(language, "f77-cpp-input") == 0) return X_F77_CPP;
  if (strcmp(language, "f95") == 0) return X_F95;
  if (strcmp(language, "f95-cpp-input") == 0) return X_F95_CPP;
  return X_NONE;  // "none", or a language no Fortran source is compiled as
}

}  // namespace

// For example, "-xf95-cpp-input -nocpp" sets language to X_F95_CPP and cpp to SCAN_OFF, and the -x
// is not consulted because cpp is no longer SCAN_BY_NAME.
ScanFlags ReadScanFlagWords(char *const *words, int count) {
  ScanFlags flags;
  if (!words) return flags;
  // The -cpp/-nocpp and form switches override any -x, wherever they stand,
  // so the three are followed apart and put together at the end.
  int cpp = SCAN_BY_NAME;
  int form = SCAN_BY_NAME;
  XLanguage language = X_NONE;
  bool openmp = false;
  bool openmp_simd = false;
  // A null word ends the reading early, even if count is larger.
  for (int i = 0; i < count && words[i]; i++) {
    const char *word = words[i];
    if (strcmp(word, "-cpp") == 0) {
      cpp = SCAN_ON;
    } else if (strcmp(word, "-nocpp") == 0) {
      cpp = SCAN_OFF;
    } else if (strcmp(word, "-ffree-form") == 0) {
      form = SCAN_ON;
    } else if (strcmp(word, "-ffixed-form") == 0) {
      form = SCAN_OFF;
    } else if (strcmp(word, "-fopenmp") == 0) {
      openmp = true;
    } else if (strcmp(word, "-fno-openmp") == 0) {
      openmp = false;
    } else if (strcmp(word, "-fopenmp-simd") == 0) {
      openmp_simd = true;
    } else if (strcmp(word, "-fno-openmp-simd") == 0) {
      openmp_simd = false;
    } else if (strcmp(word, "-x") == 0) {
      // A trailing "-x" with nothing after it is ignored; otherwise ++i consumes the language word
      // so it is not read as a switch.
      if (i + 1 < count && words[i + 1]) language = ReadXLanguage(words[++i]);
    } else if (strncmp(word, "-x", 2) == 0) {
      language = ReadXLanguage(word + 2);
    }
  }
  if (cpp == SCAN_BY_NAME) {
    if (language == X_F77_CPP || language == X_F95_CPP) cpp = SCAN_ON;
    if (language == X_F77 || language == X_F95) cpp = SCAN_OFF;
  }
  // The f95 languages leave the form to the name; only the f77 languages force fixed form.
  if (form == SCAN_BY_NAME && (language == X_F77 || language == X_F77_CPP)) form = SCAN_OFF;
  flags.preprocess = cpp;
  flags.form = form;
  flags.openmp = openmp || openmp_simd;
  return flags;
}

ScanFlags ReadProjectScanFlags(const ProjectOptions *options) {
  ScanFlags flags;
  if (!options) return flags;
  const char *text = options->compiler_flags ? options->compiler_flags->fortran_flags : nullptr;
  if (text && text[0]) {
    // The make tool replaces the references before the compiler sees them.
    MallocText expanded(HasWmakeEnvironmentVariables(text) ? ExpandWmakeEnvironmentVariables(text)
                                                           : nullptr);
    int count = 0;
    ShellWords words(SplitShellWords(expanded ? expanded.get() : text, &count));
    // Text that does not split leaves every choice at its default.
    if (words) flags = ReadScanFlagWords(words.get(), count);
  }
  const FortranOptions *fortran = options->fortran_options;
  // These options come after the flag words, so they override -fno-openmp or -nocpp in the text.
  if (fortran && fortran->enable_openmp != 0) flags.openmp = true;
  if (fortran && fortran->use_c_preprocessor != 0) flags.preprocess = SCAN_ON;
  return flags;
}

bool ScanPreprocesses(const ScanFlags &flags, const char *name) {
  // With the choice left to the name, "a.F90" is preprocessed and "a.f90" is not; a null name or a
  // missing extension means no preprocessing.
  if (flags.preprocess != SCAN_BY_NAME) return flags.preprocess == SCAN_ON;
  const char *extension = name ? GetExtension(name) : nullptr;
  return extension && extension[0] == 'F';
}

int ScanSourceForm(const ScanFlags &flags, const char *name) {
  if (flags.form != SCAN_BY_NAME) return flags.form == SCAN_OFF ? SOURCE_FORM_FIXED : SOURCE_FORM_FREE;
  // A null name is read as free form.
  return name && GetSciLexer(name) == LEXER_FORTRAN_FIXED ? SOURCE_FORM_FIXED : SOURCE_FORM_FREE;
}
