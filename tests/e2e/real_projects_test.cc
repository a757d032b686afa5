// End-to-end builds of small projects shaped like real codebases, with the
// real vrprjtk, wmake and gfortran: a chain of nested submodules, sources
// that #include files, and a program using the modules of its own library
// sub-project.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/schema_check.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::PathExists;
using vrtest::ReadFile;
using vrtest::RunResult;

// A project file: `files` are "name" (listed only) or "name|1" (enabled).
std::string ProjectText(const std::string &target, int type, const std::vector<std::string> &files,
                        const std::string &include_directories, const std::string &fortran_flags) {
  // `listed` gathers the JSON objects for the Files array. The ",\n" separator goes only between
  // entries, so an empty `files` gives an empty array.
  std::string listed;
  for (const std::string &file : files) {
    // For a plain "name", `bar` is npos, so substr(0, npos) keeps the whole name and no "enabled"
    // key is written. For "src/main.f90|1" it gives "src/main.f90" plus "enabled": 1. Only the
    // presence of '|' matters; anything after it is ignored.
    size_t bar = file.find('|');
    listed += std::string(listed.empty() ? "" : ",\n") + "{ \"filename\": \"" + file.substr(0, bar) +
              "\"" + (bar == std::string::npos ? "" : ", \"enabled\": 1") + " }";
  }
  // The arguments are pasted in without escaping, so they must already be valid inside JSON.
  // `include_directories` becomes the raw members of an array, e.g. "\"Default Include
  // Directory\", \"lib/modules\"". The tests pass type 0 for their programs and 2 for the liblib.a
  // sub-project.
  const std::string text = "{\n \"Name\": \"" + target + "\",\n \"Root\": { \"Folders\": [ { \"Name\": \"-Sources\", "
         "\"Files\": [\n" + listed + "\n] } ] },\n"
         " \"Options\": {\n  \"Revision\": 2, \"Type\": " + std::to_string(type) +
         ", \"Architecture\": 0, \"Windows GUI\": \"false\", \"Target\": \"" + target + "\",\n"
         "  \"File Options\": { \"Build Directory\": \"build\", \"Module Directory\": \"modules\",\n"
         "    \"Library Directories\": [\"Default Library Directory\"], \"Include Directories\": [" +
         include_directories + "] },\n"
         "  \"Compiler Options\": { \"Fortran Flags\": \"" + fortran_flags +
         "\", \"C Flags\": \"\", \"Link Flags\": \"\" },\n"
         "  \"Build Options\": { \"Makefile\": \"Makefile\", \"Auto Makefile\": \"true\", "
         "\"Auto Management\": \"true\" }\n }\n}\n";
  // The text is checked against the project schema before any tool sees it. EXPECT rather than
  // ASSERT still lets the text be returned to the caller.
  EXPECT_EQ(std::vector<std::string>{}, vrtest::SchemaErrors(vrtest::ProjectSchema(), text));
  return text;
}

// Each test gets the tool tree from ToolTreeTest plus an empty project root "p" under its
// temporary directory. Every relative path below is taken from that root.
class RealProjectsTest : public vrtest::ToolTreeTest {
 protected:
  void SetUp() override {
    ToolTreeTest::SetUp();
    // Returning after a fatal failure in the base setup keeps MakeDirs from running on a tree that
    // was never prepared.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(vrtest::MakeDirs(tmp_.Path("p")));
  }

  std::string Project(const std::string &relative) const { return tmp_.Path("p/" + relative); }

  void Write(const std::string &relative, const std::string &text) const {
    // Parent directories are made first, so nested paths like "lib/src/polymod.f90" can be written
    // in one call. A failed ASSERT here only leaves this helper, not the calling test.
    ASSERT_TRUE(vrtest::MakeDirs(std::filesystem::path(Project(relative)).parent_path().string()));
    ASSERT_TRUE(vrtest::WriteFile(Project(relative), text)) << relative;
  }

  RunResult RunIn(const std::vector<std::string> &argv) const {
    // Commands run with the project root as working directory and the environment from
    // ToolEnvironment on the test's "home". Relative arguments such as "chain.prj" therefore
    // resolve inside the project.
    return vrtest::Run(argv, Project(""), vrtest::ToolEnvironment(tmp_.Path("home")));
  }

  RunResult Build(const std::string &project) const {
    return RunIn({vrtest::VrprjtkPath(), "build", project});
  }

