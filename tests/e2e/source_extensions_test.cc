// Fortran sources under every extension the toolkit counts as Fortran,
// built through the real vrprjtk, wmake and gfortran: those gfortran takes
// by their extension are compiled as they stand, the others through a copy
// with a standard extension; either way each module reaches its user and
// the program runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ProjectShape;
using vrtest::RunResult;

class SourceExtensionsTest : public vrtest::ProjectDirTest {};

struct ExtensionCase {
  const char *extension;
  bool fixed_form;
};

// A module m_<n> in the file src/m_<n>.<extension> whose function gives n.
std::string ModuleText(int n, bool fixed_form) {
  const std::string name = "m_" + std::to_string(n);
  const std::string indent = fixed_form ? "      " : "";
  return indent + "module " + name + "\n" + indent + "contains\n" + indent + "function f" +
         std::to_string(n) + "()\n" + indent + "integer f" + std::to_string(n) + "\n" + indent +
         "f" + std::to_string(n) + " = " + std::to_string(n) + "\n" + indent + "end function\n" +
         indent + "end module " + name + "\n";
}

TEST_F(SourceExtensionsTest, EveryFortranExtensionBuildsAndLinks) {
  const ExtensionCase cases[] = {
      {"f90", false},   {"f95", false},   {"f03", false}, {"f08", false},  {"f00", false},
      {"ftn90", false}, {"ftn95", false}, {"fortran", false}, {"F90", false},
      {"f", true},      {"for", true},    {"ftn", true},  {"f77", true},   {"ftn77", true},
  };
  ProjectShape shape;
  std::string uses, calls;
  int n = 0;
  for (const ExtensionCase &c : cases) {
    ++n;
    const std::string file = "src/m_" + std::to_string(n) + "." + c.extension;
    Source(file, ModuleText(n, c.fixed_form));
    shape.files.push_back(file);
    uses += "  use m_" + std::to_string(n) + "\n";
    calls += std::string(calls.empty() ? "" : " + ") + "f" + std::to_string(n) + "()";
  }
  Source("src/main.f90", "program main\n" + uses + "  implicit none\n  print '(i0)', " + calls +
                             "\nend program main\n");
  shape.files.push_back("src/main.f90");
  WriteProject(shape);

  RunResult build = Toolkit("build");
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  std::vector<std::string> compiled = vrtest::CompiledSources(build.out);
  EXPECT_EQ(shape.files.size(), compiled.size()) << build.out;
  RunResult run = RunIn({Project("t")});
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ(std::to_string(n * (n + 1) / 2) + "\n", run.out);

  // A second build succeeds too. (It compiles the sources built through a
  // copy again, and their users: the copy's temporary name is new in every
  // makefile.)
  RunResult again = Toolkit("build");
  EXPECT_EQ(0, again.exit_code) << again.out << again.err;
  EXPECT_EQ(std::to_string(n * (n + 1) / 2) + "\n", RunIn({Project("t")}).out);
}

}  // namespace
