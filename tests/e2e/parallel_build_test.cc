// Parallel and shuffled builds with the real vrprjtk, wmake, gfortran and gcc:
// whatever order independent targets are taken in, the program is the same;
// a changed -D in the project's Fortran flags recompiles every source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vrtest::ReadFile;
using vrtest::RunResult;
using vrtest::TempDir;

class ParallelBuildTest : public ::testing::Test {
 protected:
  void SetUp() override { vrtest::MakeDirs(tmp_.Path("home")); }

  // Runs a program in `directory` with the built tools first on PATH and an
  // empty home (no settings files).
  RunResult RunIn(const std::string &directory, const std::vector<std::string> &argv) const {
    const char *path = getenv("PATH");
    return vrtest::Run(argv, directory,
                       {"PATH=" + std::string(VR_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin"),
                        "HOME=" + tmp_.Path("home")});
  }

  // Builds with vrprjtk once (`reference`; else only writes the makefile and
  // the build directories), then `rounds` times from a cleaned tree with
  // wmake --shuffle=<seed> -j 2; returns the program's output each time.
  std::vector<std::string> ShuffledOutputs(const std::string &directory, const std::string &project,
                                           const std::string &makefile, const std::string &program,
                                           bool reference, int rounds) const {
    std::vector<std::string> outputs;
    if (reference) {
      RunResult built = RunIn(directory, {vrtest::VrprjtkPath(), "build", project});
      EXPECT_EQ(0, built.exit_code) << built.out << built.err;
      outputs.push_back(RunIn(directory, {directory + "/" + program}).out);
    } else {
      RunResult written = RunIn(directory, {vrtest::VrprjtkPath(), "makefile", project});
      EXPECT_EQ(0, written.exit_code) << written.out << written.err;
      vrtest::MakeDirs(directory + "/build");
      vrtest::MakeDirs(directory + "/modules");
    }
    for (int seed = 1; seed <= rounds; seed++) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      RunResult cleaned = RunIn(directory, {vrtest::WmakePath(), "-h", "-f", makefile, "clean"});
      EXPECT_EQ(0, cleaned.exit_code) << cleaned.err;
      EXPECT_FALSE(vrtest::PathExists(directory + "/" + program));
      RunResult r = RunIn(directory, {vrtest::WmakePath(), "-h", "-e", "-j2", "--shuffle=" + std::to_string(seed),
                                      "-f", makefile, "all"});
      EXPECT_EQ(0, r.exit_code) << r.out << r.err;
      outputs.push_back(RunIn(directory, {directory + "/" + program}).out);
    }
    return outputs;
  }

  TempDir tmp_;
};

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

TEST_F(ParallelBuildTest, ShuffledBuildsOfAGeneratedProjectGiveTheSameProgram) {
  std::string directory = tmp_.Path("gen");
  RunResult generated = vrtest::Run({std::string(VR_BIN_DIR) + "/gen_project", "300", "3", directory});
  ASSERT_EQ(0, generated.exit_code) << generated.err;
  std::vector<std::string> outputs =
      ShuffledOutputs(directory, "bench.prj", "Makefile.bench", "bench", false, 2);
  std::string expected = ReadFile(directory + "/expected_output.txt");
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  for (std::string output : outputs) {
    while (!output.empty() && output.back() == '\n') output.pop_back();
    EXPECT_EQ(expected, output);
  }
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
