// Shapes that the Fortran tests of other build tools use, built through the
// real vrprjtk, wmake and each tested Fortran compiler (gfortran and
// flang-new-19): SUBMODULE statements spelled with blanks inside their
// parentheses (or none after them), an include directory that reaches its
// sub-project with ".." and does not exist before the first build, and a
// program whose static library links with a static library of its own.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::ProjectShape;
using vrtest::RunResult;

class BuildShapesTest : public vrtest::ProjectDirTest {
 public:
  // The rows below are free functions.
  using ProjectDirTest::Project;
  using ProjectDirTest::RunIn;
  using ProjectDirTest::Source;
  using ProjectDirTest::Toolkit;
  using ProjectDirTest::WriteProject;

  // Builds `project`, expecting success, and runs `program`: its output.
  std::string BuildAndRun(const std::string &project, const std::string &program) const {
    RunResult build = Toolkit("build", project);
    EXPECT_EQ(0, build.exit_code) << build.out << build.err;
    RunResult run = RunIn({Project(program)});
    EXPECT_EQ(0, run.exit_code) << run.err;
    return run.out;
  }

  // The next build succeeds and compiles nothing.
  void ExpectNothingToCompile(const std::string &project) const {
    RunResult again = Toolkit("build", project);
    EXPECT_EQ(0, again.exit_code) << again.out << again.err;
    EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;
  }

  // What a build from nothing gives: every build product of the listed
  // directories is removed first.
  std::string CleanBuildAndRun(const std::string &project, const std::string &program,
                               const std::vector<std::string> &products) const {
    for (const std::string &product : products) std::filesystem::remove_all(Project(product));
    return BuildAndRun(project, program);
  }

  // Writes a project file `name` of the shape.
  void WriteProjectFile(const std::string &name, const ProjectShape &shape) const {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
      ASSERT_TRUE(vrtest::MakeDirs(Project(name.substr(0, slash))));
    }
    WriteProject(shape, name);
  }
};

// One parent, one child per spelling of the SUBMODULE statement (the names
// sort before the parent's, so only the dependencies put them in order),
// and a program that calls through all of them; then an edit of what the
// parent's interface sees.
void SubmoduleSpellings(const BuildShapesTest &t) {
  t.Source("src/a_blanks.f90",
           "submodule ( p ) a_blanks\ncontains\n  module procedure f1\n    r = k + 1\n"
           "  end procedure f1\nend submodule a_blanks\n");
  t.Source("src/b_right.f90",
           "submodule (p ) b_right\ncontains\n  module procedure f2\n    r = k + 2\n"
           "  end procedure f2\nend submodule b_right\n");
  t.Source("src/c_left.f90",
           "submodule ( p) c_left\ncontains\n  module procedure f3\n    r = k + 3\n"
           "  end procedure f3\nend submodule c_left\n");
  t.Source("src/d_tight.f90",
           "submodule(p)d_tight\ncontains\n  module procedure f4\n    r = k + 4\n"
           "  end procedure f4\nend submodule d_tight\n");
  t.Source("src/e_grandchild.f90",
           "submodule (p : q_mid) e_grandchild\ncontains\n  module procedure f5\n"
           "    r = k + 5 + mid\n  end procedure f5\nend submodule e_grandchild\n");
  t.Source("src/q_mid.f90",
           "SUBMODULE (P) Q_Mid\n  integer, parameter :: mid = 10\nend submodule q_mid\n");
  std::string interface;
  for (int i = 1; i <= 5; i++) {
    const std::string n = std::to_string(i);
    interface += "    module function f" + n + "() result(r)\n      integer :: r\n"
                 "    end function f" + n + "\n";
  }
  t.Source("src/z_parent.f90",
           "module p\n  implicit none\n  integer, parameter :: k = 100\n  interface\n" + interface +
               "  end interface\nend module p\n");
  t.Source("src/main.f90",
           "program main\n  use p\n  print '(5(i0,1x))', f1(), f2(), f3(), f4(), f5()\n"
           "end program main\n");
  ProjectShape shape;
  shape.files = {"src/a_blanks.f90", "src/b_right.f90",     "src/c_left.f90", "src/d_tight.f90",
                 "src/e_grandchild.f90", "src/q_mid.f90", "src/z_parent.f90", "src/main.f90"};
  t.WriteProject(shape);

  EXPECT_EQ("101 102 103 104 115\n", t.BuildAndRun("p.prj", "t"));
  t.ExpectNothingToCompile("p.prj");

  // The children see k through the parent's module file for its
  // submodules (gfortran's p.smod, flang's p.mod).
  ASSERT_TRUE(vrtest::ReplaceInFile(t.Project("src/z_parent.f90"), "k = 100", "k = 200"));
  const std::string edited = t.BuildAndRun("p.prj", "t");
  EXPECT_EQ("201 202 203 204 215\n", edited);
  t.ExpectNothingToCompile("p.prj");
  EXPECT_EQ(edited, t.CleanBuildAndRun("p.prj", "t", {"build", "modules", "t"}));
}