  // Replaces the first occurrence of `from` in a file of the project.
  void Edit(const std::string &relative, const std::string &from, const std::string &to) const {
    // The replacement is asserted, so a test whose search text no longer matches fails here
    // instead of rebuilding an unchanged file.
    ASSERT_TRUE(vrtest::ReplaceInFile(Project(relative), from, to)) << relative << ": " << from;
  }
};

// The names are sorted so comparisons do not depend on directory order. A missing directory yields
// an empty list through the ignored error code instead of throwing.
std::vector<std::string> SubmoduleFiles(const std::string &directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(directory, ignored))
    if (entry.path().extension() == ".smod") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(RealProjectsTest, NestedSubmoduleChainBuildsRebuildsAndCleans) {
  // parent <- child1 <- grandchild <- ggc; the names sort against the order
  // of the chain, so only the dependencies put them right.
  Write("src/a_ggc.f90",
        "submodule (parent:grandchild) ggc\ncontains\n  module procedure hello\n"
        "    print '(a,i0)', ' value from the grandchild: ', gvalue\n  end procedure hello\n"
        "end submodule ggc\n");
  Write("src/b_grandchild.f90",
        "submodule (parent:child1) grandchild\n  integer, parameter :: gvalue = 1\n"
        "end submodule grandchild\n");
  Write("src/c_child1.f90", "submodule (parent) child1\nend submodule child1\n");
  Write("src/d_parent.f90",
        "module parent\n  interface\n    module subroutine hello()\n    end subroutine hello\n"
        "  end interface\nend module parent\n");
  Write("src/main.f90", "program main\n  use parent\n  call hello()\nend program main\n");
  Write("chain.prj", ProjectText("chain", 0,
                                 {"src/a_ggc.f90|1", "src/b_grandchild.f90|1", "src/c_child1.f90|1",
                                  "src/d_parent.f90|1", "src/main.f90|1"},
                                 "\"Default Include Directory\"", ""));

  RunResult build = Build("chain.prj");
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  // The expected list is in sorted order to match SubmoduleFiles. Every file is named after the
  // root module: parent.smod, then parent@<name> for each submodule, nested ones included.
  EXPECT_EQ((std::vector<std::string>{"parent.smod", "parent@child1.smod", "parent@ggc.smod",
                                      "parent@grandchild.smod"}),
            SubmoduleFiles(Project("modules")));
  RunResult run = RunIn({Project("chain")});
  EXPECT_NE(std::string::npos, run.out.find("value from the grandchild: 1")) << run.out;

  // A change that only the grandchild's descendants see.
  Edit("src/b_grandchild.f90", "gvalue = 1", "gvalue = 2");
  RunResult rebuild = Build("chain.prj");
  ASSERT_EQ(0, rebuild.exit_code) << rebuild.out << rebuild.err;
  std::vector<std::string> compiled = vrtest::CompiledSources(rebuild.out);
  // Only the presence of a_ggc.f90 is required; the rebuild may compile other sources as well.
  EXPECT_NE(compiled.end(), std::find(compiled.begin(), compiled.end(), "src/a_ggc.f90"))
      << rebuild.out;
  run = RunIn({Project("chain")});
  EXPECT_NE(std::string::npos, run.out.find("value from the grandchild: 2")) << run.out;
  // A build with no edits must compile nothing, showing that the rebuild left no stale dependency.
  RunResult settled = Build("chain.prj");
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(settled.out)) << settled.out;

  // Clean runs wmake directly on the generated Makefile.chain; every .smod must then be gone from
  // "modules".
  RunResult clean = RunIn({vrtest::WmakePath(), "-h", "-e", "-f", "Makefile.chain", "clean"});
  ASSERT_EQ(0, clean.exit_code) << clean.out << clean.err;
  EXPECT_EQ(std::vector<std::string>{}, SubmoduleFiles(Project("modules")));
}

