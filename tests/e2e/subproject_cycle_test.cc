// A cycle of sub-projects (a lists b, b lists a) through the real vrprjtk:
// every command word that builds or cleans refuses it by name before
// anything compiles, and ends (each run is bounded; a nested run without
// end would be cut off and fail the row).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ProjectShape;
using vrtest::RunResult;

class SubprojectCycleTest : public vrtest::ProjectDirTest {
 protected:
  void WriteCycle() {
    Source("a.f90", "program a\n  print *, 'a'\nend program a\n");
    Source("b/b.f90", "subroutine b\nend subroutine b\n");
    ProjectShape a;
    a.files = {"a.f90", "b/b.prj"};
    a.target = "a";
    WriteProject(a, "a.prj");
    ProjectShape b;
    b.files = {"b.f90", "../a.prj"};
    b.type = 2;
    b.target = "libb.a";
    WriteProject(b, "b/b.prj");
  }

  // Nothing was compiled anywhere in the tree.
  void ExpectNoObjects() const {
    for (const auto &entry : std::filesystem::recursive_directory_iterator(Project("")))
      EXPECT_NE(".o", entry.path().extension().string()) << entry.path();
  }
};

TEST_F(SubprojectCycleTest, EveryBuildingOrCleaningWordRefusesItFirst) {
  WriteCycle();
  for (const char *word : {"build", "run", "clean"}) {
    RunResult result = Toolkit(word, "a.prj");
    EXPECT_EQ(97, result.exit_code) << word << "\n" << result.out << result.err;
    EXPECT_NE(std::string::npos, result.out.find("ERROR: Sub-project cycle: a.prj -> b.prj -> a.prj\n"))
        << word << "\n" << result.out;
    ExpectNoObjects();
  }
  // From the other side the same cycle reads the other way round.
  RunResult result = Toolkit("build", "b/b.prj");
  EXPECT_EQ(97, result.exit_code) << result.out << result.err;
  EXPECT_NE(std::string::npos, result.out.find("ERROR: Sub-project cycle: b.prj -> a.prj -> b.prj\n"))
      << result.out;
  ExpectNoObjects();
}

}  // namespace
