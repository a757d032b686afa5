// What a person at a terminal meets, through the real vrprjtk, wmake and
// gfortran: warnings on project files that change nothing, the options and
// words of the command line with their exit codes, checks made before
// anything compiles, init, progress counts on a terminal and the directory
// lines of nested builds.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ReadFile;
using vrtest::RunResult;

// A program that prints its arguments and working directory and exits with
// the status its first argument names (0 without one).
const char kEcho[] =
    "program echo\n"
    "  character(len=256) :: word, here\n"
    "  integer :: i, status\n"
    "  call getcwd(here)\n"
    "  print '(a)', 'in ' // trim(here)\n"
    "  do i = 1, command_argument_count()\n"
    "    call get_command_argument(i, word)\n"
    "    print '(a)', '[' // trim(word) // ']'\n"
    "  end do\n"
    "  status = 0\n"
    "  if (command_argument_count() > 0) then\n"
    "    call get_command_argument(1, word)\n"
    "    read (word, *, iostat=i) status\n"
    "  end if\n"
    "  call exit(status)\n"
    "end program\n";

// A project file of the one source main.f90 with the options object `options`
// (JSON text, "" for none) and extra members `file_extra` in its file entry.
std::string Document(const std::string &options, const std::string &file_extra = "") {
  return "{\"Name\": \"p\", \"Root\": {\"Files\": [{\"filename\": \"main.f90\", \"enabled\": 1" +
         file_extra + "}]}" + (options.empty() ? "" : ", \"Options\": " + options) + "}\n";
}

class TerminalTest : public vrtest::ProjectDirTest {
 protected:
  void SetUp() override {
    ProjectDirTest::SetUp();
    Source("main.f90", kEcho);
  }

  RunResult Vrprjtk(const std::vector<std::string> &args) const {
    std::vector<std::string> argv = {vrtest::VrprjtkPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunIn(argv);
  }

  // Every makefile in the project directory (name and text), then removes
  // them, so that the next run writes its own.
  std::string TakeMakefiles() const {
    std::string all;
    for (const auto &entry : std::filesystem::directory_iterator(Project(""))) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("Makefile", 0) != 0) continue;
      all += "== " + name + "\n" + ReadFile(entry.path().string());
      std::filesystem::remove(entry.path());
    }
    return all;
  }
};

const char kGood[] =
    "{\"Revision\": 2, \"Type\": 0, \"Target\": \"p\", \"Build Options\": {\"Makefile\": \"Makefile\"}}";

