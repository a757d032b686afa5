// Per-file rule groups written from the real index.

#include "makefile/rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "index/index_files.h"
#include "support/makefile_env.h"
#include "support/makefile_fixture.h"
#include "util/files.h"

namespace {

// Dependencies forwards to the fixture's Rules, which returns the written rule text and, when
// given a pointer, stores how many files it accepted; a null pointer is for tests that check only
// the text.
class RulesTest : public vrtest::MakefileTest {
 protected:
  std::string Dependencies(int *accepted = nullptr) { return Rules(accepted); }
};

TEST_F(RulesTest, FortranGroupsListUsedModulesIncludesAndProvidedModules) {
  AddSource("src/defs.inc");
  int32_t main = AddSource("src/main.f90");
  int32_t shapes = AddSource("src/shapes.f90");
  Requires(main, "shapes");
  Includes(main, "defs.inc");
  Provides(shapes, "shapes");
  Provides(shapes, "shapes:circle");

  // Starting from 0 means the check below sees a count only if Dependencies stored one.
  int accepted = 0;
  std::string text = Dependencies(&accepted);
  EXPECT_EQ(2, accepted);  // the include file gets no rule and is not counted
  EXPECT_EQ(
      "\"build/main.o\": \"src/main.f90\" \"modules/shapes.mod\" \"src/defs.inc\"\n"
      "\t@echo Compiling src/main.f90\n"
      "\t@$(FC) -c -o \"build/main.o\" $(FFLAGS) \"src/main.f90\"\n"
      "\n"
      "\"build/shapes.o\": \"src/shapes.f90\"\n"
      "\t@echo Compiling src/shapes.f90\n"
      "\t@$(FC) -c -o \"build/shapes.o\" $(FFLAGS) \"src/shapes.f90\"\n"
      "\"modules/shapes.mod\" \"modules/shapes@circle.smod\" : \"build/shapes.o\" .EXISTSONLY\n"
      "\t@echo Compiling src/shapes.f90\n"
      "\t@$(FC) -c -o \"build/shapes.o\" $(FFLAGS) \"src/shapes.f90\"\n"
      "\n",
      text);
}

// solo.f90 both provides and uses module solo. The module's rule depends on build/solo.o, so
// listing modules/solo.mod as a prerequisite of that object would make a circular dependency; the
// expected text has no module among the object's prerequisites.
TEST_F(RulesTest, OwnModulesAreNoPrerequisites) {
  int32_t solo = AddSource("src/solo.f90");
  Provides(solo, "solo");
  Requires(solo, "solo");
  EXPECT_EQ(
      "\"build/solo.o\": \"src/solo.f90\"\n"
      "\t@echo Compiling src/solo.f90\n"
      "\t@$(FC) -c -o \"build/solo.o\" $(FFLAGS) \"src/solo.f90\"\n"
      "\"modules/solo.mod\" : \"build/solo.o\" .EXISTSONLY\n"
      "\t@echo Compiling src/solo.f90\n"
      "\t@$(FC) -c -o \"build/solo.o\" $(FFLAGS) \"src/solo.f90\"\n"
      "\n",
      Dependencies());
}

// With simple_progress at 0, the "@echo Compiling" lines disappear and the commands lose their '@'
// prefix. The C rule starts with its own newline, so a blank line separates it from the Fortran
// group, which already ends in one.
TEST_F(RulesTest, WithoutSimpleProgressCommandsAreShown) {
  options_.simple_progress = 0;
  int32_t lib = AddSource("src/lib.f90");
  Provides(lib, "lib");
  int32_t c = AddSource("src/util.c");
  std::string text = Dependencies();
  EXPECT_EQ(
      "\"build/lib.o\": \"src/lib.f90\"\n\t$(FC) -c -o \"build/lib.o\" $(FFLAGS) \"src/lib.f90\"\n"
      "\"modules/lib.mod\" : \"build/lib.o\" .EXISTSONLY\n\t$(FC) -c -o \"build/lib.o\" $(FFLAGS) "
      "\"src/lib.f90\"\n\n"
      "\n\"build/util.o\": \"src/util.c\"\n\t$(CC) -c -o \"build/util.o\" $(CFLAGS) \"src/util.c\"\n\n",
      text);
  (void)c;
}

// The C source gets a rule using $(CC) and $(CFLAGS). The header produces no text and is not
// counted, so accepted is 1.
TEST_F(RulesTest, CSourcesGetACompileRuleAndHeadersNothing) {
  AddSource("src/util.c");
  AddSource("src/util.h");
  int accepted = 0;
  EXPECT_EQ(
      "\n\"build/util.o\": \"src/util.c\"\n\t@echo Compiling src/util.c\n\t@$(CC) -c -o "
      "\"build/util.o\" $(CFLAGS) \"src/util.c\"\n\n",
      Dependencies(&accepted));
  EXPECT_EQ(1, accepted);
}

// Which files count as accepted, and which of them get text.
TEST_F(RulesTest, AcceptedFiles) {
  // enabled goes to AddSource. accepted is the expected count, and text says whether any rule text
  // is expected. .rc is counted without text, .inc, .h, .o, .a and .txt are neither counted nor
  // written, a disabled file of any kind counts 0, and "a.fortran" is treated as a compiled
  // source.
  struct Case {
    const char *name;
    bool enabled;
    int accepted;
    bool text;
  } cases[] = {
      {"a.f90", true, 1, true},   {"a.F", true, 1, true},     {"a.f90", false, 0, false},
      {"a.c", false, 0, false},   {"a.rc", true, 1, false},   {"a.inc", true, 0, false},
      {"a.h", true, 0, false},    {"a.o", true, 0, false},    {"a.a", true, 0, false},
      {"a.txt", true, 0, false},  {"a.fortran", true, 1, true},
  };
  // Each case resets the index and inserts the project again, so the file under test is the only
  // one and counts from earlier cases cannot add up.
  for (const Case &c : cases) {
    vrtest::ResetIndex();
    project_.project_id = IndexingInsertProject("demo", project_.filename);
    AddSource(std::string("src/") + c.name, c.enabled);
    // Starting at -1 makes a call that never stores the count fail even in the cases that expect
    // 0.
    int accepted = -1;
    std::string text = Dependencies(&accepted);  // the only file
    EXPECT_EQ(c.accepted, accepted) << c.name;
    EXPECT_EQ(c.text, !text.empty()) << c.name << ": " << text;
  }
}

// A resource file is accepted but contributes no rule, so a project of nothing else yields empty
// text with a count of 1.
TEST_F(RulesTest, ProjectWithOnlyResourcesCountsButWritesNothing) {
  AddSource("res/app.rc");
  int accepted = 0;
  EXPECT_EQ("", Dependencies(&accepted));
  EXPECT_EQ(1, accepted);
}

// The disabled old.f90 provides a module that main.f90 uses. Searching for "old.o" anywhere covers
// both the disabled file's compile rule and any module rule depending on its object.
TEST_F(RulesTest, DisabledFilesGetNoRulesEvenWhenTheirModulesAreUsed) {
  int32_t main = AddSource("src/main.f90");
  int32_t old = AddSource("src/old.f90", false);
  Provides(old, "old");
  Requires(main, "old");
  std::string text = Dependencies();
  EXPECT_EQ(std::string::npos, text.find("old.o")) << text;
}

// Extensions the compiler does not take are compiled from a temporary copy
// with a standard extension; the module rule compiles the source itself.
TEST_F(RulesTest, UnacceptedExtensionsCompileThroughATemporaryCopy) {
  // TMPDIR points at a fresh directory, so the temporary copy's name can be located in the text by
  // its directory prefix.
  vrtest::TempDir temporaries;
  vrtest::ScopedEnv tmpdir("TMPDIR", temporaries.path().c_str());
  // Each case gives the source, the extension its copy must get, and the progress setting. .ftn
  // and .f77 are copied to .f, and .ftn90 to .f90. Only the object rule goes through the copy; the
  // module rule compiles the original file.
  struct Case {
    const char *source;
    const char *copy_extension;
    int progress;
    const char *expected;  // <copy> stands for the temporary copy's name
  } cases[] = {
      {"src/legacy.ftn", "f", 1,
       "\"build/legacy.o\": \"src/legacy.ftn\"\n"
       "\t@echo Compiling src/legacy.ftn\n"
       "\t@cp \"src/legacy.ftn\" \"<copy>\"\n"
       "\t@$(FC) -c -o \"build/legacy.o\" $(FFLAGS) \"<copy>\"\n"
       "\t@$(RM) \"<copy>\"\n"
       "\"modules/legacy.mod\" : \"build/legacy.o\" .EXISTSONLY\n"
       "\t@echo Compiling src/legacy.ftn\n"
       "\t@$(FC) -c -o \"build/legacy.o\" $(FFLAGS) \"src/legacy.ftn\"\n"
       "\n"},
      {"src/legacy.ftn", "f", 0,
       "\"build/legacy.o\": \"src/legacy.ftn\"\n"
       "\tcp \"src/legacy.ftn\" \"<copy>\"\n"
       "\t$(FC) -c -o \"build/legacy.o\" $(FFLAGS) \"<copy>\"\n"
       "\t$(RM) \"<copy>\"\n"
       "\"modules/legacy.mod\" : \"build/legacy.o\" .EXISTSONLY\n"
       "\t$(FC) -c -o \"build/legacy.o\" $(FFLAGS) \"src/legacy.ftn\"\n"
       "\n"},
      {"src/old.f77", "f", 1,
       "\"build/old.o\": \"src/old.f77\"\n"
       "\t@echo Compiling src/old.f77\n"
       "\t@cp \"src/old.f77\" \"<copy>\"\n"
       "\t@$(FC) -c -o \"build/old.o\" $(FFLAGS) \"<copy>\"\n"
       "\t@$(RM) \"<copy>\"\n"
       "\"modules/legacy.mod\" : \"build/old.o\" .EXISTSONLY\n"
       "\t@echo Compiling src/old.f77\n"
       "\t@$(FC) -c -o \"build/old.o\" $(FFLAGS) \"src/old.f77\"\n"
       "\n"},
      {"src/old.f77", "f", 0,
       "\"build/old.o\": \"src/old.f77\"\n"
       "\tcp \"src/old.f77\" \"<copy>\"\n"
       "\t$(FC) -c -o \"build/old.o\" $(FFLAGS) \"<copy>\"\n"
       "\t$(RM) \"<copy>\"\n"
       "\"modules/legacy.mod\" : \"build/old.o\" .EXISTSONLY\n"
       "\t$(FC) -c -o \"build/old.o\" $(FFLAGS) \"src/old.f77\"\n"
       "\n"},
      {"src/main.ftn90", "f90", 1,
       "\"build/main.o\": \"src/main.ftn90\"\n"
       "\t@echo Compiling src/main.ftn90\n"
       "\t@cp \"src/main.ftn90\" \"<copy>\"\n"
       "\t@$(FC) -c -o \"build/main.o\" $(FFLAGS) \"<copy>\"\n"
       "\t@$(RM) \"<copy>\"\n"
       "\"modules/legacy.mod\" : \"build/main.o\" .EXISTSONLY\n"
       "\t@echo Compiling src/main.ftn90\n"
       "\t@$(FC) -c -o \"build/main.o\" $(FFLAGS) \"src/main.ftn90\"\n"
       "\n"},
      {"src/main.ftn90", "f90", 0,
       "\"build/main.o\": \"src/main.ftn90\"\n"
       "\tcp \"src/main.ftn90\" \"<copy>\"\n"
       "\t$(FC) -c -o \"build/main.o\" $(FFLAGS) \"<copy>\"\n"
       "\t$(RM) \"<copy>\"\n"
       "\"modules/legacy.mod\" : \"build/main.o\" .EXISTSONLY\n"
       "\t$(FC) -c -o \"build/main.o\" $(FFLAGS) \"src/main.ftn90\"\n"
       "\n"},
  };
  for (const Case &c : cases) {
    // The progress option is set before the reset so it applies to this case's generation.
    options_.simple_progress = c.progress;
    vrtest::ResetIndex();
    project_.project_id = IndexingInsertProject("demo", project_.filename);
    int32_t file = AddSource(c.source);
    Provides(file, "legacy");
    std::string text = Dependencies();  // the only file
    // The copy's name: under TMPDIR, prefix VR_, the standard extension.
    const std::string prefix = temporaries.path() + "/VR_";
    const size_t start = text.find(prefix);
    ASSERT_NE(std::string::npos, start) << text;
    const std::string copy = text.substr(start, text.find('"', start) - start);
    // The tail of length strlen + 1 is compared with the dot and extension; for "f" the last two
    // characters must be ".f".
    EXPECT_EQ(std::string(".") + c.copy_extension,
              copy.substr(copy.size() - strlen(c.copy_extension) - 1));
    // Generating the rules must not leave the copy on disk; cp in the recipe creates it and $(RM)
    // removes it.
    EXPECT_FALSE(vrtest::PathExists(copy)) << "the copy exists only while the command runs";
    // Each occurrence of the copy's name becomes "<copy>" so the expected strings stay fixed. The
    // search resumes at the replaced spot, where "<copy>" cannot match the path again.
    for (size_t at = text.find(copy); at != std::string::npos; at = text.find(copy, at))
      text.replace(at, copy.size(), "<copy>");
    EXPECT_EQ(c.expected, text) << c.source;
  }
}

TEST_F(RulesTest, PlottingLibraryRuleComesFirstAndUsersDependOnIt) {
  int32_t plot = AddSource("src/plot.f90");
  AddSource("src/other.f90");
  Requires(plot, "morvel");
  // The returned string is copied and then freed here; a null result stops the test before the
  // path is used.
  char *support_directory = GetApplicationSupportDirectory();
  ASSERT_NE(nullptr, support_directory);
  const std::string support = support_directory;
  free(support_directory);

  std::string text = Dependencies();
  const std::string morvel = "MORVEL_MODFLAG=-J" + Path("modules") + " \n\"modules/morvel.mod\": \"" +
                             support + "/morvel/morvel.f90\"\n\t$(FC) -fsyntax-only $(MORVEL_MODFLAG) \"" +
                             support + "/morvel/morvel.f90\"\n\n";
  ASSERT_EQ(morvel, text.substr(0, morvel.size())) << text;
  EXPECT_NE(std::string::npos, text.find("\"build/plot.o\": \"src/plot.f90\" \"modules/morvel.mod\"\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("\"build/other.o\": \"src/other.f90\"\n")) << text;
  // The first and last positions of the assignment coincide only when it appears exactly once.
  EXPECT_EQ(text.find("MORVEL_MODFLAG="), text.rfind("MORVEL_MODFLAG=")) << "written once";
}

// Sub-project file template; its three placeholders are filled in by Subproject.
const char kSubproject[] = R"({
  "Root": {"Folders": [{"Name": "-Sources", "Files": [{"filename": "poly.f90", "enabled": 1}]}]},
  "Options": {"Revision": 2, "Type": 2, "Target": "%TARGET%",
    "Build Options": {"Makefile": "%MAKEFILE%", "Auto Makefile": "true", "Auto Management": "%AUTO%"}}
})";

