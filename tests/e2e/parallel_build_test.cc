// Parallel and shuffled builds with the real vrprjtk, wmake, gfortran and gcc:
// whatever order independent targets are taken in, the program is the same
// (for a generated project of 300 sources: slow/parallel_build_generated_test.cc);
// a changed -D in the project's Fortran flags recompiles every source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/parallel_build_fixture.h"
#include "support/test_support.h"

namespace {

using vrtest::ParallelBuildTest;
using vrtest::ReadFile;
using vrtest::RunResult;

TEST_F(ParallelBuildTest, ShuffledBuildsOfTheSampleGiveTheSameProgram) {
  std::filesystem::copy(vrtest::SourceDir() + "/examples/calc", tmp_.Path("calc"),
                        std::filesystem::copy_options::recursive);
  std::vector<std::string> outputs =
      ShuffledOutputs(tmp_.Path("calc"), "calc.prj", "Makefile.calc", "calc", true, 3);
  ASSERT_FALSE(outputs.empty());
  EXPECT_NE(std::string::npos, outputs[0].find("polynomial from the mathlib static library: 17.0000"))
      << outputs[0];
  for (const std::string &output : outputs) EXPECT_EQ(outputs[0], output);
}

// The sources named by "Compiling ..." progress lines.
std::set<std::string> Compiled(const std::string &output) {
  std::set<std::string> sources;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, 10, "Compiling ") == 0) sources.insert(line.substr(10));
  }
  return sources;
}

TEST_F(ParallelBuildTest, AChangedDefineRecompilesEverySource) {
  std::string calc = tmp_.Path("calc");
  std::filesystem::copy(vrtest::SourceDir() + "/examples/calc", calc, std::filesystem::copy_options::recursive);
  std::string report = ReadFile(calc + "/src/report.F90");
  size_t at = report.find("  end subroutine print_mean");
  ASSERT_NE(std::string::npos, at);
  report.insert(at, "#ifdef EXTRA_LINE\n    print '(a)', ' an extra line'\n#endif\n");
  ASSERT_TRUE(vrtest::WriteFile(calc + "/src/report.F90", report));
  RunResult first = RunIn(calc, {vrtest::VrprjtkPath(), "build", "calc.prj"});
  ASSERT_EQ(0, first.exit_code) << first.out << first.err;
  EXPECT_EQ(std::string::npos, RunIn(calc, {calc + "/calc"}).out.find("an extra line"));

  std::string project = ReadFile(calc + "/calc.prj");
  at = project.find("\"-DUSE_STATS\"");
  ASSERT_NE(std::string::npos, at);
  project.replace(at, 13, "\"-DUSE_STATS -DEXTRA_LINE\"");
  ASSERT_TRUE(vrtest::WriteFile(calc + "/calc.prj", project));
  RunResult second = RunIn(calc, {vrtest::VrprjtkPath(), "build", "calc.prj"});
  ASSERT_EQ(0, second.exit_code) << second.out << second.err;
  // Every Fortran source; the C source keeps its flags.
  EXPECT_EQ((std::set<std::string>{"src/constants.f90", "src/main.f90", "src/report.F90", "src/shapes.f90",
                                   "src/shapes_impl.f90", "src/stats.f90", "src/vectors.f90"}),
            Compiled(second.out))
      << second.out;
  EXPECT_NE(std::string::npos, RunIn(calc, {calc + "/calc"}).out.find("an extra line"));
}

}  // namespace
