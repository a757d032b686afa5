// Shared libraries through the real vrprjtk, wmake and gfortran: a library
// whose procedures keep state in a public module variable links (its code
// is position independent) and a program sees that state; a library that
// exports nothing links too and leaves no import library behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ProjectShape;
using vrtest::RunResult;

class SharedLibraryTest : public vrtest::ProjectDirTest {};

TEST_F(SharedLibraryTest, ModuleStateLinksAndIsShared) {
  Source("lib/counter.f90",
         "module counter\n  implicit none\n  integer :: count = 40\ncontains\n"
         "  subroutine bump()\n    count = count + 1\n  end subroutine bump\nend module counter\n");
  ProjectShape lib;
  lib.files = {"counter.f90"};
  lib.type = 1;
  lib.target = "libcounter.so";
  WriteProject(lib, "lib/lib.prj");
  Source("main.f90",
         "program main\n  use counter\n  call bump()\n  call bump()\n  print '(i0)', count\nend program main\n");
  ProjectShape app;
  app.files = {"main.f90", "lib/lib.prj"};
  app.target = "app";
  WriteProject(app, "app.prj");

  RunResult build = Toolkit("build", "app.prj");
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  RunResult run = vrtest::Run({Project("app")}, Project(""), {"LD_LIBRARY_PATH=" + Project("lib")});
  EXPECT_EQ(0, run.exit_code) << run.err;
  EXPECT_EQ("42\n", run.out);
  EXPECT_FALSE(vrtest::PathExists(Project("lib/libcounter.so.a")));
}

TEST_F(SharedLibraryTest, NothingExportedStillLinks) {
  Source("constants.f90", "module constants\n  integer, parameter :: answer = 42\nend module constants\n");
  ProjectShape lib;
  lib.files = {"constants.f90"};
  lib.type = 1;
  lib.target = "libconstants.so";
  WriteProject(lib, "p.prj");
  RunResult build = Toolkit("build");
  EXPECT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_TRUE(vrtest::PathExists(Project("libconstants.so")));
  EXPECT_FALSE(vrtest::PathExists(Project("libconstants.so.a")));
  RunResult again = Toolkit("build");
  EXPECT_EQ(0, again.exit_code) << again.out << again.err;
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;
}

}  // namespace