// Each placeholder is replaced once, and the counts 8, 10 and 6 are the lengths of "%TARGET%",
// "%MAKEFILE%" and "%AUTO%".
std::string Subproject(const std::string &target, const std::string &makefile, const std::string &automatic) {
  std::string text = kSubproject;
  text.replace(text.find("%TARGET%"), 8, target);
  text.replace(text.find("%MAKEFILE%"), 10, makefile);
  text.replace(text.find("%AUTO%"), 6, automatic);
  return text;
}

// A sub-project's makefile is regenerated from its project file and its
// target is built by the toolkit every time; no progress echo, no '@'.
TEST_F(RulesTest, SubprojectRules) {
  // Targets are taken relative to the sub-project's folder: libmath.a becomes lib/libmath.a, an
  // absolute target stays as it is, and ../out/math resolves to out/math. With automatic
  // management on, the makefile is named after the project file's stem: math.prj gives
  // lib/Makefile.math. With it off, the configured name is used.
  struct Case {
    std::string target, makefile, automatic;
    std::string expected_makefile, expected_target;
  } cases[] = {
      // Under automatic management the sub-project writes Makefile.<stem>.
      {"libmath.a", "Makefile", "true", "lib/Makefile.math", "lib/libmath.a"},
      {"libmath.a", "GNUmakefile", "false", "lib/GNUmakefile", "lib/libmath.a"},
      {"/opt/libmath.a", "Makefile", "false", "lib/Makefile", "/opt/libmath.a"},
      {"../out/math", "Makefile", "false", "lib/Makefile", "out/math"},
  };
  for (const Case &c : cases) {
    vrtest::ResetIndex();
    project_.project_id = IndexingInsertProject("demo", project_.filename);
    tmp_.Write("lib/math.prj", Subproject(c.target, c.makefile, c.automatic));
    vrtest::MakeDirs(Path("out"));
    // out/math is created so that the ../out/math target exists and is resolved.
    vrtest::WriteFile(Path("out/math"), "");  // an existing target is resolved
    AddSource("lib/math.prj");
    int accepted = 0;
    std::string text = Dependencies(&accepted);
    EXPECT_EQ(1, accepted);
    const std::string makefile = Path(c.expected_makefile);
    // Absolute expected targets are compared as they are, and relative ones through Path.
    const std::string target = c.expected_target[0] == '/' ? c.expected_target : Path(c.expected_target);
    // Two rules are expected. The sub-project's makefile is regenerated from its project file with
    // $(PRJTK) makefile "$<". The target depends on that makefile with .ALWAYS, so $(PRJTK) build
    // runs on every make.
    EXPECT_EQ("\"" + makefile + "\": \"" + Path("lib/math.prj") + "\"\n\t$(PRJTK) makefile \"$<\"\n\"" +
                  target + "\": \"" + makefile + "\" .ALWAYS\n\t$(PRJTK) build \"" + Path("lib/math.prj") +
                  "\"\n",
              text)
        << c.target;
  }
}

// A project file that does not parse is still counted as accepted but produces no rules.
TEST_F(RulesTest, UnreadableSubprojectIsAcceptedWithoutRules) {
  tmp_.Write("lib/broken.prj", "{ not json");
  AddSource("lib/broken.prj");
  int accepted = 0;
  EXPECT_EQ("", Dependencies(&accepted));
  EXPECT_EQ(1, accepted);
}

}  // namespace
