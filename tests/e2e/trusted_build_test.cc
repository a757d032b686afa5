// Builds after the first one, through the real vrprjtk, wmake and gfortran:
// whatever was edited, renamed or removed, a build that says success leaves
// the program a clean build would, and the next build compiles nothing; a
// project the make tool cannot build right is refused with a clear message.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ProjectShape;
using vrtest::ReadFile;
using vrtest::RunResult;

size_t Lines(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

class TrustedBuildTest : public vrtest::ProjectDirTest {
 protected:
  RunResult Build() const { return Toolkit("build"); }

  // Builds, expecting success, and runs the program.
  std::string BuildAndRun() const {
    RunResult build = Build();
    EXPECT_EQ(0, build.exit_code) << build.out << build.err;
    RunResult program = RunIn({Project("t")});
    EXPECT_EQ(0, program.exit_code) << program.err;
    return program.out;
  }

  void ExpectNothingToCompile() const {
    RunResult again = Build();
    EXPECT_EQ(0, again.exit_code) << again.out << again.err;
    EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;
  }
};

// A submodule reads its parent's .smod file, which changes with anything
// the parent's separate module procedures see, here a constant of a module
// the parent uses.
TEST_F(TrustedBuildTest, SubmoduleFollowsItsParentsInterface) {
  Source("src/q.f90", "module q\n  integer, parameter :: qk = 1\nend module q\n");
  Source("src/p.f90",
         "module p\n  use q\n  private\n  public :: f\n  interface\n"
         "    module function f() result(r)\n      integer :: r\n    end function f\n"
         "  end interface\nend module p\n");
  Source("src/s.f90",
         "submodule (p) s\ncontains\n  module procedure f\n    r = qk\n  end procedure f\n"
         "end submodule s\n");
  Source("src/main.f90", "program main\n  use p\n  print '(i0)', f()\nend program main\n");
  ProjectShape shape;
  shape.files = {"src/q.f90", "src/p.f90", "src/s.f90", "src/main.f90"};
  WriteProject(shape);
  EXPECT_EQ("1\n", BuildAndRun());

  Source("src/q.f90", "module q\n  integer, parameter :: qk = 2\nend module q\n");
  EXPECT_EQ("2\n", BuildAndRun());
  ExpectNothingToCompile();

  // A lost .smod is made again, not reported on every later build.
  std::filesystem::remove(Project("modules/p.smod"));
  EXPECT_EQ("2\n", BuildAndRun());
  EXPECT_TRUE(vrtest::PathExists(Project("modules/p.smod")));
  ExpectNothingToCompile();
}

// A module renamed while a user still names the old one: the old module
// file is gone, so the user fails to compile instead of building against
// the stale interface.
TEST_F(TrustedBuildTest, RenamedModuleLeavesNoModuleFileBehind) {
  Source("src/ma.f90", "module ma\n  integer, parameter :: k = 1\nend module ma\n");
  Source("src/main.f90", "program main\n  use ma\n  print '(i0)', k\nend program main\n");
  ProjectShape shape;
  shape.files = {"src/ma.f90", "src/main.f90"};
  WriteProject(shape);
  EXPECT_EQ("1\n", BuildAndRun());

  Source("src/ma.f90", "module mc\n  integer, parameter :: k = 2\nend module mc\n");
  RunResult build = Build();
  EXPECT_EQ(97, build.exit_code) << build.out;
  EXPECT_NE(std::string::npos, (build.out + build.err).find("ma.mod")) << build.out << build.err;
  EXPECT_FALSE(vrtest::PathExists(Project("modules/ma.mod")));
  EXPECT_TRUE(vrtest::PathExists(Project("modules/mc.mod")));

  Source("src/main.f90", "program main\n  use mc\n  print '(i0)', k\nend program main\n");
  EXPECT_EQ("2\n", BuildAndRun());
  ExpectNothingToCompile();
}

// Sources that share a base name in different folders (and one that only
// shares it without regard to case) compile to objects of their own; the
// names do not depend on the order of the files in the project.
TEST_F(TrustedBuildTest, SourcesSharingABaseNameGetObjectsOfTheirOwn) {
  for (const char *folder : {"a", "b", "c"}) {
    const std::string name =
        std::string("src/") + folder + (std::string(folder) == "c" ? "/UTIL.f90" : "/util.f90");
    Source(name, std::string("module util_") + folder + "\ncontains\n  subroutine hello_" + folder +
                     "()\n    print '(a)', '" + folder + "'\n  end subroutine\nend module\n");
  }
  Source("src/util.c", "int c_util(void) { return 4; }\n");
  Source("src/main.f90",
         "program main\n  use iso_c_binding\n  use util_a\n  use util_b\n  use util_c\n"
         "  interface\n    integer(c_int) function c_util() bind(c)\n      import c_int\n"
         "    end function\n  end interface\n"
         "  call hello_a()\n  call hello_b()\n  call hello_c()\n  print '(i0)', c_util()\n"
         "end program main\n");
  ProjectShape shape;
  shape.files = {"src/a/util.f90", "src/b/util.f90", "src/c/UTIL.f90", "src/util.c", "src/main.f90"};
  WriteProject(shape);
  EXPECT_EQ("a\nb\nc\n4\n", BuildAndRun());
  ExpectNothingToCompile();
  const char *objects[] = {"build/src_a_util.o", "build/src_b_util.o", "build/src_c_UTIL.o",
                           "build/src_util.o"};
  for (const char *object : objects)
    EXPECT_NE(std::string::npos, ReadFile(Project("Makefile")).find(object)) << object;

  shape.files = {"src/main.f90", "src/util.c", "src/c/UTIL.f90", "src/b/util.f90", "src/a/util.f90"};
  WriteProject(shape);
  ASSERT_EQ(0, Toolkit("makefile").exit_code);
  for (const char *object : objects)
    EXPECT_NE(std::string::npos, ReadFile(Project("Makefile")).find(object)) << object;
}

// Relations the make tool would report in its own words, or not at all,
// are named before it runs; `build` refuses, `makefile` still writes.
TEST_F(TrustedBuildTest, DuplicateModulesAndCyclesAreNamedBeforeTheMakeToolRuns) {
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> sources;
    const char *message;
  } cases[] = {
      {"duplicate",
       {{"src/one.f90", "module ma\nend module ma\n"},
        {"src/two.f90", "module ma\nend module ma\n"},
        {"src/main.f90", "program main\n  use ma\nend program main\n"}},
       "ERROR: Module 'ma' is provided by both src/one.f90 and src/two.f90\n"},
      {"cycle",
       {{"src/a.f90", "module ma\n  use mb\nend module ma\n"},
        {"src/b.f90", "module mb\n  use mc\nend module mb\n"},
        {"src/c.f90", "module mc\n  use ma\nend module mc\n"},
        {"src/main.f90", "program main\n  use ma\nend program main\n"}},
       "ERROR: Module dependency cycle: src/a.f90 (mb) -> src/b.f90 (mc) -> src/c.f90 (ma) -> "
       "src/a.f90\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Project("src"));
    std::filesystem::remove(Project("Makefile"));
    ProjectShape shape;
    for (const auto &source : c.sources) {
      Source(source.first, source.second);
      shape.files.push_back(source.first);
    }
    WriteProject(shape);

    RunResult build = Build();
    EXPECT_EQ(97, build.exit_code);
    EXPECT_NE(std::string::npos, build.out.find(c.message)) << build.out;
    EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(build.out)) << build.out;
    EXPECT_NE(std::string::npos, build.out.find("ERROR: The project 'p.prj' failed to build"));

    RunResult makefile = Toolkit("makefile");
    EXPECT_EQ(0, makefile.exit_code);
    EXPECT_NE(std::string::npos, makefile.out.find(c.message)) << makefile.out;
    EXPECT_TRUE(vrtest::PathExists(Project("Makefile")));
  }
}

