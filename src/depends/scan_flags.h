#pragma once
// What a project's compile flags decide about the scan of its Fortran
// sources: whether the C preprocessor runs first, the source form the
// statements are read in, and whether OpenMP conditional compilation lines
// ("!$ use m") are statements. The scan must read a source as the compiler
// will, so these follow the flags the compiler is given (the project's
// "Fortran Flags" followed by the switches its options add) with gfortran's
// own rules:
//   preprocessing: the last of -cpp and -nocpp decides; without either, the
//     last -x language (f95-cpp-input and f77-cpp-input preprocess, f95 and
//     f77 do not, none leaves it to the name); without that, the name (an
//     extension that begins with an upper-case F);
//   form: the last of -ffree-form and -ffixed-form; without either, fixed
//     form for an -x of f77 or f77-cpp-input; else the name's extension;
//   OpenMP: the last of -fopenmp and -fno-openmp, or the last of
//     -fopenmp-simd and -fno-openmp-simd (either one switches the
//     conditional lines on).
// Nothing here touches the disk, the index or a process.

#include "depends/line_scanner.h"

struct ProjectOptions;

// A decision the flags may leave to the source's name.
enum ScanChoice {
  SCAN_BY_NAME = 0,
  SCAN_ON = 1,   // preprocess; free form
  SCAN_OFF = 2,  // do not preprocess; fixed form
};

struct ScanFlags {
  int preprocess = SCAN_BY_NAME;  // ScanChoice
  int form = SCAN_BY_NAME;        // ScanChoice: SCAN_ON free, SCAN_OFF fixed
  bool openmp = false;
};

// The scan flags `count` compiler flag words give, read in order (a null
// array gives the defaults).
ScanFlags ReadScanFlagWords(char *const *words, int count);

// The scan flags of a project with `options` (null: the built-in defaults):
// its Fortran flag text (with $(%VAR) references expanded, split as a shell
// splits it; a text that does not split says nothing), then "Enable OpenMP"
// (-fopenmp) and "Use C Preprocessor" (-cpp), which the compile flags add
// after the user's text.
ScanFlags ReadProjectScanFlags(const ProjectOptions *options);

// Whether `flags` preprocess the source `name` before it is scanned.
bool ScanPreprocesses(const ScanFlags &flags, const char *name);

// The SourceForm `flags` read the source `name` in.
int ScanSourceForm(const ScanFlags &flags, const char *name);
