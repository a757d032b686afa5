#include "settings/compiler_family.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "settings/compile_flags.h"
#include "format/project_options.h"
#include "support/test_support.h"
#include "util/text_list.h"

namespace {

const CompilerFamily *Flang() { return FindCompilerFamily("flang-new version 19"); }

std::string Take(char *text) {
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

std::string Warnings() {
  TextList list = TakeFamilyWarnings();
  std::string all;
  for (TextNode *node = list; node; node = node->next) all += std::string(node->text) + "\n";
  ClearSimpleNodes(list);
  return all;
}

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
    EXPECT_EQ(c.family == nullptr, family == nullptr) << c.answer;
    if (family && c.family) {
      EXPECT_STREQ(c.family, family->name) << c.answer;
    }
  }
  EXPECT_EQ(nullptr, FindCompilerFamily(nullptr));
}

TEST(CompilerFamily, TheConfiguredCompilerIsAsked) {
  EXPECT_EQ(GnuFamily(), GetCompilerFamily("gfortran"));
  EXPECT_EQ(GnuFamily(), GetCompilerFamily("no-such-compiler-anywhere"));
  EXPECT_EQ(GnuFamily(), GetCompilerFamily(""));
  EXPECT_EQ(GnuFamily(), GetCompilerFamily(nullptr));
  if (vrtest::Run({"flang-new-19", "--version"}).exit_code != 0) GTEST_SKIP() << "flang-new-19 is not installed";
  EXPECT_EQ(Flang(), GetCompilerFamily("flang-new-19"));
}

// A compiler no row knows is taken as GNU, and named once.
TEST(CompilerFamily, AnUnknownCompilerIsTakenAsGnuWithOneWarning) {
  char directory[] = "/tmp/vr_family_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(directory));
  const std::string compiler = std::string(directory) + "/superfc";
  {
    FILE *script = fopen(compiler.c_str(), "w");
    ASSERT_NE(nullptr, script);
    fputs("#!/bin/sh\necho 'SuperFortran 1.0'\n", script);
    fclose(script);
  }
  ASSERT_EQ(0, chmod(compiler.c_str(), 0755));
  Warnings();
  EXPECT_EQ(GnuFamily(), GetCompilerFamily(compiler.c_str()));
  EXPECT_EQ(GnuFamily(), GetCompilerFamily(compiler.c_str()));
  EXPECT_EQ("the Fortran compiler " + compiler +
                " answers --version as no compiler the toolkit knows (GNU, LLVM flang, Intel, NVIDIA): "
                "its flags are written as for GNU\n",
            Warnings());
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
  for (const auto &c : cases) EXPECT_EQ(c.kept, Take(KeepFamilyFlags(Flang(), c.text))) << c.text;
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
  EXPECT_EQ("", Warnings());
  // GNU takes everything as it is.
  EXPECT_EQ(" -g -gdwarf-4 -fcheck=all", Take(KeepFamilyFlags(GnuFamily(), " -g -gdwarf-4 -fcheck=all")));
}

// The options' flags follow the family; the user's own flags stay as written.
TEST(CompilerFamily, OptionFlagsFollowTheFamilyUserFlagsStay) {
  ProjectOptions *options = InitializeProjectOptions("t");
  ASSERT_NE(nullptr, options);
  free(options->compiler_flags->fortran_flags);
  options->compiler_flags->fortran_flags = strdup("-fcheck=bounds -DX");
  options->fortran_options->runtime_diagnostics = 1;
  options->fortran_options->enable_openmp = 1;
  EXPECT_EQ("-fcheck=bounds -DX -fcheck=all -fopenmp", Take(GenerateFortranFlags(options)));
  EXPECT_EQ("-fcheck=bounds -DX -fopenmp", Take(GenerateFortranFlags(options, Flang())));
  options->code_generation->debugging = 1;
  options->code_generation->optimization_mode = 1;  // -Os
  EXPECT_EQ(" -g -gdwarf-4 -Os", Take(GenerateCodegenFlags(options)));
  EXPECT_EQ(" -g -O2", Take(GenerateCodegenFlags(options, Flang())));  // its nearest level
  FreeProjectOptions(options);
  Warnings();
}

}  // namespace