// The archive is made by one archiver command whatever the number of
// objects, and holds exactly the objects of the project's current sources.
TEST_F(TrustedBuildTest, StaticLibraryIsArchivedOnceWithExactlyTheCurrentObjects) {
  const std::string log = root_ + "/ar.log";
  ASSERT_TRUE(vrtest::WriteFile(root_ + "/logging-ar",
                                "#!/bin/sh\necho \"$@\" >> '" + log + "'\nexec ar \"$@\"\n"));
  std::filesystem::permissions(root_ + "/logging-ar", std::filesystem::perms::owner_all);
  ASSERT_TRUE(vrtest::MakeDirs(root_ + "/home/.vendrel"));
  ASSERT_TRUE(vrtest::WriteFile(root_ + "/home/.vendrel/Compiler.3.json",
                                "{\"Fortran Location\": \"gfortran\", \"C Location\": \"gcc\", "
                                "\"AR Location\": " + vrtest::JsonString(root_ + "/logging-ar") + "}"));
  ProjectShape shape;
  shape.type = 2;
  shape.target = "libmany.a";
  // Enough names for the object list file, which the archiver reads too.
  for (int i = 0; i < 200; i++) {
    const std::string name = "src/member_" + std::to_string(i) + ".f90";
    Source(name, "subroutine member_" + std::to_string(i) + "()\nend subroutine\n");
    shape.files.push_back(name);
  }
  WriteProject(shape);
  RunResult build = Build();
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_EQ(1u, Lines(ReadFile(log))) << ReadFile(log);
  RunResult members = RunIn({"ar", "t", Project("libmany.a")});
  EXPECT_EQ(200u, Lines(members.out));

  // A source removed from the project leaves the archive with it.
  shape.files.erase(shape.files.begin() + 7);
  WriteProject(shape);
  ASSERT_EQ(0, Build().exit_code);
  members = RunIn({"ar", "t", Project("libmany.a")});
  EXPECT_EQ(199u, Lines(members.out));
  EXPECT_EQ(std::string::npos, members.out.find("member_7.o"));
  EXPECT_EQ(2u, Lines(ReadFile(log))) << ReadFile(log);
}

