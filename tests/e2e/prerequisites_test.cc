// Every file the compiler reads is a prerequisite of its object, through the
// real vrprjtk, wmake and gfortran: after an edit of any file a compile
// reads (an INCLUDE file to any depth, one found beside the source or
// shadowing another, a module named by a continued USE or by a USE inside
// an INCLUDE file, a header of a C source, a file found through -I in the
// flags, a USE only a preprocessed or OpenMP-conditional reading shows),
// the build gives the program a clean build of the same tree gives, and the
// next build compiles nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ProjectShape;
using vrtest::RunResult;

typedef std::vector<std::pair<std::string, std::string>> Files;

struct PrerequisiteCase {
  const char *name;
  Files files;                       // the tree before
  std::vector<std::string> listed;   // the project's files
  std::vector<std::string> include_directories;
  std::string fortran_flags;
  std::vector<std::string> env;      // NAME=VALUE for every run
  std::string before;                // what the program prints
  Files edit;                        // files written (or made) after the first build
  std::string after;                 // what it prints then, as after a clean build
};

const char kPrintV[] = "program main\n  include 'a.inc'\n  print '(i0)', v\nend program main\n";
const char kPrintK[] = "program main\n  use mb\n  print '(i0)', k\nend program main\n";
std::string Module(const char *name, int k) {
  return std::string("module ") + name + "\n  integer, parameter :: k = " + std::to_string(k) +
         "\nend module " + name + "\n";
}

