// End-to-end builds of the calc sample with the real vrprjtk, wmake, gfortran
// and gcc, each on a fresh copy of the sample.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::PathExists;
using vrtest::ReadFile;
using vrtest::RunResult;

class SampleBuildTest : public vrtest::ToolTreeTest {
 protected:
  void SetUp() override {
    ToolTreeTest::SetUp();
    if (HasFatalFailure()) return;
    std::filesystem::copy(vrtest::SourceDir() + "/examples/calc", Project(""),
                          std::filesystem::copy_options::recursive);
  }

  std::string Project(const std::string &relative) const { return tmp_.Path("calc/" + relative); }

  // Runs a program in the project directory with the built tools first on
  // PATH and an empty home (no settings files).
  RunResult RunIn(const std::vector<std::string> &argv) const {
    return vrtest::Run(argv, Project(""), vrtest::ToolEnvironment(tmp_.Path("home")));
  }

  RunResult Build() const { return RunIn({vrtest::VrprjtkPath(), "build", "calc.prj"}); }

  // Replaces the first occurrence of `from` in a file of the project.
  void Edit(const std::string &relative, const std::string &from, const std::string &to) const {
    ASSERT_TRUE(vrtest::ReplaceInFile(Project(relative), from, to)) << relative << ": " << from;
  }
};

// The line of `makefile` that holds `head`, or "". (Object names become
// absolute once the build directory exists, so callers match the tail.)
std::string RuleHead(const std::string &makefile, const std::string &head) {
  size_t at = makefile.find(head);
  if (at == std::string::npos) return "";
  size_t start = makefile.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return makefile.substr(start, makefile.find('\n', at) - start);
}

size_t Position(const std::vector<std::string> &list, const std::string &item) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == item) return i;
  return list.size();
}

TEST_F(SampleBuildTest, BuildsFromNothingWithModulesBeforeTheirUsers) {
  RunResult build = Build();
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  std::vector<std::string> order = vrtest::CompiledSources(build.out);
  // Every module comes before each of its users.
  const char *before_after[][2] = {
      {"src/constants.f90", "src/vectors.f90"}, {"src/vectors.f90", "src/stats.f90"},
      {"src/stats.f90", "src/report.F90"},      {"src/constants.f90", "src/shapes.f90"},
      {"src/shapes.f90", "src/shapes_impl.f90"}, {"src/shapes.f90", "src/main.f90"},
      {"src/report.F90", "src/main.f90"},
  };
  for (auto &pair : before_after) {
    size_t first = Position(order, pair[0]), second = Position(order, pair[1]);
    ASSERT_LT(first, order.size()) << pair[0] << " never compiled:\n" << build.out;
    ASSERT_LT(second, order.size()) << pair[1] << " never compiled:\n" << build.out;
    EXPECT_LT(first, second) << pair[0] << " after " << pair[1] << ":\n" << build.out;
  }
  EXPECT_LT(Position(order, "src/cfuncs.c"), order.size()) << build.out;
  EXPECT_TRUE(PathExists(Project("mathlib/libmathlib.a")));

  RunResult program = RunIn({Project("calc")});
  ASSERT_EQ(0, program.exit_code) << program.err;
  for (const char *piece : {"banner from an INCLUDE file", "mean via stats <- vectors <- constants:  2.5000",
                            "circle area from the shapes submodule:  3.1416",
                            "hypotenuse from C through ISO_C_BINDING:  3.0000",
                            "polynomial from the mathlib static library: 17.0000"})
    EXPECT_NE(std::string::npos, program.out.find(piece)) << piece << "\n" << program.out;
}

TEST_F(SampleBuildTest, SecondBuildCompilesNothing) {
  ASSERT_EQ(0, Build().exit_code);
  RunResult again = Build();
  ASSERT_EQ(0, again.exit_code) << again.out << again.err;
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;
  // Once the sub-project's build keeps its record, its makefile is left
  // alone: the parent does not remake it on every build. The first makefile
  // job makes the sub-project's build directory, which its read record then
  // holds as changed during the job, and the sub-project's own runs rewrite
  // files that job read: the step may run in the third build too before it
  // settles (a cost, never a wrong build), but not in the fourth as well.
  RunResult third = Build();
  ASSERT_EQ(0, third.exit_code) << third.out << third.err;
  RunResult fourth = Build();
  ASSERT_EQ(0, fourth.exit_code) << fourth.out << fourth.err;
  EXPECT_TRUE(third.out.find("makefile \"") == std::string::npos ||
              fourth.out.find("makefile \"") == std::string::npos)
      << third.out << "\n" << fourth.out;
}