// A header that a .F90 source pulls in with #include from a relative
// include directory is a prerequisite of its object whatever directory the
// toolkit is started in (an IDE, or a parent project's makefile building
// this one as a sub-project, starts it elsewhere).
TEST_F(TrustedBuildTest, IncludedHeaderIsFollowedFromAnyStartingDirectory) {
  Source("src/a.F90", "program a\n#include \"y.inc\"\n  print '(i0)', j\nend program a\n");
  Source("inc/y.inc", "integer, parameter :: j = 10\n");
  ProjectShape shape;
  shape.files = {"src/a.F90", "inc/y.inc"};
  shape.include_directories = {"inc"};
  WriteProject(shape);
  const std::vector<std::string> env = vrtest::ToolEnvironment(Path("home"), Path("tmp"));
  auto build_elsewhere = [&] {
    return vrtest::Run({vrtest::VrprjtkPath(), "build", Project("p.prj")}, root_, env);
  };
  ASSERT_EQ(0, build_elsewhere().exit_code);
  EXPECT_EQ("10\n", RunIn({Project("t")}).out);
  Source("inc/y.inc", "integer, parameter :: j = 20\n");
  RunResult rebuilt = build_elsewhere();
  ASSERT_EQ(0, rebuilt.exit_code) << rebuilt.out << rebuilt.err;
  EXPECT_EQ(std::vector<std::string>{"src/a.F90"}, vrtest::CompiledSources(rebuilt.out));
  EXPECT_EQ("20\n", RunIn({Project("t")}).out);
}

}  // namespace