// Each mistake prints its one warning, and the makefile is the one written
// from a project that says the same thing without the mistake.
TEST_F(TerminalTest, ProjectFileMistakesWarnAndChangeNothing) {
  struct Case {
    const char *what;
    std::string document;
    std::string warning;     // the whole of standard error
    std::string equivalent;  // a document read the same way, or "" for none
  } cases[] = {
      {"a typo in an option",
       Document("{\"Revision\": 2, \"Target\": \"p\", \"Compiler Options\": {\"Fortan Flags\": \"-O2\"}}"),
       "p.prj: unknown option \"Fortan Flags\" (did you mean \"Fortran Flags\"?)\n",
       Document("{\"Revision\": 2, \"Target\": \"p\", \"Compiler Options\": {}}")},
      {"groups without a revision",
       Document("{\"Type\": 0, \"Target\": \"p\", \"Compiler Options\": {\"Fortran Flags\": \"-O2\"}}"),
       "p.prj: option groups such as \"Compiler Options\" are read only with \"Revision\": 2; this file is "
       "read in the revision-1 layout\n",
       Document("{\"Type\": 0, \"Target\": \"p\"}")},
      {"Type out of range", Document("{\"Revision\": 2, \"Type\": 5, \"Target\": \"p\"}"),
       "p.prj: option \"Type\" is 5, outside 0 to 2\n", ""},
      {"Type as a word", Document("{\"Revision\": 2, \"Type\": \"executable\", \"Target\": \"p\"}"),
       "p.prj: option \"Type\" should be a number, not \"executable\"; it is read as 0\n",
       Document("{\"Revision\": 2, \"Type\": 0, \"Target\": \"p\"}")},
      {"a bare boolean", Document("{\"Revision\": 2, \"Target\": \"p\", \"Fortran Options\": {\"Enable OpenMP\": true}}"),
       "p.prj: option \"Enable OpenMP\" should be the string \"true\" or \"false\"; the literal true is "
       "ignored\n",
       Document("{\"Revision\": 2, \"Target\": \"p\", \"Fortran Options\": {}}")},
      {"a flag read as a number", Document("{\"Revision\": 2, \"Target\": \"p\", \"Windows GUI\": \"true\"}"),
       "p.prj: option \"Windows GUI\" is read as a number: \"true\" gives 0; write 1\n",
       Document("{\"Revision\": 2, \"Target\": \"p\", \"Windows GUI\": 0}")},
      {"a revision-1 name in revision 2", Document("{\"Revision\": 2, \"Target\": \"p\", \"Build Directory\": \"b\"}"),
       "p.prj: unknown option \"Build Directory\" (with \"Revision\": 2 it belongs in \"File Options\")\n",
       Document("{\"Revision\": 2, \"Target\": \"p\"}")},
      {"revision 1 without Type", Document("{\"Target\": \"p\"}"),
       "p.prj: no \"Type\": in the revision-1 layout the target is then a shared library\n", ""},
      {"no options at all", Document(""),
       "p.prj: no \"Options\": every option keeps its default (the target is called \"target\")\n", ""},
      {"an option in the wrong group",
       Document("{\"Revision\": 2, \"Target\": \"p\", \"Compiler Options\": {\"Build Directory\": \"b\"}}"),
       "p.prj: unknown option \"Build Directory\" in \"Compiler Options\" (it belongs in \"File Options\")\n",
       Document("{\"Revision\": 2, \"Target\": \"p\", \"Compiler Options\": {}}")},
      {"the editor's schema",
       "{\"$schema\": \"https://vendrel.example/vrprjtk/project.schema.json\", " + Document(kGood).substr(1), "",
       Document(kGood)},
      {"a typo in a file entry", Document(kGood, ", \"enabeld\": 0"),
       "p.prj: unknown member \"enabeld\" (did you mean \"enabled\"?)\n", Document(kGood)},
  };
  for (const Case &c : cases) {
    Source("p.prj", c.document);
    RunResult warned = Vrprjtk({"makefile", "p.prj"});
    EXPECT_EQ(0, warned.exit_code) << c.what << "\n" << warned.out << warned.err;
    EXPECT_EQ(c.warning, warned.err) << c.what;
    const std::string makefile = TakeMakefiles();
    EXPECT_NE("", makefile) << c.what;
    if (c.equivalent.empty()) continue;
    Source("p.prj", c.equivalent);
    RunResult plain = Vrprjtk({"makefile", "p.prj"});
    EXPECT_EQ("", plain.err) << c.what;
    EXPECT_EQ(TakeMakefiles(), makefile) << c.what;
  }
}

