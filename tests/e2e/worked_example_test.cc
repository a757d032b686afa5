// The worked example of the makefile layout, produced by the real vrprjtk
// installed in a toolkit directory of its own (bin, include and lib side by
// side), run in the project directory without settings files.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/schema_check.h"
#include "support/test_support.h"
#include "support/worked_example.h"

namespace {

using vrtest::ReadFile;
using vrtest::RunResult;

// The @MAKEFILE@ and @AUTO@ placeholders are filled in by WriteProject. The backslashes in the
// file names are escaped path separators.
const char kProject[] = R"json({
  "Name": "demo (demo)",
  "Root": {
    "Folders": [
      {
        "Name": "-Sources",
        "Files": [
          { "filename": "src\\mathmod.f90", "enabled": 1 },
          { "filename": "src\\main.f90", "enabled": 1 }
        ]
      }
    ]
  },
  "Options": {
    "Revision": 2,
    "Type": 0,
    "Architecture": 0,
    "Windows GUI": "false",
    "Target": "demo",
    "File Options": {
      "Build Directory": "build",
      "Module Directory": "modules",
      "Library Directories": ["Default Library Directory"],
      "Include Directories": ["Default Include Directory"]
    },
    "Compiler Options": { "Fortran Flags": "", "C Flags": "", "Link Flags": "" },
    "Build Options": { "Makefile": "@MAKEFILE@", "Auto Makefile": "true", "Auto Management": "@AUTO@" }
  }
})json";

const char kMathmod[] =
    "module mathmod\n  implicit none\ncontains\n  pure function twice(x) result(y)\n"
    "    real, intent(in) :: x\n    real :: y\n    y = 2 * x\n  end function twice\nend module mathmod\n";
const char kMain[] = "program main\n  use mathmod\n  implicit none\n  print *, twice(2.0)\nend program main\n";




// Lays out a toolkit tree (vendrel/bin, include, lib), an empty home with no settings files and a
// demo project, all under one resolved temporary root.
class WorkedExampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char resolved[PATH_MAX];
    // The temporary path is resolved so that root_ matches the absolute paths written into the
    // makefile, which replace the documented ones before the comparison.
    ASSERT_NE(nullptr, realpath(tmp_.path().c_str(), resolved));
    root_ = resolved;
    // The toolkit finds its include and lib directories beside its own bin
    // directory, so it runs from a copy of the binary.
    ASSERT_TRUE(vrtest::MakeDirs(root_ + "/vendrel/bin"));
    ASSERT_TRUE(vrtest::MakeDirs(root_ + "/vendrel/include"));
    ASSERT_TRUE(vrtest::MakeDirs(root_ + "/vendrel/lib"));
    ASSERT_TRUE(vrtest::MakeDirs(root_ + "/home"));
    // copy_file fails if the target exists, which holds here because each test gets a fresh
    // temporary directory.
    std::filesystem::copy_file(vrtest::VrprjtkPath(), Toolkit());
    // The project's "Module Directory" is created before the toolkit runs.
    ASSERT_TRUE(vrtest::MakeDirs(Demo("modules")));
    tmp_.Write("demo/src/mathmod.f90", kMathmod);
    tmp_.Write("demo/src/main.f90", kMain);
  }

  void WriteProject(const std::string &makefile, const std::string &automatic) const {
    std::string text = kProject;
    vrtest::SubstituteAll(text, "@MAKEFILE@", makefile);
    vrtest::SubstituteAll(text, "@AUTO@", automatic);
    // EXPECT rather than ASSERT, so a schema mismatch is reported but the file is still written
    // and the test carries on.
    EXPECT_EQ(std::vector<std::string>{}, vrtest::SchemaErrors(vrtest::ProjectSchema(), text));
    tmp_.Write("demo/demo.prj", text);
  }

  std::string Toolkit() const { return root_ + "/vendrel/bin/vrprjtk"; }
  std::string Demo(const std::string &relative) const { return root_ + "/demo/" + relative; }

  RunResult Makefile() const {
    // HOME is the only environment variable given, and it points at the empty home, so no user
    // settings are read.
    return vrtest::Run({Toolkit(), "makefile", "demo.prj"}, root_ + "/demo", {"HOME=" + root_ + "/home"});
  }

  vrtest::TempDir tmp_;
  std::string root_;
};

TEST_F(WorkedExampleTest, MakefileMatchesTheDocumentedExample) {
  WriteProject("Makefile", "true");
  RunResult run = Makefile();
  ASSERT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("Generating makefile for demo.prj\n", run.out);

  std::string expected = vrtest::kWorkedExampleMakefile;
  // The documented example uses /opt/vendrel as the toolkit directory and /home/u/demo as the
  // project directory. Both are swapped for this test's real directories.
  vrtest::SubstituteAll(expected, "/opt/vendrel", root_ + "/vendrel");
  vrtest::SubstituteAll(expected, "/home/u/demo", root_ + "/demo");
  const std::string first = ReadFile(Demo("Makefile.demo"));
  EXPECT_EQ(expected, first);

  // An unchanged project gives the same bytes again.
  run = Makefile();
  ASSERT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ(first, ReadFile(Demo("Makefile.demo")));
}

TEST_F(WorkedExampleTest, AMakefileThatCannotBeWrittenCompletelyIsReported) {
  // Every write to /dev/full fails with ENOSPC, so the makefile can never be written completely.
  WriteProject("/dev/full", "false");
  RunResult run = Makefile();
  // A failed makefile write keeps exit code 0. The failure shows only in the message, which
  // includes code -5 and the system's error text.
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;  // makefile failures keep the exit code
  EXPECT_NE(std::string::npos,
            run.out.find("ERROR: Creating the makefile failed (-5): /dev/full: No space left on device\n"))
      << run.out;
}

}  // namespace
