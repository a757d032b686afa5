/*
 * Tests how a compiler's family is chosen from its --version answer and how a family's table
 * filters generated flags. FindCompilerFamily and FindCCompilerFamily match the answer text, while
 * GetCompilerFamily and GetCCompilerFamily run the configured command and fall back to the GNU or
 * GCC row with one warning. KeepFamilyFlags drops or replaces flags a family refuses, naming each
 * refused flag once for that family. TakeFamilyWarnings hands back the queued names.
 * GenerateFortranFlags and GenerateCodegenFlags take an optional family, and only the flags made
 * from options are filtered.
 */
#include "settings/compiler_family.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/compile_flags.h"
#include "format/project_options.h"
#include "support/test_support.h"
#include "util/text_list.h"

namespace {

// Built from a literal version answer, so it needs no flang installed.
const CompilerFamily *Flang() { return FindCompilerFamily("flang-new version 19"); }

std::string Take(char *text) {
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

// Drains the queued family warnings into one line per warning and frees the list; calling it with
// the result ignored empties the queue before a check.
std::string Warnings() {
  TextList list = TakeFamilyWarnings();
  std::string all;
  for (TextNode *node = list; node; node = node->next) all += std::string(node->text) + "\n";
  ClearSimpleNodes(list);
  return all;
}

// The family comes from the answer text: "flang-new" and "flang version" both give LLVM flang, and
// ifx and ifort both give Intel. An answer matching no row, such as Cray's or an empty one, gives
// null.
TEST(CompilerFamily, ChosenByTheVersionAnswerNotTheName) {
  struct {
    const char *answer;
    const char *family;  // null: none
  } cases[] = {
      {"GNU Fortran (Debian 12.2.0-14) 12.2.0\nCopyright (C) 2022 Free Software Foundation, Inc.\n", "GNU"},
      {"Debian flang-new version 19.1.7 (3~deb12u1)\nTarget: x86_64-pc-linux-gnu\n", "LLVM flang"},
      {"flang version 20.1.0\nTarget: x86_64-unknown-linux-gnu\n", "LLVM flang"},
      {"ifx (IFX) 2024.0.0 20231017\n", "Intel"},
      {"ifort (IFORT) 2021.10.0 20230609\n", "Intel"},
      {"\nnvfortran 24.3-0 64-bit target on x86-64 Linux -tp haswell\n", "NVIDIA"},
      {"Cray Fortran : Version 15.0.1\n", nullptr},
      {"", nullptr},
  };
  for (const auto &c : cases) {
    const CompilerFamily *family = FindCompilerFamily(c.answer);
    // Nullness is compared first, so the name is read only when both sides have a family.
    EXPECT_EQ(c.family == nullptr, family == nullptr) << c.answer;
    if (family && c.family) {
      EXPECT_STREQ(c.family, family->name) << c.answer;
    }
  }
  EXPECT_EQ(nullptr, FindCompilerFamily(nullptr));
}

// A compiler that cannot be run, an empty name and null all fall back to the GNU row; the flang
// check needs flang-new-19 to answer --version with exit code 0.
TEST(CompilerFamily, TheConfiguredCompilerIsAsked) {
  EXPECT_EQ(GnuFamily(), GetCompilerFamily("gfortran"));
  EXPECT_EQ(GnuFamily(), GetCompilerFamily("no-such-compiler-anywhere"));
  EXPECT_EQ(GnuFamily(), GetCompilerFamily(""));
  EXPECT_EQ(GnuFamily(), GetCompilerFamily(nullptr));
  if (vrtest::Run({"flang-new-19", "--version"}).exit_code != 0) GTEST_SKIP() << "flang-new-19 is not installed";
  EXPECT_EQ(Flang(), GetCompilerFamily("flang-new-19"));
}

// A compiler no row knows is taken as the default row, and named once.
TEST(CompilerFamily, AnUnknownCompilerIsTakenAsGnuWithOneWarning) {
  // mkdtemp fills in the X's in place, so directory afterwards names the created directory used
  // for the script and for the cleanup.
  char directory[] = "/tmp/vr_family_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(directory));
  const std::string compiler = std::string(directory) + "/superfc";
  {
    FILE *script = fopen(compiler.c_str(), "w");
    ASSERT_NE(nullptr, script);
    // The script answers --version with a line that no family row matches.
    fputs("#!/bin/sh\necho 'SuperFortran 1.0'\n", script);
    fclose(script);
  }
  ASSERT_EQ(0, chmod(compiler.c_str(), 0755));
  // As the Fortran compiler and as the C compiler.
  const struct {
    const CompilerFamily *(*get)(const char *);
    const CompilerFamily *taken;
    std::string warning;
  } lookups[] = {
      {GetCompilerFamily, GnuFamily(),
       "the Fortran compiler " + compiler +
           " answers --version as no compiler the toolkit knows (GNU, LLVM flang, Intel, NVIDIA): "
           "its flags are written as for GNU\n"},
      {GetCCompilerFamily, GnuCFamily(),
       "the C compiler " + compiler +
           " answers --version as no compiler the toolkit knows (GCC, clang): its flags are written as for GCC\n"},
  };
  // Each getter is called twice but the expected text holds one line, so a second lookup of the
  // same compiler adds no warning.
  for (const auto &lookup : lookups) {
    // Discards warnings left by earlier calls so only this lookup's warning is compared.
    Warnings();
    EXPECT_EQ(lookup.taken, lookup.get(compiler.c_str()));
    EXPECT_EQ(lookup.taken, lookup.get(compiler.c_str()));
    EXPECT_EQ(lookup.warning, Warnings());
  }
  unlink(compiler.c_str());
  rmdir(directory);
}

// flang is given only the flags it takes; each one left out is named once.
TEST(CompilerFamily, FlagsAFamilyRefusesAreLeftOutAndNamed) {
  ASSERT_NE(nullptr, Flang());
  Warnings();
  struct {
    const char *text, *kept;
  } cases[] = {
      {" -g -gdwarf-4 -O2", " -g -O2"},
      {" -ffree-line-length-132 -ffixed-line-length-132 -fcheck=all -fopenmp", " -ffixed-line-length-132 -fopenmp"},
      {" -std=f2008 -std=f2018 -finit-local-zero -finit-derived", " -std=f2018"},
      {" -static-libgfortran -static-libgcc -static", " -static"},
      {" -Og -Os", " -O1 -O2"},
      {"", ""},
  };
  // Kept flags keep their order and leading spaces, and refused ones vanish. -Og and -Os are
  // replaced rather than dropped: " -Og -Os" gives " -O1 -O2".
  for (const auto &c : cases) EXPECT_EQ(c.kept, Take(KeepFamilyFlags(Flang(), c.text))) << c.text;
  // The warnings come in first-seen order across all cases, one per refused flag, each saying
  // whether it was left out or replaced.
  EXPECT_EQ("LLVM flang takes no -gdwarf-4: left out\n"
            "LLVM flang takes no -ffree-line-length-132: left out\n"
            "LLVM flang takes no -fcheck=all: left out\n"
            "LLVM flang takes no -std=f2008: left out\n"
            "LLVM flang takes no -finit-local-zero: left out\n"
            "LLVM flang takes no -finit-derived: left out\n"
            "LLVM flang takes no -static-libgfortran: left out\n"
            "LLVM flang takes no -static-libgcc: left out\n"
            "LLVM flang takes no -Og: -O1 instead\n"
            "LLVM flang takes no -Os: -O2 instead\n",
            Warnings());
  // Once per process: a second time says nothing more.
  EXPECT_EQ(" -g", Take(KeepFamilyFlags(Flang(), " -g -gdwarf-4")));
  // -gdwarf-4 was already named above, so no warning is queued this time.
  EXPECT_EQ("", Warnings());
  // GNU takes everything as it is.
  EXPECT_EQ(" -g -gdwarf-4 -fcheck=all", Take(KeepFamilyFlags(GnuFamily(), " -g -gdwarf-4 -fcheck=all")));
}

// The options' flags follow the family; the user's own flags stay as written.
TEST(CompilerFamily, OptionFlagsFollowTheFamilyUserFlagsStay) {
  ProjectOptions *options = InitializeProjectOptions("t");
  ASSERT_NE(nullptr, options);
  // The record owns the default flag text, so it is freed before the user's text replaces it.
  free(options->compiler_flags->fortran_flags);
  options->compiler_flags->fortran_flags = strdup("-fcheck=bounds -DX");
  options->fortran_options->runtime_diagnostics = 1;
  options->fortran_options->enable_openmp = 1;
  // User flags come first, then the option flags: runtime_diagnostics adds -fcheck=all and
  // enable_openmp adds -fopenmp.
  EXPECT_EQ("-fcheck=bounds -DX -fcheck=all -fopenmp", Take(GenerateFortranFlags(options)));
  // With flang only the option's -fcheck=all is dropped; the user's -fcheck=bounds stays because
  // user flags are not filtered.
  EXPECT_EQ("-fcheck=bounds -DX -fopenmp", Take(GenerateFortranFlags(options, Flang())));
  options->code_generation->debugging = 1;
  options->code_generation->optimization_mode = 1;  // -Os
  EXPECT_EQ(" -g -gdwarf-4 -Os", Take(GenerateCodegenFlags(options)));
  // -gdwarf-4 is dropped and -Os becomes -O2.
  EXPECT_EQ(" -g -O2", Take(GenerateCodegenFlags(options, Flang())));  // its nearest level
  FreeProjectOptions(options);
  // Empties whatever these calls queued so later tests start with no warnings.
  Warnings();
}

TEST(CCompilerFamily, ChosenByTheVersionAnswerNotTheName) {
  struct {
    const char *answer;
    const char *family;  // null: none
  } cases[] = {
      {"gcc (Debian 12.2.0-14+deb12u1) 12.2.0\nCopyright (C) 2022 Free Software Foundation, Inc.\n", "GCC"},
      {"cc (Debian 12.2.0-14+deb12u1) 12.2.0\nCopyright (C) 2022 Free Software Foundation, Inc.\n", "GCC"},
      {"Debian clang version 14.0.6\nTarget: x86_64-pc-linux-gnu\nThread model: posix\n", "clang"},
      {"Apple clang version 15.0.0 (clang-1500.3.9.4)\n", "clang"},
      {"Debian flang-new version 19.1.7 (3~deb12u1)\n", nullptr},
      {"icx (ICX) 2024.0.0\n", nullptr},
      {"", nullptr},
  };
  for (const auto &c : cases) {
    const CompilerFamily *family = FindCCompilerFamily(c.answer);
    EXPECT_EQ(c.family == nullptr, family == nullptr) << c.answer;
    if (family && c.family) {
      EXPECT_STREQ(c.family, family->name) << c.answer;
    }
  }
  EXPECT_EQ(nullptr, FindCCompilerFamily(nullptr));
}

TEST(CCompilerFamily, TheConfiguredCompilerIsAsked) {
  EXPECT_EQ(GnuCFamily(), GetCCompilerFamily("gcc"));
  EXPECT_EQ(GnuCFamily(), GetCCompilerFamily("no-such-compiler-anywhere"));
  EXPECT_EQ(GnuCFamily(), GetCCompilerFamily(""));
  EXPECT_EQ(GnuCFamily(), GetCCompilerFamily(nullptr));
  // A C compiler's family is not looked up in the Fortran table.
  EXPECT_EQ(GnuFamily(), GetCompilerFamily("gfortran"));
  if (vrtest::Run({"clang", "--version"}).exit_code != 0) GTEST_SKIP() << "clang is not installed";
  ASSERT_NE(nullptr, GetCCompilerFamily("clang"));
  EXPECT_STREQ("clang", GetCCompilerFamily("clang")->name);
}

// Every code-generation flag the options make is kept for a C compiler
// exactly when that compiler, asked to compile a C source with it, does not
// fail; each one left out is named, even when the Fortran family named it
// already.
TEST(CCompilerFamily, ACodegenFlagIsKeptExactlyWhenTheCompilerTakesIt) {
  // Turns on many code-generation options and collects the flags made at optimization modes 1 to
  // 4. It then checks KeepFamilyFlags against each installed C compiler by compiling a one-line C
  // source with each distinct word.
  ProjectOptions *options = InitializeProjectOptions("t");
  ASSERT_NE(nullptr, options);
  CodeGenerationOptions *g = options->code_generation;
  g->debugging = 1;
  g->profiling = 1;
  g->aggressive_loops = 1;
  g->link_time_optimization = 1;
  free(g->processor);
  g->processor = strdup("core2");
  g->cpu_specific = 1;
  g->memory_model = "medium";  // borrowed
  options->type = 1;  // -fPIC
  std::string words;
  for (int mode = 1; mode <= 4; mode++) {
    g->optimization_mode = mode;
    words += Take(GenerateCodegenFlags(options));
  }
  FreeProjectOptions(options);

  std::vector<std::string> distinct;
  size_t at = 0;
  // Splits on spaces and drops repeats. find gives npos after the last word, and std::min clamps
  // that to the length. Example: " -g -O2" yields "-g" from 1 to 3, then "-O2" from 4 to 7.
  while ((at = words.find_first_not_of(' ', at)) != std::string::npos) {
    const size_t end = std::min(words.find(' ', at), words.size());
    const std::string word = words.substr(at, end - at);
    if (std::find(distinct.begin(), distinct.end(), word) == distinct.end()) distinct.push_back(word);
    at = end;
  }

  // A word another family refused before is named again for a C family.
  free(KeepFamilyFlags(Flang(), words.c_str()));

  // The source is trivial, so a failing compile points at the flag under test.
  vrtest::TempDir dir;
  const std::string source = dir.Write("x.c", "int f(void) { return 1; }\n");
  for (const char *compiler : {"gcc", "clang"}) {
    SCOPED_TRACE(compiler);
    // continue rather than GTEST_SKIP, so a missing gcc still lets clang be checked, and the
    // reverse.
    if (vrtest::Run({compiler, "--version"}).exit_code != 0) continue;
    const CompilerFamily *family = GetCCompilerFamily(compiler);
    // Drains the warnings from the flang call above, so only this family's warnings are compared.
    Warnings();
    std::string refused;
    for (const std::string &word : distinct) {
      // Exit code 0 is taken as the compiler accepting the flag; the same object path is reused
      // for each word.
      const bool taken =
          vrtest::Run({compiler, "-c", "-o", dir.Path("x.o"), word, source}).exit_code == 0;
      // A flag counts as kept when the filtered text equals the input with its leading space.
      EXPECT_EQ(taken, Take(KeepFamilyFlags(family, (" " + word).c_str())) == " " + word) << word;
      if (!taken) refused += std::string(family->name) + " takes no " + word + ": left out\n";
    }
    // Each refused word must be named for this family, in the order of distinct.
    EXPECT_EQ(refused, Warnings());
  }
}

}  // namespace