// A program whose include directory reaches its library sub-project's module
// directory through "..": the directory appears during the first build.
void ParentStepIncludeDirectory(const BuildShapesTest &t) {
  t.Source("lib/src/polymod.f90",
           "module polymod\n  implicit none\ncontains\n  integer function poly(x)\n"
           "    integer, intent(in) :: x\n    poly = x * x + 1\n  end function poly\n"
           "end module polymod\n");
  ProjectShape lib;
  lib.files = {"src/polymod.f90"};
  lib.target = "libpoly.a";
  lib.type = 2;
  t.WriteProjectFile("lib/lib.prj", lib);
  t.Source("app/src/main.f90",
           "program main\n  use polymod\n  print '(i0)', poly(4)\nend program main\n");
  ProjectShape app;
  app.files = {"src/main.f90", "../lib/lib.prj"};
  app.target = "app";
  app.include_directories = {"Default Include Directory", "../lib/modules"};
  t.WriteProjectFile("app/app.prj", app);
  ASSERT_FALSE(vrtest::PathExists(t.Project("lib/modules")));

  EXPECT_EQ("17\n", t.BuildAndRun("app/app.prj", "app/app"));
  const std::string makefile = vrtest::ReadFile(t.Project("app/Makefile"));
  EXPECT_NE(std::string::npos, makefile.find("-I" + t.Project("lib/modules") + " ")) << makefile;
  EXPECT_EQ(std::string::npos, makefile.find("/../")) << makefile;
  t.ExpectNothingToCompile("app/app.prj");
  EXPECT_EQ(makefile, vrtest::ReadFile(t.Project("app/Makefile")));
}

// main -> static library ml -> static library sh: the program calls ml,
// whose code calls sh.
void LibraryOfALibrary(const BuildShapesTest &t) {
  t.Source("sh/src/deep.f90",
           "module deep\n  implicit none\ncontains\n  integer function deep_value()\n"
           "    deep_value = 7\n  end function deep_value\nend module deep\n");
  ProjectShape sh;
  sh.files = {"src/deep.f90"};
  sh.target = "libsh.a";
  sh.type = 2;
  t.WriteProjectFile("sh/sh.prj", sh);
  t.Source("ml/src/mid.f90",
           "module mid\n  use deep\n  implicit none\ncontains\n  integer function mid_value()\n"
           "    mid_value = 10 * deep_value()\n  end function mid_value\nend module mid\n");
  ProjectShape ml;
  ml.files = {"src/mid.f90", "../sh/sh.prj"};
  ml.target = "libml.a";
  ml.type = 2;
  t.WriteProjectFile("ml/ml.prj", ml);
  // The program uses the deepest library's module too.
  t.Source("src/main.f90",
           "program main\n  use mid\n  use deep, only: deep_value\n"
           "  print '(i0)', mid_value() + deep_value()\nend program main\n");
  ProjectShape app;
  app.files = {"src/main.f90", "ml/ml.prj"};
  t.WriteProject(app);

  EXPECT_EQ("77\n", t.BuildAndRun("p.prj", "t"));
  t.ExpectNothingToCompile("p.prj");

  ASSERT_TRUE(vrtest::ReplaceInFile(t.Project("sh/src/deep.f90"), "= 7", "= 8"));
  EXPECT_EQ("88\n", t.BuildAndRun("p.prj", "t"));
  t.ExpectNothingToCompile("p.prj");

  // A cycle of sub-projects ends the walk: the makefile is written and names
  // each library once.
  sh.files = {"src/deep.f90", "../ml/ml.prj", "../p.prj"};
  t.WriteProjectFile("sh/sh.prj", sh);
  RunResult makefile = t.Toolkit("makefile", "p.prj");
  EXPECT_EQ(0, makefile.exit_code) << makefile.out << makefile.err;
  const std::string text = vrtest::ReadFile(t.Project("Makefile"));
  const std::string link = text.substr(text.find("$(FC) -o"));
  EXPECT_EQ(link.find("libsh.a"), link.rfind("libsh.a")) << link;
  EXPECT_NE(std::string::npos, link.find("libml.a\" \"" + t.Project("sh/libsh.a"))) << link;
}

struct Shape {
  const char *name;
  void (*check)(const BuildShapesTest &);
};

const Shape kShapes[] = {
    {"SubmoduleSpellings", SubmoduleSpellings},
    {"ParentStepIncludeDirectory", ParentStepIncludeDirectory},
    {"LibraryOfALibrary", LibraryOfALibrary},
};

// Each shape is built with each tested Fortran compiler.
typedef std::tuple<Shape, const char *> ShapeWithCompiler;

class BuildShapesRow : public BuildShapesTest, public ::testing::WithParamInterface<ShapeWithCompiler> {
 protected:
  void SetUp() override {
    BuildShapesTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string compiler = std::get<1>(GetParam());
    const std::string missing = vrtest::CompilerMissing(compiler);
    if (!missing.empty()) GTEST_SKIP() << missing;
    // gfortran is the compiler of the default settings.
    if (compiler != "gfortran")
      tmp_.Write("home/.vendrel/Compiler.3.json", vrtest::CompilerSettings(compiler));
  }
};

TEST_P(BuildShapesRow, BuildsRebuildsAndSettles) { std::get<0>(GetParam()).check(*this); }

INSTANTIATE_TEST_SUITE_P(Shapes, BuildShapesRow,
                         ::testing::Combine(::testing::ValuesIn(kShapes),
                                            ::testing::ValuesIn(vrtest::kFortranCompilers)),
                         [](const ::testing::TestParamInfo<ShapeWithCompiler> &row) {
                           return std::string(std::get<0>(row.param).name) + "_" +
                                  vrtest::CompilerTestName(std::get<1>(row.param));
                         });

}  // namespace