const PrerequisiteCase kCases[] = {
    {"NestedInclude",
     {{"src/main.f90", kPrintV},
      {"src/a.inc", "include 'b.inc'\n"},
      {"src/b.inc", "integer, parameter :: v = 1\n"}},
     {"src/main.f90", "src/a.inc", "src/b.inc"}, {}, "", {}, "1\n",
     {{"src/b.inc", "integer, parameter :: v = 2\n"}}, "2\n"},
    // A nested INCLUDE is looked up beside the compiled source, not beside
    // the file that holds it.
    {"NestedIncludeFromASubdirectory",
     {{"src/main.f90", "program main\n  include 'sub/a.inc'\n  print '(i0)', v\nend program main\n"},
      {"src/sub/a.inc", "include 'b.inc'\n"},
      {"src/b.inc", "integer, parameter :: v = 1\n"},
      {"src/sub/b.inc", "integer, parameter :: v = 7\n"}},
     {"src/main.f90"}, {}, "", {}, "1\n",
     {{"src/b.inc", "integer, parameter :: v = 2\n"}}, "2\n"},
    {"IncludeSharingItsBaseNameWithAnother",
     {{"a/defs.inc", "integer, parameter :: v = 10\n"},
      {"b/defs.inc", "integer, parameter :: v = 20\n"},
      {"b/main.f90", "program main\n  include 'defs.inc'\n  print '(i0)', v\nend program main\n"}},
     {"a/defs.inc", "b/defs.inc", "b/main.f90"}, {}, "", {}, "20\n",
     {{"b/defs.inc", "integer, parameter :: v = 21\n"}}, "21\n"},
    {"UnlistedIncludeBesideItsSource",
     {{"src/main.f90", kPrintV}, {"src/a.inc", "integer, parameter :: v = 1\n"}},
     {"src/main.f90"}, {}, "", {}, "1\n",
     {{"src/a.inc", "integer, parameter :: v = 2\n"}}, "2\n"},
    {"IncludeShadowedBesideTheSource",
     {{"src/main.f90", kPrintV}, {"inc/a.inc", "integer, parameter :: v = 1\n"}},
     {"src/main.f90", "inc/a.inc"}, {"inc"}, "", {}, "1\n",
     {{"src/a.inc", "integer, parameter :: v = 2\n"}}, "2\n"},
    {"UseInsideAnInclude",
     {{"src/main.f90", "program main\n  include 'a.inc'\n  print '(i0)', k\nend program main\n"},
      {"src/a.inc", "use mb\n"},
      {"src/mb.f90", Module("mb", 1)}},
     {"src/main.f90", "src/mb.f90"}, {}, "", {}, "1\n", {{"src/mb.f90", Module("mb", 2)}}, "2\n"},
    {"UseContinued",
     {{"src/main.f90", "program main\n  use &\n    mb\n  print '(i0)', k\nend program main\n"},
      {"src/mb.f90", Module("mb", 1)}},
     {"src/main.f90", "src/mb.f90"}, {}, "", {}, "1\n", {{"src/mb.f90", Module("mb", 2)}}, "2\n"},
    {"UseNonIntrinsicContinuedWithAmpersandsAndAComment",
     {{"src/main.f90",
       "program main\n  use, non_intrinsic :: &\n  ! which one\n\n    & mb\n"
       "  print '(i0)', k\nend program main\n"},
      {"src/mb.f90", Module("mb", 1)}},
     {"src/main.f90", "src/mb.f90"}, {}, "", {}, "1\n", {{"src/mb.f90", Module("mb", 2)}}, "2\n"},
    {"FixedFormUseContinued",
     {{"src/main.f", "      PROGRAM MAIN\n      USE\nC     the module\n     &  MB\n"
                     "      PRINT '(I0)', K\n      END PROGRAM MAIN\n"},
      {"src/mb.f90", Module("mb", 1)}},
     {"src/main.f", "src/mb.f90"}, {}, "", {}, "1\n", {{"src/mb.f90", Module("mb", 2)}}, "2\n"},
    {"ModuleContinued",
     {{"src/main.f90", "program main\n  use mz\n  print '(i0)', k\nend program main\n"},
      {"src/mz.f90", "module &\n  mz\n  integer, parameter :: k = 1\nend module mz\n"}},
     {"src/main.f90", "src/mz.f90"}, {}, "", {}, "1\n",
     {{"src/mz.f90", "module &\n  mz\n  integer, parameter :: k = 2\nend module mz\n"}}, "2\n"},
    // The scan's preprocessor sees the defines of $(%VAR) as the compile
    // does, so only the branch compiled counts.
    {"EnvironmentDefineInTheFlags",
     {{"src/main.F90", "program main\n#ifdef USE_B\n  use mb\n#else\n  use ma\n#endif\n"
                       "  print '(i0)', k\nend program main\n"},
      {"src/ma.f90", Module("ma", 1)},
      {"src/mb.f90", Module("mb", 2)}},
     {"src/main.F90", "src/ma.f90", "src/mb.f90"}, {}, "$(%MYDEF)", {"MYDEF=-DUSE_B"}, "2\n",
     {{"src/mb.f90", Module("mb", 3)}}, "3\n"},
    // A body edit: the compile finds its module file unchanged and keeps it.
    {"ModuleBodyEdit",
     {{"src/main.f90", "program main\n  use mb\n  print '(i0)', f()\nend program main\n"},
      {"src/mb.f90", "module mb\ncontains\n  integer function f()\n    f = 1\n  end function\nend module mb\n"}},
     {"src/main.f90", "src/mb.f90"}, {}, "", {}, "1\n",
     {{"src/mb.f90", "module mb\ncontains\n  integer function f()\n    f = 2\n  end function\nend module mb\n"}},
     "2\n"},
    // What the compile opened decides the next build, whatever the scan
    // saw: a header of a C source, listed or not.
    {"HeaderOfACSource",
     {{"src/main.f90",
       "program main\n  interface\n    integer function getv() bind(c)\n    end function\n"
       "  end interface\n  print '(i0)', getv()\nend program main\n"},
      {"src/c.c", "#include \"d.h\"\nint getv(void) { return V; }\n"},
      {"src/d.h", "#define V 1\n"}},
     {"src/main.f90", "src/c.c"}, {}, "", {}, "1\n", {{"src/d.h", "#define V 2\n"}}, "2\n"},
    // -cpp written in the flags preprocesses the scan as the compile is.
    {"CppInTheFlagsInclude",
     {{"src/main.f90", "program main\n#include \"v.h\"\n  print '(i0)', v\nend program main\n"},
      {"src/v.h", "integer, parameter :: v = 1\n"}},
     {"src/main.f90"}, {}, "-cpp", {}, "1\n", {{"src/v.h", "integer, parameter :: v = 2\n"}}, "2\n"},
    {"CppInTheFlagsInactiveUse",
     {{"src/ma.f90", "module ma\n#ifdef NEVER\n  use mb\n#endif\n  integer, parameter :: k = 1\nend module ma\n"},
      {"src/mb.f90", "module mb\n  use ma\n  integer, parameter :: j = k + 1\nend module mb\n"},
      {"src/main.f90", "program main\n  use mb\n  print '(i0)', j\nend program main\n"}},
     {"src/ma.f90", "src/mb.f90", "src/main.f90"}, {}, "-cpp", {}, "2\n",
     {{"src/ma.f90", "module ma\n#ifdef NEVER\n  use mb\n#endif\n  integer, parameter :: k = 5\nend module ma\n"}},
     "6\n"},
    // An INCLUDE file outside the project, found through -I in the flags.
    {"IncludeOutsideTheProject",
     {{"src/main.f90", kPrintV}, {"../outside/a.inc", "integer, parameter :: v = 1\n"}},
     {"src/main.f90"}, {}, "-I../outside", {}, "1\n",
     {{"../outside/a.inc", "integer, parameter :: v = 2\n"}}, "2\n"},
    {"IncludeWithoutABlankBeforeTheQuote",
     {{"src/main.f90", "program main\n  include'a.inc'\n  print '(i0)', v\nend program main\n"},
      {"src/a.inc", "integer, parameter :: v = 1\n"}},
     {"src/main.f90"}, {}, "", {}, "1\n", {{"src/a.inc", "integer, parameter :: v = 2\n"}}, "2\n"},
    {"OpenMPConditionalUse",
     {{"src/main.f90",
       "program main\n  !$ use mb\n  integer :: k = 0\n  !$ k = kb\n  print '(i0)', k\nend program main\n"},
      {"src/mb.f90", "module mb\n  integer, parameter :: kb = 1\nend module mb\n"}},
     {"src/main.f90", "src/mb.f90"}, {}, "-fopenmp", {}, "1\n",
     {{"src/mb.f90", "module mb\n  integer, parameter :: kb = 2\nend module mb\n"}}, "2\n"},
    {"FreeFormFromTheFlags",
     {{"src/main.f", "program main\n  use &\n    mb\n  print '(i0)', k\nend program main\n"},
      {"src/mb.f90", Module("mb", 1)}},
     {"src/main.f", "src/mb.f90"}, {}, "-ffree-form", {}, "1\n", {{"src/mb.f90", Module("mb", 2)}}, "2\n"},
    {"SemicolonInsideACharacterLiteral",
     {{"src/ma.f90",
       "module ma\n  integer, parameter :: k = 1\n  character(*), parameter :: s = 'hint; use mb for more'\n"
       "end module ma\n"},
      {"src/mb.f90", "module mb\n  use ma\n  integer, parameter :: j = k + 1\nend module mb\n"},
      {"src/main.f90", "program main\n  use mb\n  print '(i0)', j\nend program main\n"}},
     {"src/ma.f90", "src/mb.f90", "src/main.f90"}, {}, "", {}, "2\n",
     {{"src/ma.f90",
       "module ma\n  integer, parameter :: k = 5\n  character(*), parameter :: s = 'hint; use mb for more'\n"
       "end module ma\n"}},
     "6\n"},
};

