#include "depends/scan_flags.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "depends/shell_words.h"
#include "format/project_options.h"

namespace {

// "cpp fixed omp" for a source `name` compiled with the flag text `flags`:
// each word present when the scan preprocesses, reads fixed form, reads
// OpenMP conditional lines.
std::string Reading(const ScanFlags &flags, const char *name) {
  std::string out;
  if (ScanPreprocesses(flags, name)) out += "cpp ";
  out += ScanSourceForm(flags, name) == SOURCE_FORM_FIXED ? "fixed" : "free";
  if (flags.openmp) out += " omp";
  return out;
}

std::string ReadingOfWords(const char *text, const char *name) {
  int count = 0;
  ShellWords words(SplitShellWords(text, &count));
  EXPECT_NE(nullptr, words) << text;
  return Reading(ReadScanFlagWords(words.get(), count), name);
}

// Each row as gfortran 12 reads the flags for the source.
TEST(ScanFlagsTest, FollowTheCompilersRules) {
  const struct {
    const char *flags;
    const char *name;
    const char *expected;
  } cases[] = {
      {"", "a.f90", "free"},
      {"", "a.F90", "cpp free"},
      {"", "a.f", "fixed"},
      {"", "a.FOR", "cpp fixed"},
      {"-O2 -Wall", "a.f90", "free"},
      {"-cpp", "a.f90", "cpp free"},
      {"-cpp -nocpp", "a.f90", "free"},
      {"-nocpp -cpp", "a.f", "cpp fixed"},
      {"-nocpp", "a.F90", "free"},
      {"-x f95-cpp-input", "a.f90", "cpp free"},
      {"-xf95-cpp-input", "a.f90", "cpp free"},
      {"-x f77-cpp-input", "a.f90", "cpp fixed"},
      {"-x f95", "a.F90", "free"},
      {"-x f77", "a.f90", "fixed"},
      {"-x f77 -ffree-form", "a.f90", "free"},
      {"-x f95-cpp-input -x none", "a.f90", "free"},
      // -cpp and -nocpp win over -x wherever they stand.
      {"-nocpp -x f95-cpp-input", "a.f90", "free"},
      {"-cpp -x f95", "a.f90", "cpp free"},
      {"-ffree-form", "a.f", "free"},
      {"-ffixed-form", "a.f90", "fixed"},
      {"-ffixed-form -ffree-form", "a.f", "free"},
      {"-ffree-form -ffixed-form", "a.f90", "fixed"},
      {"-fopenmp", "a.f90", "free omp"},
      {"-fopenmp -fno-openmp", "a.f90", "free"},
      {"-fno-openmp -fopenmp", "a.f", "fixed omp"},
      {"-fopenmp-simd", "a.f90", "free omp"},
      {"-fopenmp-simd -fno-openmp-simd", "a.f90", "free"},
      {"-fopenacc", "a.f90", "free"},
      {"-DX=-cpp '-fopenmp ' -I-ffixed-form", "a.f90", "free"},
      {"-x", "a.f90", "free"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.expected, ReadingOfWords(c.flags, c.name)) << "flags: " << c.flags << ", " << c.name;
  EXPECT_EQ("free", Reading(ReadScanFlagWords(nullptr, 0), "a.f90"));
}

// The project's options add their switches after the user's flags, so they
// win; a $(%VAR) reference reads as its value.
TEST(ScanFlagsTest, ProjectOptionsComeAfterTheFlagText) {
  OwnedOptions options(InitializeProjectOptions("p"));
  ASSERT_NE(nullptr, options);
  auto set_flags = [&](const char *text) {
    free(options->compiler_flags->fortran_flags);
    options->compiler_flags->fortran_flags = strdup(text);
  };
  EXPECT_EQ("free", Reading(ReadProjectScanFlags(options.get()), "a.f90"));
  EXPECT_EQ("cpp fixed", Reading(ReadProjectScanFlags(options.get()), "a.F"));

  set_flags("-nocpp -fno-openmp -ffixed-form");
  EXPECT_EQ("fixed", Reading(ReadProjectScanFlags(options.get()), "a.F90"));
  options->fortran_options->use_c_preprocessor = 1;
  options->fortran_options->enable_openmp = 1;
  EXPECT_EQ("cpp fixed omp", Reading(ReadProjectScanFlags(options.get()), "a.F90"));

  options->fortran_options->use_c_preprocessor = 0;
  options->fortran_options->enable_openmp = 0;
  setenv("VR_SCAN_FLAGS_TEST", "-fopenmp -ffree-form", 1);
  set_flags("$(%VR_SCAN_FLAGS_TEST)");
  EXPECT_EQ("free omp", Reading(ReadProjectScanFlags(options.get()), "a.f"));
  unsetenv("VR_SCAN_FLAGS_TEST");

  // A flag text that does not split says nothing.
  set_flags("-cpp 'unterminated");
  EXPECT_EQ("free", Reading(ReadProjectScanFlags(options.get()), "a.f90"));
  EXPECT_EQ("free", Reading(ReadProjectScanFlags(nullptr), "a.f90"));
}

}  // namespace
