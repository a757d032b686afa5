// Sources the scan must read as the compiler reads them, through the real
// vrprjtk, wmake and gfortran: a -cpp in the Fortran flags (an #include, a
// USE inside an inactive #ifdef), INCLUDE with no blank before its name,
// OpenMP conditional compilation lines under -fopenmp, the source form
// -ffree-form and -ffixed-form give, and ';' or '!' inside a character
// literal. In each the first build succeeds (no false module cycle, every
// module compiled before its users); after an edit of a file only that
// case's reading finds, the build gives the program a clean build of a
// fresh copy gives, and the build after it compiles nothing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ProjectShape;
using vrtest::RunResult;

typedef std::vector<std::pair<std::string, std::string>> Files;

struct ScannerCase {
  const char *name;
  std::string fortran_flags;
  Files files;   // the tree before; every .f, .f90 and .F90 file is listed
  std::string before;  // what the program prints
  Files edit;    // files written after the first build
  std::string after;   // what it prints then
};

const char kMainK[] = "program main\n  use mb\n  print '(i0)', k\nend program main\n";

const ScannerCase kCases[] = {
    // ma's USE of mb is never compiled; raw, it made a cycle ma -> mb -> ma.
    // val.h is read only by the preprocessor.
    {"CppFlagSeesIncludesAndInactiveUses", "-cpp",
     {{"src/ma.f90", "module ma\n#ifdef NEVER\n  use mb\n#endif\n#include \"val.h\"\nend module ma\n"},
      {"src/val.h", "  integer, parameter :: v = 1\n"},
      {"src/mb.f90", "module mb\n  use ma\n  integer, parameter :: k = v + 1\nend module mb\n"},
      {"src/main.f90", kMainK}},
     "2\n", {{"src/val.h", "  integer, parameter :: v = 5\n"}}, "6\n"},
    {"IncludeWithoutABlank", "",
     {{"src/main.f", "      PROGRAM MAIN\n      INCLUDE'k.inc'\n      PRINT '(I0)', K\n"
                     "      CALL SHOW()\n      END PROGRAM MAIN\n"},
      {"src/k.inc", "      INTEGER, PARAMETER :: K = 1\n"},
      {"src/show.f90", "subroutine show()\n  include\"j.inc\"\n  print '(i0)', j\nend subroutine\n"},
      {"src/j.inc", "integer, parameter :: j = 10\n"}},
     "1\n10\n",
     {{"src/k.inc", "      INTEGER, PARAMETER :: K = 2\n"},
      {"src/j.inc", "integer, parameter :: j = 20\n"}},
     "2\n20\n"},
    // The providers sort after their users, so only the USEs in the
    // conditional lines order the compiles.
    {"OpenMPConditionalLines", "-fopenmp",
     {{"src/main.f90", "program main\n  !$ use zo\n  implicit none\n  integer :: k = 0\n"
                       "  !$ k = kz\n  print '(i0)', k\n  call show()\nend program main\n"},
      {"src/show.f", "      SUBROUTINE SHOW()\nC$    USE ZF\n      INTEGER :: J\n      J = 0\n"
                     "!$    J = JZ\n      PRINT '(I0)', J\n      END SUBROUTINE\n"},
      {"src/zo.f90", "module zo\n  integer, parameter :: kz = 1\nend module zo\n"},
      {"src/zf.f90", "module zf\n  integer, parameter :: jz = 10\nend module zf\n"}},
     "1\n10\n",
     {{"src/zo.f90", "module zo\n  integer, parameter :: kz = 2\nend module zo\n"},
      {"src/zf.f90", "module zf\n  integer, parameter :: jz = 20\nend module zf\n"}},
     "2\n20\n"},
    {"FreeFormFlagOnDotF", "-ffree-form",
     {{"src/main.f", "program main\n  use &\n    zb\n  print '(i0)', k\nend program main\n"},
      {"src/zb.f", "module zb\n  integer, parameter :: k = 1\nend module zb\n"}},
     "1\n", {{"src/zb.f", "module zb\n  integer, parameter :: k = 2\nend module zb\n"}}, "2\n"},
    {"FixedFormFlagOnDotF90", "-ffixed-form",
     {{"src/main.f90", "      PROGRAM MAIN\n      USE\n     &  ZB\n      PRINT '(I0)', K\n"
                       "      END PROGRAM MAIN\n"},
      {"src/zb.f90", "      MODULE ZB\n      INTEGER, PARAMETER :: K = 1\n      END MODULE ZB\n"}},
     "1\n",
     {{"src/zb.f90", "      MODULE ZB\n      INTEGER, PARAMETER :: K = 2\n      END MODULE ZB\n"}},
     "2\n"},
    // Read raw, ma's text "use mb" made a cycle ma -> mb -> ma.
    {"SemicolonAndBangInsideLiterals", "",
     {{"src/ma.f90", "module ma\n  integer, parameter :: v = 1\ncontains\n  subroutine hint()\n"
                     "    print '(a)', 'hint; use mb for more'\n"
                     "    print '(a)', \"it's ! ok\"; print '(a)', 'x''s; use mb'\n"
                     "  end subroutine\nend module ma\n"},
      {"src/mb.f90", "module mb\n  use ma\n  integer, parameter :: k = v + 1\nend module mb\n"},
      {"src/main.f90", "program main\n  use mb\n  call hint()\n  print '(i0)', k\nend program main\n"}},
     "hint; use mb for more\nit's ! ok\nx's; use mb\n2\n",
     {{"src/ma.f90", "module ma\n  integer, parameter :: v = 5\ncontains\n  subroutine hint()\n"
                     "    print '(a)', 'hint; use mb for more'\n"
                     "    print '(a)', \"it's ! ok\"; print '(a)', 'x''s; use mb'\n"
                     "  end subroutine\nend module ma\n"}},
     "hint; use mb for more\nit's ! ok\nx's; use mb\n6\n"},
};