// Options, words and exit codes; a run's exit status is its program's.
TEST_F(TerminalTest, OptionsAndWords) {
  Source("p.prj", Document("{\"Revision\": 2, \"Type\": 0, \"Target\": \"p\", "
                           "\"Build Options\": {\"Makefile\": \"Makefile\", \"Auto Makefile\": \"true\", "
                           "\"Auto Management\": \"false\"}, \"Launch Options\": {\"Command Line "
                           "Arguments\": \"3 'two words' \\\"q\\\\\\\"uote\\\"\", \"Working Directory\": "
                           "\"work\"}}"));
  Source("work/.keep", "");
  const std::string banner = "Vendrel Project Toolkit Version 3.41\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // must appear in standard output ("" : anything)
    std::string err;  // must appear in standard error
  } cases[] = {
      {{"--help"}, 0, "\nOptions:\n\t-h, --help \tshow this text\n", ""},
      {{"-h", "build", "p.prj"}, 0, "Usage: ", ""},
      {{"--version"}, 0, banner, ""},
      {{"--version", "build", "p.prj"}, 0, banner, ""},
      {{"-x", "build", "p.prj"}, 2, "", "unknown option '-x'\nTry '"},
      {{"-j", "0", "build", "p.prj"}, 2, "", "option -j needs a number of jobs from 1 to 1024, not '0'"},
      {{"build", "p.prj", "-j"}, 2, "", "option -j needs a number"},
      {{"init", "a", "b"}, 2, "", "init takes at most one directory"},
      // A mistyped or missing word fails before anything runs.
      {{"biuld", "p.prj"}, 2, "", "vrprjtk: unknown command word 'biuld' (did you mean 'build'?)\n"},
      {{"build", "frob", "p.prj"}, 2, "", "unknown command word 'frob'\n"},
      {{"build"}, 2, "", "vrprjtk: missing project file\n"},
      {{"clean"}, 2, "", "missing project file"},
      {{"p.prj"}, 2, "", "vrprjtk: missing command word\n"},
      {{"other.prj"}, 2, "", "missing command word"},
      {{"version"}, 0, banner, ""},
      {{}, 0, "Usage: ", ""},
      {{"-j", "2", "build", "p.prj"}, 0, "Generating makefile for p.prj\nCreating build directories", ""},
      {{"run", "p.prj"}, 3, "Running " + Project("p") + "\nin " + Project("work") + "\n[3]\n[two words]\n[q\"uote]\n", ""},
      {{"run", "p.prj", "--", "-x", "a b"}, 3,
       "Running " + Project("p") + "\nin " + Project("work") + "\n[3]\n[two words]\n[q\"uote]\n[-x]\n[a b]\n", ""},
      {{"build", "p.prj", "--", "x"}, 2, "", "the words after -- are arguments for the program of 'run'"},
      {{"clean", "p.prj"}, 0, "Cleaning p.prj\n", ""},
  };
  for (const Case &c : cases) {
    RunResult run = Vrprjtk(c.args);
    std::string shown;
    for (const std::string &arg : c.args) shown += arg + " ";
    EXPECT_EQ(c.exit_code, run.exit_code) << shown << "\n" << run.out << run.err;
    EXPECT_NE(std::string::npos, run.out.find(c.out)) << shown << "\n" << run.out;
    EXPECT_NE(std::string::npos, run.err.find(c.err)) << shown << "\n" << run.err;
    if (c.exit_code == 2) {
      EXPECT_EQ("", run.out) << shown;  // nothing ran
    }
    if (!c.args.empty() && c.args[0] == "--version") {
      EXPECT_EQ(banner, run.out);
    }
    // Options are not words: one makefile step per word.
    size_t steps = 0;
    for (size_t at = run.out.find("Generating makefile"); at != std::string::npos;
         at = run.out.find("Generating makefile", at + 1))
      steps++;
    EXPECT_LE(steps, 1u) << shown << "\n" << run.out;
  }
  EXPECT_FALSE(vrtest::PathExists(Project("p")));  // clean took the program away
  EXPECT_FALSE(vrtest::PathExists(Project("build/main.o")));

  // -v shows the commands the makefile keeps quiet, and changes no makefile.
  ASSERT_EQ(0, Vrprjtk({"build", "p.prj"}).exit_code);
  const std::string makefile = ReadFile(Project("Makefile"));
  ASSERT_EQ(0, Vrprjtk({"clean", "p.prj"}).exit_code);
  RunResult verbose = Vrprjtk({"-v", "build", "p.prj"});
  EXPECT_EQ(0, verbose.exit_code) << verbose.out << verbose.err;
  EXPECT_NE(std::string::npos, verbose.out.find("gfortran\" -c -o \"build/main.o\"")) << verbose.out;
  EXPECT_EQ(makefile, ReadFile(Project("Makefile")));
  RunResult quiet = Vrprjtk({"build", "p.prj"});
  EXPECT_EQ(std::string::npos, quiet.out.find("Compiling")) << quiet.out;  // nothing to rebuild

  // A failed build never runs the program.
  Source("main.f90", "program broken\n  this is not fortran\nend program\n");
  RunResult failed = Vrprjtk({"run", "p.prj"});
  EXPECT_EQ(97, failed.exit_code);
  EXPECT_NE(std::string::npos, failed.out.find("ERROR: The project 'p.prj' failed to build\n"));
  EXPECT_EQ(std::string::npos, failed.out.find("Running"));
}