// Each row runs with each tested Fortran compiler.
typedef std::tuple<PrerequisiteCase, const char *> CaseWithCompiler;

class PrerequisitesTest : public vrtest::ProjectDirTest,
                          public ::testing::WithParamInterface<CaseWithCompiler> {
 protected:
  void SetUp() override {
    vrtest::ProjectDirTest::SetUp();
    if (HasFatalFailure()) return;
    env_ = Case().env;
    const std::string compiler = std::get<1>(GetParam());
    if (compiler != "gfortran") {
      if (vrtest::Run({compiler, "--version"}).exit_code != 0) GTEST_SKIP() << compiler << " is not installed";
      // Rows whose answers are gfortran's own.
      const std::string name = Case().name;
      if (name == "NestedIncludeFromASubdirectory")
        GTEST_SKIP() << "flang looks a nested INCLUDE up beside the file that holds it, not beside the source";
      // flang 19 links OpenMP programs only with LLVM's OpenMP runtime.
      if (Case().fortran_flags.find("-fopenmp") != std::string::npos) {
        tmp_.Write("omp.f90", "program p\nend program p\n");
        if (vrtest::Run({compiler, "-fopenmp", "-o", Path("omp"), Path("omp.f90")}).exit_code != 0)
          GTEST_SKIP() << compiler << " cannot link an OpenMP program here";
      }
      tmp_.Write("home/.vendrel/Compiler.3.json",
                 "{\"Fortran Location\":\"" + compiler + "\",\"C Location\":\"gcc\",\"AR Location\":\"ar\"}");
    }
  }
  static const PrerequisiteCase &Case() { return std::get<0>(GetParam()); }

  void WriteTree(const Files &files) const {
    for (const auto &file : files) Source(file.first, file.second);
  }
  void WriteCaseProject() const {
    ProjectShape shape;
    shape.files = Case().listed;
    shape.include_directories = Case().include_directories;
    shape.fortran_flags = Case().fortran_flags;
    WriteProject(shape);
  }
  std::string BuildAndRun() const {
    RunResult build = Toolkit("build");
    EXPECT_EQ(0, build.exit_code) << build.out << build.err;
    // Every file these compiles read is one the scan found.
    EXPECT_EQ(std::string::npos, (build.out + build.err).find("which the scan did not find"))
        << build.out << build.err;
    RunResult program = RunIn({Project("t")});
    EXPECT_EQ(0, program.exit_code) << program.err;
    return program.out;
  }
};