TEST_F(SampleBuildTest, BodyChangeRecompilesOnlyThatSource) {
  ASSERT_EQ(0, Build().exit_code);
  Edit("src/vectors.f90", "s = sum(v)", "s = sum(v) + 0.0_dp");
  RunResult rebuild = Build();
  ASSERT_EQ(0, rebuild.exit_code) << rebuild.out << rebuild.err;
  EXPECT_EQ(std::vector<std::string>{"src/vectors.f90"}, vrtest::CompiledSources(rebuild.out)) << rebuild.out;
  EXPECT_NE(std::string::npos, rebuild.out.find("Generating calc")) << rebuild.out;
}

TEST_F(SampleBuildTest, InterfaceChangeRecompilesModuleAndUsersInOneBuild) {
  ASSERT_EQ(0, Build().exit_code);
  Edit("src/vectors.f90", "contains\n",
       "contains\n  pure function vcount(v) result(n)\n    real(dp), intent(in) :: v(:)\n"
       "    integer :: n\n    n = size(v)\n  end function vcount\n");
  RunResult rebuild = Build();
  ASSERT_EQ(0, rebuild.exit_code) << rebuild.out << rebuild.err;
  EXPECT_EQ((std::vector<std::string>{"src/vectors.f90", "src/stats.f90"}), vrtest::CompiledSources(rebuild.out))
      << rebuild.out;
  RunResult settled = Build();
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(settled.out)) << settled.out;
}

TEST_F(SampleBuildTest, CleanRemovesObjectsModulesAndTarget) {
  ASSERT_EQ(0, Build().exit_code);
  ASSERT_TRUE(PathExists(Project("build/stats.o")));
  RunResult clean = RunIn({vrtest::WmakePath(), "-h", "-e", "-f", "Makefile.calc", "clean"});
  ASSERT_EQ(0, clean.exit_code) << clean.out << clean.err;
  for (const char *gone : {"build/stats.o", "build/main.o", "build/cfuncs.o", "modules/stats.mod",
                           "modules/shapes.mod", "modules/shapes.smod", "calc"})
    EXPECT_FALSE(PathExists(Project(gone))) << gone;
}

TEST_F(SampleBuildTest, CompileErrorFailsTheBuildAndLeavesNoObject) {
  Edit("src/stats.f90", "m = vsum(v) / size(v)", "m = vsum(v) / size(v) +");
  RunResult build = Build();
  EXPECT_EQ(97, build.exit_code) << build.out << build.err;
  EXPECT_NE(std::string::npos, build.out.find("ERROR: The project 'calc.prj' failed to build")) << build.out;
  EXPECT_FALSE(PathExists(Project("build/stats.o")));
  EXPECT_FALSE(PathExists(Project("calc")));
}

TEST_F(SampleBuildTest, MakefileFollowsANewUse) {
  ASSERT_EQ(0, Build().exit_code);
  const std::string main_rule = "main.o\": \"src/main.f90\"";
  std::string before = RuleHead(ReadFile(Project("Makefile.calc")), main_rule);
  ASSERT_NE("", before);
  EXPECT_EQ(std::string::npos, before.find("\"modules/vectors.mod\"")) << before;
  Edit("src/main.f90", "  use report, only: print_mean\n",
       "  use report, only: print_mean\n  use vectors, only: vsum\n");
  RunResult rebuild = Build();
  ASSERT_EQ(0, rebuild.exit_code) << rebuild.out << rebuild.err;
  std::string after = RuleHead(ReadFile(Project("Makefile.calc")), main_rule);
  EXPECT_NE(std::string::npos, after.find("\"modules/vectors.mod\"")) << after;
  EXPECT_EQ(std::vector<std::string>{"src/main.f90"}, vrtest::CompiledSources(rebuild.out)) << rebuild.out;
}

}  // namespace

// A library source renamed and changed: the archive holds exactly the
// current objects, so the program links the new code, not the stale member.
TEST_F(SampleBuildTest, RenamedLibrarySourceLeavesNoStaleMember) {
  ASSERT_EQ(0, Build().exit_code);
  std::string poly = ReadFile(Project("mathlib/src/poly.f90"));
  ASSERT_TRUE(vrtest::WriteFile(Project("mathlib/src/polynomial.f90"), poly));
  std::filesystem::remove(Project("mathlib/src/poly.f90"));
  Edit("mathlib/src/polynomial.f90", "y = 3.0_dp", "y = 4.0_dp");
  Edit("mathlib/mathlib.prj", "src\\\\poly.f90", "src\\\\polynomial.f90");

  RunResult build = Build();
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  RunResult program = RunIn({Project("calc")});
  EXPECT_NE(std::string::npos, program.out.find("polynomial from the mathlib static library: 21.0000"))
      << program.out;
  RunResult members = RunIn({"ar", "t", Project("mathlib/libmathlib.a")});
  EXPECT_EQ("polynomial.o\n", members.out);
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(Build().out));
}