// Names a row in the test's output.
void PrintTo(const ScannerCase &c, std::ostream *os) { *os << c.name; }

class ScannerCasesTest : public vrtest::ProjectDirTest,
                         public ::testing::WithParamInterface<ScannerCase> {
 protected:
  void WriteTree(const Files &files) const {
    for (const auto &file : files) Source(file.first, file.second);
  }
  void WriteCaseProject() const {
    ProjectShape shape;
    for (const auto &file : GetParam().files) {
      const std::string &name = file.first;
      const std::string extension = name.substr(name.rfind('.') + 1);
      if (extension == "f" || extension == "f90" || extension == "F90") shape.files.push_back(name);
    }
    shape.fortran_flags = GetParam().fortran_flags;
    WriteProject(shape);
  }
  std::string BuildAndRun() const {
    RunResult build = Toolkit("build");
    EXPECT_EQ(0, build.exit_code) << build.out << build.err;
    EXPECT_EQ(std::string::npos, build.out.find("Module dependency cycle")) << build.out;
    RunResult program = RunIn({Project("t")});
    EXPECT_EQ(0, program.exit_code) << program.err;
    return program.out;
  }
};

TEST_P(ScannerCasesTest, BuildsAndRebuildsAsACleanBuildWould) {
  const ScannerCase &c = GetParam();
  WriteTree(c.files);
  WriteCaseProject();
  EXPECT_EQ(c.before, BuildAndRun());
  WriteTree(c.edit);
  EXPECT_EQ(c.after, BuildAndRun());
  RunResult again = Toolkit("build");
  EXPECT_EQ(0, again.exit_code) << again.out << again.err;
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;

  // A clean build of a fresh copy of the edited tree prints the same and
  // writes the same makefile.
  const std::string incremental = vrtest::ReadFile(Project("Makefile"));
  ASSERT_EQ(0, system(("rm -rf '" + Project("") + "'").c_str()));
  ASSERT_TRUE(vrtest::MakeDirs(Project("src")));
  WriteTree(c.files);
  WriteTree(c.edit);
  WriteCaseProject();
  EXPECT_EQ(c.after, BuildAndRun());
  EXPECT_EQ(incremental, vrtest::ReadFile(Project("Makefile")));
}

class ScanFlagChangeTest : public vrtest::ProjectDirTest {};

// Flags changed between builds change what the scan finds: switched on
// later, -fopenmp makes main use zo, so the next edit of zo compiles main
// again; switched off, main prints 0 again. (That the scan record does not
// answer for a source read with other flags is checked in
// scan_record_test.cc, where sources are old enough to be recorded.)
TEST_F(ScanFlagChangeTest, SwitchingOpenMPOnScansTheSourceAgain) {
  Source("src/main.f90", "program main\n  !$ use zo\n  implicit none\n  integer :: k = 0\n"
                         "  !$ k = kz\n  print '(i0)', k\nend program main\n");
  auto provider = [&](int k) {
    Source("src/zo.f90", "module zo\n  integer, parameter :: kz = " + std::to_string(k) +
                             "\nend module zo\n");
  };
  provider(1);
  ProjectShape shape;
  shape.files = {"src/main.f90", "src/zo.f90"};
  const char *const steps[] = {"", "-fopenmp", "edit", ""};
  const char *const printed[] = {"0\n", "1\n", "2\n", "0\n"};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(std::string("step ") + std::to_string(i) + ": " + steps[i]);
    if (std::string(steps[i]) == "edit") {
      provider(2);
    } else {
      shape.fortran_flags = steps[i];
      WriteProject(shape);
    }
    RunResult build = Toolkit("build");
    ASSERT_EQ(0, build.exit_code) << build.out << build.err;
    EXPECT_EQ(printed[i], RunIn({Project("t")}).out) << build.out;
  }
  RunResult again = Toolkit("build");
  EXPECT_EQ(0, again.exit_code) << again.out << again.err;
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScannerCasesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScannerCase> &row) {
                           return std::string(row.param.name);
                         });

}  // namespace