TEST_P(PrerequisitesTest, AnEditOfAnyFileTheCompileReadsRebuildsAsACleanBuildWould) {
  const PrerequisiteCase &c = Case();
  WriteTree(c.files);
  WriteCaseProject();
  EXPECT_EQ(c.before, BuildAndRun());
  // New files and edits are older than nothing the build wrote.
  sleep(1);
  WriteTree(c.edit);
  EXPECT_EQ(c.after, BuildAndRun());
  RunResult again = Toolkit("build");
  EXPECT_EQ(0, again.exit_code) << again.out << again.err;
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;

  // A clean build of the same tree, in a fresh copy, prints the same.
  std::string incremental = vrtest::ReadFile(Project("Makefile"));
  ASSERT_EQ(0, system(("rm -rf '" + Project("") + "'").c_str()));
  ASSERT_TRUE(vrtest::MakeDirs(Project("src")));
  WriteTree(c.files);
  WriteTree(c.edit);
  WriteCaseProject();
  EXPECT_EQ(c.after, BuildAndRun());
  EXPECT_EQ(incremental, vrtest::ReadFile(Project("Makefile")));
}

INSTANTIATE_TEST_SUITE_P(Cases, PrerequisitesTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values("gfortran", "flang-new-19")),
                         [](const ::testing::TestParamInfo<CaseWithCompiler> &row) {
                           std::string compiler = std::get<1>(row.param);
                           for (char &c : compiler)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return std::string(std::get<0>(row.param).name) + "_" + compiler;
                         });

class CompilerSettingsTest : public vrtest::ProjectDirTest {};

// A settings file that names only some keys keeps the compilers of the
// others; one that empties the Fortran compiler is reported before anything
// runs.
TEST_F(CompilerSettingsTest, SettingsKeepTheCompilersTheyDoNotName) {
  Source("src/main.f90", "program main\n  print '(a)', 'ok'\nend program main\n");
  ProjectShape shape;
  shape.files = {"src/main.f90"};
  WriteProject(shape);
  ASSERT_TRUE(vrtest::MakeDirs(root_ + "/home/.vendrel"));
  const std::string settings = root_ + "/home/.vendrel/Compiler.3.json";
  ASSERT_TRUE(vrtest::WriteFile(settings, "{\"Fortran Project Only Include Dependencies\": 0}"));
  RunResult build = Toolkit("build");
  EXPECT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_EQ("ok\n", RunIn({Project("t")}).out);

  ASSERT_TRUE(vrtest::WriteFile(settings, "{\"Fortran Location\": \"\"}"));
  const std::string message = "ERROR: No Fortran compiler is set (settings file " + settings + ")\n";
  build = Toolkit("build");
  EXPECT_EQ(97, build.exit_code);
  EXPECT_EQ(0u, build.out.find("Generating makefile for p.prj\n" + message)) << build.out;
  EXPECT_EQ(std::string::npos, build.out.find("Compiling")) << build.out;
  RunResult makefile = Toolkit("makefile");
  EXPECT_EQ(0, makefile.exit_code);
  EXPECT_NE(std::string::npos, makefile.out.find(message)) << makefile.out;
}

TEST_F(CompilerSettingsTest, ALibraryWithoutSourcesSaysSo) {
  Source("src/notes.txt", "nothing to build\n");
  ProjectShape shape;
  shape.files = {"src/notes.txt"};
  shape.type = 2;
  shape.target = "libt.a";
  WriteProject(shape);
  RunResult build = Toolkit("build");
  EXPECT_NE(std::string::npos,
            build.out.find("ERROR: p.prj: the project has no enabled sources to archive\n"
                           "ERROR: Creating the makefile failed (-3)\n"))
      << build.out;
}

}  // namespace
