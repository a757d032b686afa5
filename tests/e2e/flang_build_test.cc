// Building with LLVM flang (Debian's flang-new-19) through the real vrprjtk
// and wmake: the family comes from the compiler's answer to --version, the
// makefile gives it only flags it takes, and its submodule files
// (ancestor-child.mod, no .smod) are the ones the rules name; an edit of a
// submodule builds like a clean build of a fresh copy, and the build after
// it compiles nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ProjectShape;
using vrtest::RunResult;

const char kFlang[] = "flang-new-19";

class FlangBuildTest : public vrtest::ProjectDirTest {
 protected:
  void SetUp() override {
    vrtest::ProjectDirTest::SetUp();
    if (HasFatalFailure()) return;
    if (vrtest::Run({kFlang, "--version"}).exit_code != 0) GTEST_SKIP() << kFlang << " is not installed";
    tmp_.Write("home/.vendrel/Compiler.3.json",
               std::string("{\"Fortran Location\":\"") + kFlang + "\",\"C Location\":\"gcc\",\"AR Location\":\"ar\"}");
  }

  void WriteTree(const std::string &root, int k) const {
    const std::string at = root.empty() ? "" : root + "/";
    vrtest::MakeDirs(Project(at + "src"));
    vrtest::WriteFile(Project(at + "src/a.f90"),
                      "module a\n  implicit none\n  interface\n    module integer function f()\n    end function\n"
                      "    module integer function g()\n    end function\n  end interface\nend module a\n");
    vrtest::WriteFile(Project(at + "src/as.f90"),
                      "submodule (a) as\n  integer, parameter :: base = " + std::to_string(k) +
                          "\ncontains\n  module procedure f\n    f = base\n  end procedure\nend submodule as\n");
    vrtest::WriteFile(Project(at + "src/deep.f90"),
                      "submodule (a:as) deep\ncontains\n  module procedure g\n    g = base * 10\n"
                      "  end procedure\nend submodule deep\n");
    vrtest::WriteFile(Project(at + "src/main.f90"),
                      "program main\n  use a\n  print '(i0)', f() + g()\nend program main\n");
    ProjectShape shape;
    shape.files = {"src/a.f90", "src/as.f90", "src/deep.f90", "src/main.f90"};
    vrtest::WriteFile(Project(at + "p.prj"), vrtest::ProjectText(shape));
  }

  std::string BuildAndRun(const std::string &dir) const {
    RunResult build = RunIn({"sh", "-c", "cd '" + Project(dir) + "' && vrprjtk build p.prj"});
    EXPECT_EQ(0, build.exit_code) << build.out << build.err;
    return RunIn({Project(dir.empty() ? "t" : dir + "/t")}).out;
  }
};

TEST_F(FlangBuildTest, SubmodulesBuildAndRebuildAsACleanBuild) {
  WriteTree("", 1);
  EXPECT_EQ("11\n", BuildAndRun(""));
  const std::string makefile = vrtest::ReadFile(Project("Makefile"));
  EXPECT_NE(std::string::npos, makefile.find("\"modules/a-as.mod\"")) << makefile;
  EXPECT_NE(std::string::npos, makefile.find("\"modules/a-deep.mod\"")) << makefile;
  EXPECT_EQ(std::string::npos, makefile.find(".smod\"")) << makefile;
  EXPECT_EQ(std::string::npos, makefile.find("-gdwarf-4")) << makefile;
  EXPECT_TRUE(vrtest::PathExists(Project("modules/a-as.mod")));

  // The nested submodule reads a-as.mod: an edit there reaches it.
  vrtest::WriteFile(Project("src/as.f90"),
                    "submodule (a) as\n  integer, parameter :: base = 2\ncontains\n  module procedure f\n"
                    "    f = base\n  end procedure\nend submodule as\n");
  EXPECT_EQ("22\n", BuildAndRun(""));
  RunResult again = Toolkit("build");
  EXPECT_EQ(0, again.exit_code) << again.out << again.err;
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;

  WriteTree("fresh", 2);
  EXPECT_EQ("22\n", BuildAndRun("fresh"));
}

TEST_F(FlangBuildTest, OptionsFlangDoesNotTakeAreNamedAndLeftOut) {
  WriteTree("", 3);
  std::string text = vrtest::ReadFile(Project("p.prj"));
  const std::string options = "\"Options\": {";
  text.replace(text.find(options), options.size(),
               options + "\"Fortran Options\": {\"Runtime Diagnostics\": \"true\"}, ");
  vrtest::WriteFile(Project("p.prj"), text);
  RunResult build = Toolkit("build");
  EXPECT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_NE(std::string::npos, build.err.find("Warning: LLVM flang takes no -fcheck=all: left out\n")) << build.err;
  EXPECT_EQ(std::string::npos, vrtest::ReadFile(Project("Makefile")).find("-fcheck=all"));
  EXPECT_EQ("33\n", RunIn({Project("t")}).out);
}

// flang has no -M: without the read record the compile cache does not ask
// for one, and a preprocessed source builds, uncached, as without the cache.
TEST_F(FlangBuildTest, CacheWithoutTheRecordAsksFlangForNoDependencyListing) {
  vrtest::MakeDirs(Project("src"));
  vrtest::WriteFile(Project("src/main.F90"), "#include \"d.h\"\nprogram main\n  print '(i0)', V\nend program main\n");
  vrtest::WriteFile(Project("src/d.h"), "#define V 4\n");
  ProjectShape shape;
  shape.files = {"src/main.F90"};
  vrtest::WriteFile(Project("p.prj"), vrtest::ProjectText(shape));
  env_ = {"VRPRJTK_CACHE=" + Path("cache"), "WMAKE_NO_RECORD=1"};
  for (int round = 0; round < 2; round++) {
    RunResult build = RunIn({vrtest::VrprjtkPath(), "clean", "build", "p.prj"});
    ASSERT_EQ(0, build.exit_code) << build.out << build.err;
    EXPECT_EQ("4\n", RunIn({Project("t")}).out);
  }
}

}  // namespace
