#pragma once
// The set-up of end-to-end runs of the built programs: a temporary tree
// named by its real path, with a home and temporaries of its own, and the
// environment that puts the built tools first on PATH.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace vrtest {

// The built tools' directory, then the caller's PATH (or /usr/bin:/bin).
std::string ToolSearchPath();

// The environment entries of a run of the built tools: "PATH=" with
// ToolSearchPath(), "HOME=<home>" and, unless `tmp` is empty,
// "TMPDIR=<tmp>".
std::vector<std::string> ToolEnvironment(const std::string &home, const std::string &tmp = "");

// The generator of bench/ that writes projects of many sources.
std::string GeneratorPath();

// The Fortran compilers the builds are tested with, by their program names
// (gfortran first: the family a compiler that answers no mark is taken as).
// A test runs once per compiler as a parameter.
inline constexpr const char *kFortranCompilers[] = {"gfortran", "flang-new-19"};

// Empty when `compiler` answers --version here; else the reason to skip.
std::string CompilerMissing(const std::string &compiler);

// `compiler` as the end of a test's name: each character that is no letter
// or digit as '_' ("flang_new_19").
std::string CompilerTestName(const std::string &compiler);

// A settings file (home/.vendrel/Compiler.3.json) that names `fortran` as
// the Fortran compiler, gcc and ar.
std::string CompilerSettings(const std::string &fortran);

// Writes `text` to `path` (making its folders) as an executable script.
bool WriteScript(const std::string &path, const std::string &text);

// A fresh temporary tree: root_ is its real path (links resolved, as the
// toolkit prints paths), with the empty folders home and tmp.
class ToolTreeTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // root_ + "/" + relative
  std::string Path(const std::string &relative) const { return root_ + "/" + relative; }

  TempDir tmp_;
  std::string root_;
};

}  // namespace vrtest