// -k goes on with what does not depend on a failure.
TEST_F(TerminalTest, KeepGoingMakesWhatItCan) {
  Source("src/a_bad.f90", "subroutine bad\n  this is not fortran\nend subroutine\n");
  Source("src/b_good.f90", "subroutine good\nend subroutine\n");
  vrtest::ProjectShape shape;
  shape.files = {"main.f90", "src/a_bad.f90", "src/b_good.f90"};
  WriteProject(shape);
  RunResult stopped = Vrprjtk({"-j", "1", "build", "p.prj"});
  EXPECT_EQ(97, stopped.exit_code);
  EXPECT_FALSE(vrtest::PathExists(Project("build/b_good.o"))) << stopped.out;
  RunResult kept = Vrprjtk({"-j", "1", "-k", "build", "p.prj"});
  EXPECT_EQ(97, kept.exit_code);
  EXPECT_TRUE(vrtest::PathExists(Project("build/b_good.o"))) << kept.out << kept.err;
  EXPECT_FALSE(vrtest::PathExists(Project("t")));
}

// What cannot work is said before anything compiles.
TEST_F(TerminalTest, ClearFailuresBeforeAnythingCompiles) {
  Source("src/x.f90", "subroutine x\nend subroutine\n");
  Source("src/c.c", "int c(void) { return 0; }\n");
  Source("src/u.f90", "subroutine u\n  use units\nend subroutine\n");
  const std::string base_path = "/usr/bin:/bin";
  struct Case {
    const char *what;
    std::vector<std::string> files;
    std::string settings;  // Compiler settings file, or ""
    std::string path;      // PATH, or "" for the built tools first
    bool target_directory;
    std::string error;
  } cases[] = {
      {"no make tool", {"main.f90"}, "", base_path, false,
       "ERROR: Cannot run the make tool 'wmake': not found on PATH\n"},
      {"no Fortran compiler", {"main.f90"}, "{\"Fortran Location\": \"no-such-fortran\"}", "", false,
       "ERROR: Cannot run the Fortran compiler 'no-such-fortran': not found on PATH\n"},
      {"no C compiler for a C source", {"main.f90", "src/c.c"}, "{\"C Location\": \"no-such-cc\"}", "", false,
       "ERROR: Cannot run the C compiler 'no-such-cc': not found on PATH\n"},
      {"a listed source that is missing", {"main.f90", "src/gone.f90", "src/x.f90"}, "", "", false,
       "ERROR: p.prj: the listed file 'src/gone.f90' does not exist\n"},
      {"a module nobody provides", {"main.f90", "src/u.f90"}, "", "", false,
       "ERROR: src/u.f90 uses module 'units', which no source of the project provides\n"},
      {"a target that is a directory", {"main.f90", "src/x.f90"}, "", "", true,
       "ERROR: p.prj: the target 't' is an existing directory; choose another \"Target\"\n"},
  };
  for (const Case &c : cases) {
    vrtest::ProjectShape shape;
    shape.files = c.files;
    WriteProject(shape);
    std::filesystem::remove_all(root_ + "/home/.vendrel");
    if (!c.settings.empty()) Source("../home/.vendrel/Compiler.3.json", c.settings);
    std::filesystem::remove_all(Project("t"));
    for (const char *left : {"build", "modules", "Makefile", ".Makefile.lock"}) std::filesystem::remove_all(Project(left));
    if (c.target_directory) vrtest::MakeDirs(Project("t"));
    const char *path = getenv("PATH");
    RunResult run = vrtest::Run(
        {vrtest::VrprjtkPath(), "build", "p.prj"}, Project(""),
        {"PATH=" + (c.path.empty() ? std::string(VR_BIN_DIR) + ":" + (path ? path : base_path) : c.path),
         "HOME=" + root_ + "/home", "TMPDIR=" + root_ + "/tmp"});
    EXPECT_EQ(97, run.exit_code) << c.what << "\n" << run.out << run.err;
    const size_t said = run.out.find(c.error);
    EXPECT_NE(std::string::npos, said) << c.what << "\n" << run.out;
    EXPECT_LT(said, run.out.find("ERROR: The project 'p.prj' failed to build\n")) << c.what << "\n" << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("Compiling")) << c.what << "\n" << run.out;
    if (c.target_directory) {
      // Said in its one line before the scan: nothing is left behind.
      EXPECT_EQ(c.error, run.out);
      for (const char *left : {"build", "modules", "Makefile", ".Makefile.lock"})
        EXPECT_FALSE(vrtest::PathExists(Project(left))) << left;
    }
  }
}