TEST_F(RealProjectsTest, EditOfAPreprocessorIncludeRecompilesItsUser) {
  Write("src/prog.F90",
        "program prog\n  implicit none\n#include \"consts.inc\"\n"
        "  print '(a,i0)', ' n from the included file: ', n\nend program prog\n");
  Write("src/consts.inc", "  integer, parameter :: base = 1\n#include \"nested.inc\"\n");
  Write("src/nested.inc", "  integer, parameter :: n = base + 2\n");
  Write("src/other.f90", "subroutine other()\nend subroutine other\n");
  // The two .inc files are listed but not enabled, so they are never compiled on their own, yet an
  // edit to them must still reach their user.
  Write("inc.prj", ProjectText("inc", 0,
                               {"src/prog.F90|1", "src/consts.inc", "src/nested.inc",
                                "src/other.f90|1"},
                               "\"Default Include Directory\"", ""));
  RunResult build = Build("inc.prj");
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  // n = base + 2 = 1 + 2 = 3. After the edit below it becomes 1 + 41 = 42.
  EXPECT_NE(std::string::npos, RunIn({Project("inc")}).out.find("n from the included file: 3"));

  Edit("src/nested.inc", "base + 2", "base + 41");
  RunResult rebuild = Build("inc.prj");
  ASSERT_EQ(0, rebuild.exit_code) << rebuild.out << rebuild.err;
  // other.f90 includes nothing, so prog.F90 is the only source recompiled, even though the edit is
  // two #include levels deep.
  EXPECT_EQ(std::vector<std::string>{"src/prog.F90"}, vrtest::CompiledSources(rebuild.out)) << rebuild.out;
  RunResult run = RunIn({Project("inc")});
  EXPECT_NE(std::string::npos, run.out.find("n from the included file: 42")) << run.out;
  RunResult settled = Build("inc.prj");
  ASSERT_EQ(0, settled.exit_code) << settled.out << settled.err;
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(settled.out)) << settled.out;
}

TEST_F(RealProjectsTest, ProgramUsesTheModuleOfItsLibrarySubproject) {
  Write("lib/src/polymod.f90",
        "module polymod\n  implicit none\n  integer, parameter :: offset = 1\ncontains\n"
        "  integer function poly(x)\n    integer, intent(in) :: x\n    poly = x * x + offset\n"
        "  end function poly\nend module polymod\n");
  Write("lib/lib.prj", ProjectText("liblib.a", 2, {"src/polymod.f90|1"},
                                   "\"Default Include Directory\"", ""));
  Write("src/main.f90",
        "program main\n  use polymod, only: poly, offset\n"
        "  print '(a,i0,a,i0)', ' poly from the library: ', poly(4), ' offset ', offset\n"
        "end program main\n");
  // One program lists the library's module directory, which does not exist
  // yet; the other does not list it at all.
  for (const char *directories : {"\"Default Include Directory\", \"lib/modules\"",
                                  "\"Default Include Directory\""}) {
    SCOPED_TRACE(directories);
    std::filesystem::remove_all(Project("lib/modules"));
    std::filesystem::remove_all(Project("lib/build"));
    std::filesystem::remove_all(Project("build"));
    std::filesystem::remove(Project("lib/liblib.a"));
    Write("app.prj", ProjectText("app", 0, {"src/main.f90|1", "lib/lib.prj|1"}, directories, ""));
    RunResult build = Build("app.prj");
    ASSERT_EQ(0, build.exit_code) << build.out << build.err;
    RunResult run = RunIn({Project("app")});
    // poly(4) = 4 * 4 + offset = 16 + 1 = 17.
    EXPECT_NE(std::string::npos, run.out.find("poly from the library: 17 offset 1")) << run.out;
    std::string makefile = ReadFile(Project("Makefile.app"));
    // In both cases the makefile must name the library's module directory, and must do so without
    // a directory warning even though that directory did not exist when vrprjtk started.
    EXPECT_EQ(std::string::npos, makefile.find("warning - directory error")) << makefile;
    EXPECT_NE(std::string::npos, makefile.find("/lib/modules ")) << makefile;

    RunResult settled = Build("app.prj");
    ASSERT_EQ(0, settled.exit_code) << settled.out << settled.err;
    EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(settled.out)) << settled.out;

    // A change of the library's module reaches the program's object.
    Edit("lib/src/polymod.f90", "offset = 1", "offset = 2");
    RunResult rebuild = Build("app.prj");
    ASSERT_EQ(0, rebuild.exit_code) << rebuild.out << rebuild.err;
    run = RunIn({Project("app")});
    // With offset = 2, poly(4) = 16 + 2 = 18. This shows the program picked up the library's
    // changed module in the same build.
    EXPECT_NE(std::string::npos, run.out.find("poly from the library: 18 offset 2")) << run.out;
    // Restoring offset = 1 lets the next pass expect 17 again from the same sources.
    Edit("lib/src/polymod.f90", "offset = 2", "offset = 1");
  }
}

}  // namespace