// The compiler's own modules, found without a file of the project, draw no
// message: those of the standard, and OpenMP's with OpenMP on.
TEST_F(TerminalTest, CompilersOwnModulesAreNeverReportedMissing) {
  Source("src/i.f90",
         "subroutine i\n  use iso_fortran_env\n  use, intrinsic :: iso_c_binding\n  use ieee_arithmetic\n"
         "  use omp_lib\nend subroutine\n");
  vrtest::ProjectShape shape;
  shape.files = {"main.f90", "src/i.f90"};
  shape.fortran_flags = "-fopenmp";
  WriteProject(shape);
  RunResult run = Vrprjtk({"build", "p.prj"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ(std::string::npos, (run.out + run.err).find("which no source")) << run.out << run.err;
}

// "test" builds, then runs each executable sub-project marked as a test,
// with its launch options and time limit: a line for each, then the count.
TEST_F(TerminalTest, TestRunsTheMarkedProgramsAndCountsThem) {
  const struct {
    const char *name, *body, *launch;
  } programs[] = {
      {"pass", "  print '(a)', 'checked'\n", "\"Test\": \"true\", \"Command Line Arguments\": \"x\""},
      {"fail", "  stop 3\n", "\"Test\": \"true\""},
      {"slow", "  call sleep(120)\n", "\"Test\": \"true\", \"Test Time Limit\": 1"},
      {"tool", "  stop 5\n", "\"Command Line Arguments\": \"\""},  // not a test
  };
  std::string listed = "{\"filename\": \"main.f90\", \"enabled\": 1}";
  for (const auto &program : programs) {
    const std::string name = program.name;
    Source("tests/" + name + "/" + name + ".f90", "program " + name + "\n" + program.body + "end program\n");
    Source("tests/" + name + "/" + name + ".prj",
           "{\"Name\": \"" + name + "\", \"Root\": {\"Files\": [{\"filename\": \"" + name +
               ".f90\", \"enabled\": 1}]}, \"Options\": {\"Revision\": 2, \"Type\": 0, \"Target\": \"" + name +
               "\", \"Launch Options\": {" + program.launch + "}}}\n");
    listed += ", {\"filename\": \"tests/" + name + "/" + name + ".prj\", \"enabled\": 1}";
  }
  Source("p.prj", "{\"Name\": \"p\", \"Root\": {\"Files\": [" + listed +
                      "]}, \"Options\": {\"Revision\": 2, \"Type\": 0, \"Target\": \"p\"}}\n");
  RunResult run = Vrprjtk({"test", "p.prj"});
  EXPECT_EQ(1, run.exit_code) << run.out << run.err;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\nchecked\nPASS tests/pass/pass.prj \\([0-9.]+ s\\)\n")))
      << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\nFAIL tests/fail/fail.prj \\(exit status 3, [0-9.]+ s\\)\n")))
      << run.out;
  EXPECT_NE(std::string::npos, run.out.find("\nFAIL tests/slow/slow.prj (time limit of 1 s)\n")) << run.out;
  EXPECT_FALSE(std::regex_search(run.out, std::regex("(PASS|FAIL) tests/tool"))) << run.out;
  EXPECT_EQ(run.out.size() - 19, run.out.find("1 passed, 2 failed\n")) << run.out;

  // All passing: 0; a build that fails: 97, no test runs.
  Source("p.prj", "{\"Name\": \"p\", \"Root\": {\"Files\": [{\"filename\": \"main.f90\", \"enabled\": 1}, "
                  "{\"filename\": \"tests/pass/pass.prj\", \"enabled\": 1}]}, \"Options\": {\"Revision\": 2, "
                  "\"Type\": 0, \"Target\": \"p\"}}\n");
  RunResult passing = Vrprjtk({"test", "p.prj"});
  EXPECT_EQ(0, passing.exit_code) << passing.out << passing.err;
  EXPECT_NE(std::string::npos, passing.out.find("1 passed, 0 failed\n")) << passing.out;
  Source("tests/pass/pass.f90", "program pass\n  this is not fortran\nend program\n");
  RunResult broken = Vrprjtk({"test", "p.prj"});
  EXPECT_EQ(97, broken.exit_code) << broken.out << broken.err;
  EXPECT_EQ(std::string::npos, broken.out.find("passed")) << broken.out;
}

// The bash completion offers words, project files and directories; a
// directory once, bare: bash adds its one slash.
TEST_F(TerminalTest, CompletionOffersWordsProjectFilesAndDirectories) {
  Source("sub/p2.prj", "{}");
  Source("p.prj", "{}");
  const std::string script = vrtest::SourceDir() + "/scripts/completion/vrprjtk.bash";
  auto complete = [&](const std::string &words, int current) {
    return RunIn({"bash", "-c",
                  "source '" + script + "'; COMP_WORDS=(" + words + "); COMP_CWORD=" + std::to_string(current) +
                      "; _vrprjtk; printf '%s\\n' \"${COMPREPLY[@]}\" | sort"})
        .out;
  };
  EXPECT_EQ("build\n", complete("vrprjtk bu", 1));
  EXPECT_EQ("sub\n", complete("vrprjtk build su", 2));
  EXPECT_EQ("p.prj\n", complete("vrprjtk build p", 2));
}

// init lists the example's sources; the project builds and runs once the
// define the example's report needs is added.
TEST_F(TerminalTest, InitOnTheExampleSourcesBuildsAndRuns) {
  const std::string demo = Project("demo");
  ASSERT_TRUE(vrtest::MakeDirs(demo));
  std::filesystem::copy(vrtest::SourceDir() + "/examples/calc/src", demo + "/src",
                        std::filesystem::copy_options::recursive);
  std::filesystem::copy(vrtest::SourceDir() + "/examples/calc/mathlib", demo + "/mathlib",
                        std::filesystem::copy_options::recursive);
  vrtest::MakeDirs(demo + "/build/old");  // what builds leave is not listed
  Source("demo/build/old/stale.f90", "program stale\nend program\n");
  Source("demo/.hidden/h.f90", "program hidden\nend program\n");
  // A folder named "build" below the top may hold sources.
  Source("demo/src/parse/build/extra.f90", "module extra_m\nend module\n");

  RunResult init = Vrprjtk({"init", "demo"});
  EXPECT_EQ(0, init.exit_code) << init.out;
  EXPECT_EQ("Wrote " + demo + "/demo.prj: 9 sources, 1 include file, 1 sub-project; an executable 'demo'\n",
            init.out);
  const std::string text = ReadFile(demo + "/demo.prj");
  EXPECT_NE(std::string::npos, text.find("\"Name\": \"+src\"")) << text;
  EXPECT_NE(std::string::npos, text.find("{ \"filename\": \"mathlib/mathlib.prj\", \"enabled\": 1 }")) << text;
  EXPECT_EQ(std::string::npos, text.find("stale")) << text;
  EXPECT_NE(std::string::npos, text.find("src/parse/build/extra.f90")) << text;
  EXPECT_EQ(std::string::npos, text.find("hidden")) << text;

  RunResult again = Vrprjtk({"init", "demo"});
  EXPECT_EQ(1, again.exit_code);
  EXPECT_EQ("ERROR: " + demo + "/demo.prj already exists; init never overwrites it\n", again.out);
  EXPECT_EQ(text, ReadFile(demo + "/demo.prj"));

  ASSERT_TRUE(vrtest::ReplaceInFile(demo + "/demo.prj", "\"Fortran Flags\": \"\"",
                                    "\"Fortran Flags\": \"-DUSE_STATS\""));
  RunResult run = Vrprjtk({"run", "demo/demo.prj"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("", run.err);  // a project init wrote draws no warning
  EXPECT_NE(std::string::npos, run.out.find("polynomial from the mathlib static library: 17.0000")) << run.out;

  // Without a main program: a static library.
  Source("lib/src/m.f90", "module m\nend module\n");
  RunResult library = Vrprjtk({"init", "lib"});
  EXPECT_NE(std::string::npos, library.out.find("1 source, 0 include files; a static library 'liblib.a'\n"));
  EXPECT_NE(std::string::npos, ReadFile(Project("lib/lib.prj")).find("\"Type\": 2,"));
}

// init on common layouts: include files in a folder of their own, an
// application with a test program, a library with two programs. Each
// builds, runs and tests with no edit of what init wrote.
TEST_F(TerminalTest, InitOnCommonLayoutsBuildsAndRunsWithNoEdit) {
  const std::string util =
      "module util\ncontains\n  integer function twice(i)\n    integer :: i\n    twice = 2 * i\n  end function\n"
      "end module\n";
  struct Layout {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string wrote;  // the last line init prints
    std::string runs;   // what "run" prints
    std::vector<std::pair<std::string, std::string>> others;  // more programs and what they print
    std::string tested;  // the count "test" ends with
  } layouts[] = {
      {"incdir",
       {{"src/main.f90", "program main\n  include 'consts.inc'\n  print '(i0)', k\nend program\n"},
        {"include/consts.inc", "integer, parameter :: k = 7\n"}},
       "1 source, 1 include file; an executable 'incdir'", "7\n", {}, "0 passed, 0 failed\n"},
      {"withtest",
       {{"src/util.f90", util},
        {"src/app.f90", "program app\n  use util\n  print '(i0)', twice(21)\nend program\n"},
        {"test/check.f90", "program check\n  use util\n  if (twice(2) /= 4) stop 1\nend program\n"}},
       "3 sources, 0 include files; 2 programs: an executable 'withtest', a static library 'libwithtest.a' of the "
       "other sources, and 1 more executable (1 test)",
       "42\n", {}, "1 passed, 0 failed\n"},
      {"twoprograms",
       {{"src/util.f90", util},
        {"app/one.f90", "program one\n  use util\n  print '(i0)', twice(1)\nend program\n"},
        {"app/two.f90", "program two\n  use util\n  print '(i0)', twice(2)\nend program\n"}},
       "3 sources, 0 include files; 2 programs: an executable 'twoprograms', a static library "
       "'libtwoprograms.a' of the other sources, and 1 more executable",
       "2\n", {{"app/two", "4\n"}}, "0 passed, 0 failed\n"},
  };
  for (const Layout &layout : layouts) {
    SCOPED_TRACE(layout.name);
    const std::string top = layout.name;
    for (const auto &file : layout.files) Source(top + "/" + file.first, file.second);
    RunResult init = Vrprjtk({"init", top});
    ASSERT_EQ(0, init.exit_code) << init.out;
    EXPECT_NE(std::string::npos, init.out.find(top + ".prj: " + layout.wrote + "\n")) << init.out;
    const std::string project = top + "/" + top + ".prj";
    RunResult run = Vrprjtk({"run", project});
    EXPECT_EQ(0, run.exit_code) << run.out << run.err;
    EXPECT_EQ("", run.err);  // what init wrote draws no warning
    EXPECT_EQ(run.out.size() - layout.runs.size(), run.out.rfind(layout.runs)) << run.out;
    for (const auto &other : layout.others) EXPECT_EQ(other.second, RunIn({Project(top + "/" + other.first)}).out);
    RunResult test = Vrprjtk({"test", project});
    EXPECT_EQ(0, test.exit_code) << test.out << test.err;
    EXPECT_NE(std::string::npos, test.out.find(layout.tested)) << test.out;
  }
}

// init --update adds what the project file does not list, in place: the
// rest of the text stays as it was; a listed file that is gone is named.
TEST_F(TerminalTest, InitUpdateAddsNewSourcesAndNamesMissingOnes) {
  Source("up/src/main.f90", "program main\n  use later\n  print '(i0)', k\nend program\n");
  Source("up/src/old.f90", "subroutine old\nend subroutine\n");
  ASSERT_EQ(0, Vrprjtk({"init", "up"}).exit_code);
  const std::string before = ReadFile(Project("up/up.prj"));
  Source("up/src/later.f90", "module later\n  integer, parameter :: k = 5\nend module\n");
  std::filesystem::remove(Project("up/src/old.f90"));
  RunResult update = Vrprjtk({"init", "--update", "up"});
  EXPECT_EQ(0, update.exit_code) << update.out;
  EXPECT_EQ("Listed but missing: src/old.f90\nAdded src/later.f90\nUpdated " + Project("up/up.prj") +
                ": 1 added, 1 listed but missing\n",
            update.out);
  const std::string after = ReadFile(Project("up/up.prj"));
  const std::string inserted = "\n    \"Files\": [\n      { \"filename\": \"src/later.f90\", \"enabled\": 1 }\n    ],";
  const size_t at = after.find(inserted);
  ASSERT_NE(std::string::npos, at) << after;
  EXPECT_EQ(before, std::string(after).erase(at, inserted.size()));
  RunResult again = Vrprjtk({"init", "--update", "up"});
  EXPECT_EQ("Listed but missing: src/old.f90\n" + Project("up/up.prj") + " lists every source below " +
                Project("up") + "\n",
            again.out);
  EXPECT_EQ(2, Vrprjtk({"--update", "build", "up/up.prj"}).exit_code);
}

// [n/N] on a terminal only; Entering/Leaving around a sub-project's output.
TEST_F(TerminalTest, ProgressOnATerminalAndDirectoriesOfNestedBuilds) {
  const std::string calc = Project("calc");
  std::filesystem::copy(vrtest::SourceDir() + "/examples/calc", calc, std::filesystem::copy_options::recursive);
  const std::string tools = std::string(VR_BIN_DIR);
  RunResult piped = RunIn({vrtest::VrprjtkPath(), "-j", "1", "build", "calc/calc.prj"});
  ASSERT_EQ(0, piped.exit_code) << piped.out << piped.err;
  EXPECT_EQ(std::string::npos, piped.out.find("[1/")) << piped.out;
  EXPECT_NE(std::string::npos, piped.out.find("\nCompiling src/main.f90\n")) << piped.out;
  const std::string sub = calc + "/mathlib";
  const size_t entering = piped.out.find("wmake: Entering directory '" + sub + "'\n");
  const size_t compiled = piped.out.find("Compiling src/poly.f90\n");
  const size_t leaving = piped.out.find("wmake: Leaving directory '" + sub + "'\n");
  EXPECT_NE(std::string::npos, entering) << piped.out;
  EXPECT_LT(entering, compiled) << piped.out;
  EXPECT_LT(compiled, leaving) << piped.out;
  EXPECT_EQ(std::string::npos, piped.out.find("Entering directory '" + calc + "'")) << piped.out;

  RunResult cleaned = RunIn({vrtest::VrprjtkPath(), "clean", "calc/calc.prj"});
  ASSERT_EQ(0, cleaned.exit_code) << cleaned.out;
  EXPECT_FALSE(vrtest::PathExists(sub + "/libmathlib.a"));
  // script(1) gives the build a terminal; its output comes back through the
  // file it types into.
  const std::string typescript = root_ + "/typescript";
  RunResult terminal = RunIn({"script", "-qec", vrtest::VrprjtkPath() + " -j 1 build calc/calc.prj", typescript});
  ASSERT_EQ(0, terminal.exit_code) << terminal.out << terminal.err;
  std::string shown = ReadFile(typescript);
  for (size_t at = shown.find('\r'); at != std::string::npos; at = shown.find('\r')) shown.erase(at, 1);
  EXPECT_NE(std::string::npos, shown.find("[1/")) << shown;
  EXPECT_NE(std::string::npos, shown.find("[1/2] Compiling src/poly.f90\n[2/2] Generating libmathlib.a\n")) << shown;
  // The last job is the link, whatever else ran: [N/N]. (The sub-project's
  // makefile, written anew by its first nested build, may be remade once.)
  EXPECT_TRUE(std::regex_search(shown, std::regex("\\[(1[01])/\\1\\] Generating calc\n"))) << shown;
}

// With several jobs a job's standard output and standard error arrive
// together on standard output, in the order written: a sub-project's
// compiler error stays between its Entering and Leaving lines.
TEST_F(TerminalTest, ParallelOutputKeepsASubProjectsErrorsInsideItsFrame) {
  const std::string calc = Project("calc");
  std::filesystem::copy(vrtest::SourceDir() + "/examples/calc", calc, std::filesystem::copy_options::recursive);
  const std::string sub = calc + "/mathlib";
  vrtest::WriteFile(sub + "/src/poly.f90", "module poly\n  this is not fortran\nend module poly\n");
  RunResult run = RunIn({vrtest::VrprjtkPath(), "-j", "2", "build", "calc/calc.prj"});
  EXPECT_EQ(97, run.exit_code) << run.out << run.err;
  const size_t entering = run.out.find("wmake: Entering directory '" + sub + "'\n");
  const size_t error = run.out.find("poly.f90:2");
  const size_t leaving = run.out.find("wmake: Leaving directory '" + sub + "'\n");
  ASSERT_NE(std::string::npos, entering) << run.out;
  ASSERT_NE(std::string::npos, error) << run.out << run.err;
  EXPECT_LT(entering, error) << run.out;
  EXPECT_LT(error, leaving) << run.out;
}

}  // namespace
