// The command-line driver, run as the real built program on small projects
// in temporary directories, with a stand-in make tool that records how it
// was started.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/schema_check.h"
#include "support/test_support.h"

namespace {

using vrtest::PathExists;
using vrtest::ReadFile;
using vrtest::RunResult;

// A stand-in make tool: appends its working directory and arguments to
// make.log beside itself and exits with $FAKE_MAKE_STATUS (default 0).
const char kFakeMake[] =
    "#!/bin/sh\n"
    "log=\"$(dirname \"$0\")/make.log\"\n"
    "pwd -P >> \"$log\"\n"
    "for a in \"$@\"; do printf '[%s]' \"$a\" >> \"$log\"; done\n"
    "echo >> \"$log\"\n"
    "exit ${FAKE_MAKE_STATUS:-0}\n";

// file_options is pasted raw into the Options object, so it must end with a comma. The makefile
// name is pasted between quotes without escaping, so it must contain no quote or backslash.
std::string ProjectText(bool auto_makefile, const std::string &makefile = "Makefile",
                        const std::string &file_options = "") {
  return "{\"Name\":\"p\",\"Root\":{\"Files\":[{\"filename\":\"main.f90\",\"enabled\":1}]},"
         "\"Options\":{\"Revision\":2,\"Target\":\"p\"," +
         file_options + "\"Build Options\":{\"Makefile\":\"" + makefile + "\",\"Auto Makefile\":\"" +
         (auto_makefile ? "true" : "false") + "\",\"Auto Management\":\"false\"}}}";
}

class DriverTest : public ::testing::Test {
 protected:
  // A TempDir with an empty path was never created, so nothing after this could work.
  void SetUp() override {
    // Machine-wide settings would replace the stand-in make tool.
    if (PathExists("/etc/vendrel/Compiler.3.json")) GTEST_SKIP() << "/etc/vendrel/Compiler.3.json exists";
    ASSERT_FALSE(tmp_.path().empty());
    tmp_.Write("tools/make", kFakeMake);
    chmod(tmp_.Path("tools/make").c_str(), 0755);
    SetMakeLocation(tmp_.Path("tools/make"));
    tmp_.Write("proj/main.f90", "program p\nend program p\n");
  }

  // Only the make tool's location changes between tests; the compiler entries stay fixed.
  void SetMakeLocation(const std::string &make) const {
    tmp_.Write("home/.vendrel/Compiler.3.json",
               "{\"Fortran Location\":\"gfortran\",\"C Location\":\"gcc\",\"AR Location\":\"ar\","
               "\"Make Location\":\"" + make + "\"}");
  }

  void WriteProject(const std::string &text) const {
    // The text is checked against the project schema first, so a test cannot pass on a project the
    // loader would refuse for some other reason.
    EXPECT_EQ(std::vector<std::string>{}, vrtest::SchemaErrors(vrtest::ProjectSchema(), text)) << text;
    tmp_.Write("proj/p.prj", text);
  }

  // Runs vrprjtk with `words` and the project path `project` in `directory`.
  RunResult Vrprjtk(std::vector<std::string> words, const std::string &project = "p.prj",
                    const std::string &directory = "proj", const std::string &make_status = "0") const {
    // The project path always comes last, after the command words, just as the usage text shows.
    std::vector<std::string> argv = {vrtest::VrprjtkPath()};
    argv.insert(argv.end(), words.begin(), words.end());
    argv.push_back(project);
    // Temporaries the run makes stay inside the test's directory.
    vrtest::MakeDirs(tmp_.Path("tmp"));
    return vrtest::Run(argv, tmp_.Path(directory),
                       {"HOME=" + tmp_.Path("home"), "TMPDIR=" + tmp_.Path("tmp"),
                        "FAKE_MAKE_STATUS=" + make_status});
  }

  std::string MakeLog() const { return ReadFile(tmp_.Path("tools/make.log")); }
  std::string Canonical(const std::string &relative) const {
    char resolved[4096];
    return realpath(tmp_.Path(relative).c_str(), resolved) ? resolved : "";
  }

  vrtest::TempDir tmp_;
};

TEST_F(DriverTest, UsageWithNoArguments) {
  const std::string program = vrtest::VrprjtkPath();
  const std::string expected =
      "Vendrel Project Toolkit Version 3.41\n"
      "Usage: " + program + " <command> [<command 2> <command 3> ...] <projectfile>\n"
      "\nCommands:\n\n"
      "\tdirectories\tcreate necessary build directories\n"
      "\tmakefile   \tgenerate or touch a makefile\n"
      "\tbuild      \tbuild the specified project\n"
      "\tversion    \tshow the banner\n"
      "\tclean      \tremove what the build made (sub-projects too)\n"
      "\trun        \tbuild, then run the target with its launch options\n"
      "\ttest       \tbuild, then run the test programs (sub-projects marked \"Test\")\n"
      "\tinit [dir] \twrite a project file for the sources below dir (no project file)\n"
      "\tinit --update [dir]\tadd the sources the project file does not list yet\n"
      "\nOptions:\n"
      "\t-h, --help \tshow this text\n"
      "\t--version  \tshow the banner\n"
      "\t-j N       \trun up to N jobs at once in the make tool\n"
      "\t-v         \tshow every command the make tool runs\n"
      "\t-k         \tkeep going past a failed target\n"
      "\t--cache-stats\tshow the compile cache's hits, misses, entries and size\n"
      "\t--cache-clear\tremove every entry of the compile cache\n"
      "\t-- ARGS...  \tafter run PROJECT: more arguments for the program\n"
      "\n";
  // Run with no arguments, the program prints usage on stdout, nothing on stderr, and exits 0.
  RunResult run = vrtest::Run({program}, tmp_.path());
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ(expected, run.out);
  EXPECT_EQ("", run.err);
}

TEST_F(DriverTest, ProjectThatDoesNotLoad) {
  RunResult missing = Vrprjtk({"build"}, "missing.prj");
  // 98 is the exit status for a project that failed to load. The first line gives the reason and
  // the second the usual failure message.
  EXPECT_EQ(98, missing.exit_code);
  EXPECT_EQ("ERROR: missing.prj: No such file or directory\n"
            "ERROR: The project 'missing.prj' failed to load\n",
            missing.out);

  tmp_.Write("proj/bad.prj", "this is not json");
  RunResult bad = Vrprjtk({"makefile"}, "bad.prj");
  EXPECT_EQ(98, bad.exit_code);
  EXPECT_EQ("ERROR: bad.prj:1:1: not a JSON project file: expected '{' at the start of the document\n"
            "ERROR: The project 'bad.prj' failed to load\n",
            bad.out);
  EXPECT_NE("", bad.err);  // the loader's own complaint
  EXPECT_EQ(std::string::npos, bad.err.find('<')) << bad.err;  // no window markup
}

// Each failure to load says why on the line before the usual one.
TEST_F(DriverTest, LoadFailuresSayWhy) {
  const std::string unreadable = tmp_.Write("proj/locked.prj", "{}");
  chmod(unreadable.c_str(), 0);
  vrtest::MakeDirs(tmp_.Path("proj/dir.prj"));
  struct Case {
    const char *name;
    const char *text;  // null: not written here
    std::string reason;
  } cases[] = {
      {"dir.prj", nullptr, "dir.prj: Is a directory"},
      {"empty.prj", "", "empty.prj: the file is empty"},
      {"cut.prj", "{\n  \"Root\": {\n    \"Files\": [", "cut.prj:3:15: the text ends too early: expected a value or ']'"},
      {"comma.prj", "{\n  \"Name\": \"p\",\n}\n", "comma.prj:3:1: expected a member name in double quotes after ','"},
      {"paths.prj", "{ \"Name\": \"a\\b\", x }", "paths.prj:1:18: expected a member name in double quotes after ','"},
      {"missing_comma.prj", "{\n  \"Name\": \"p\"\n  \"Type\": 0\n}\n", "missing_comma.prj:3:3: expected ',' or '}' after a member"},
      {"colon.prj", "{\"Name\" \"p\"}", "colon.prj:1:9: expected ':' after a member name"},
  };
  for (const Case &c : cases) {
    if (c.text) tmp_.Write(std::string("proj/") + c.name, c.text);
    RunResult run = Vrprjtk({"build"}, c.name);
    EXPECT_EQ(98, run.exit_code) << c.name;
    EXPECT_EQ("ERROR: " + c.reason + "\nERROR: The project '" + c.name + "' failed to load\n", run.out);
    // The parser's own diagnostic once, whatever reads the file.
    if (c.text && c.text[0]) {
      size_t lines = 0;
      for (size_t at = run.err.find("JSON: state"); at != std::string::npos; at = run.err.find("JSON: state", at + 1))
        lines++;
      EXPECT_GE(1u, lines) << c.name << "\n" << run.err;
    }
  }
  if (geteuid() != 0) {
    RunResult run = Vrprjtk({"build"}, "locked.prj");
    EXPECT_EQ("ERROR: locked.prj: Permission denied\nERROR: The project 'locked.prj' failed to load\n", run.out);
  }
}

// Each run makes a private temporary directory for its project; an empty one
// is removed again when the run ends, one that holds anything is kept.
TEST_F(DriverTest, RunsLeaveNoEmptyTemporaryDirectories) {
  WriteProject(ProjectText(true));
  // A directory with a file in it stands for another run's kept directory. After each run it must
  // be the only entry, so the run's own empty directory was removed again.
  ASSERT_TRUE(vrtest::MakeDirs(tmp_.Path("tmp/vrX_tempdir_.keep")));
  tmp_.Write("tmp/vrX_tempdir_.keep/file", "x");
  for (const std::vector<std::string> &words : {std::vector<std::string>{"makefile"}, {"build"}}) {
    EXPECT_EQ(0, Vrprjtk(words).exit_code);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(tmp_.Path("tmp")))
      left.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"vrX_tempdir_.keep"}, left);
  }
  // A failed load still ends with 98.
  EXPECT_EQ(98, Vrprjtk({"build"}, "missing.prj").exit_code);
}

TEST_F(DriverTest, VersionThenAutomaticMakefile) {
  // With "Auto Makefile" on, even the version command leaves a generated Makefile behind after
  // printing the banner.
  WriteProject(ProjectText(true));
  RunResult run = Vrprjtk({"version"});
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("Vendrel Project Toolkit Version 3.41\nGenerating makefile for p.prj\n", run.out);
  EXPECT_TRUE(PathExists(tmp_.Path("proj/Makefile")));
}

// A word that is no command is a usage error: nothing is written or run.
TEST_F(DriverTest, UnknownWordIsRefusedBeforeAnythingRuns) {
  // The check is made with the automatic makefile both on and off. Exit 2 comes with no makefile,
  // no build directory and no make run, so the word is refused before any step.
  for (bool automatic : {true, false}) {
    WriteProject(ProjectText(automatic));
    RunResult run = Vrprjtk({"frobnicate"});
    EXPECT_EQ(2, run.exit_code);
    EXPECT_EQ("", run.out);
    EXPECT_NE(std::string::npos, run.err.find("unknown command word 'frobnicate'")) << run.err;
    EXPECT_FALSE(PathExists(tmp_.Path("proj/Makefile")));
    EXPECT_FALSE(PathExists(tmp_.Path("proj/build")));
    EXPECT_EQ("", MakeLog());
  }
}

// With the automatic makefile off, "makefile" only touches the file. The first run creates a
// non-empty file; the second, spelled in mixed case, keeps its contents and moves its times
// forward.
TEST_F(DriverTest, ManualMakefileIsWrittenWhenMissingAndTouchedWhenPresent) {
  WriteProject(ProjectText(false));
  RunResult first = Vrprjtk({"makefile"});
  EXPECT_EQ(0, first.exit_code);
  EXPECT_EQ("Touching makefile for p.prj\n", first.out);
  std::string makefile = tmp_.Path("proj/Makefile");
  ASSERT_TRUE(PathExists(makefile));
  EXPECT_NE("", ReadFile(makefile));

  vrtest::WriteFile(makefile, "kept as it is\n");
  struct timespec old_times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  ASSERT_EQ(0, utimensat(AT_FDCWD, makefile.c_str(), old_times, 0));
  RunResult second = Vrprjtk({"MakeFile"});
  EXPECT_EQ(0, second.exit_code);
  EXPECT_EQ("Touching makefile for p.prj\n", second.out);
  EXPECT_EQ("kept as it is\n", ReadFile(makefile));
  struct stat info;
  ASSERT_EQ(0, stat(makefile.c_str(), &info));
  EXPECT_GT(info.st_mtime, 946684800);
  EXPECT_GT(info.st_atime, 946684800);
}

TEST_F(DriverTest, BuildInAnyCaseRunsTheMakeToolInTheProjectDirectory) {
  WriteProject(ProjectText(false));
  RunResult run = Vrprjtk({"BuIlD"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("Creating build directories for p.prj\nBuilding p.prj\n", run.out);
  // The log shows the project directory, then the arguments each in brackets: make runs there with
  // -f Makefile and the target all.
  EXPECT_EQ(Canonical("proj") + "\n[-h][-e][-f][Makefile][all]\n", MakeLog());
  for (const char *directory : {"proj/build", "proj/modules"}) {
    struct stat info;
    ASSERT_EQ(0, stat(tmp_.Path(directory).c_str(), &info)) << directory;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // Build and module directories are created with mode 0700.
    EXPECT_EQ(0700u, info.st_mode & 0777);
  }
}

TEST_F(DriverTest, RelativeProjectPathFromAnotherDirectory) {
  WriteProject(ProjectText(false));
  // Run from tmp_ with a relative project path: make still runs in the project's directory, and
  // the build directory is made beside the project, not in the working directory.
  RunResult run = Vrprjtk({"build"}, "proj/p.prj", "");
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("Creating build directories for proj/p.prj\nBuilding proj/p.prj\n", run.out);
  EXPECT_EQ(Canonical("proj") + "\n[-h][-e][-f][Makefile][all]\n", MakeLog());
  EXPECT_TRUE(PathExists(tmp_.Path("proj/build")));
  EXPECT_FALSE(PathExists(tmp_.Path("build")));
}

TEST_F(DriverTest, TwoBuildsWithAutomaticMakefiles) {
  WriteProject(ProjectText(true));
  RunResult run = Vrprjtk({"build", "build"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  const std::string once =
      "Generating makefile for p.prj\nCreating build directories for p.prj\nBuilding p.prj\n";
  // Each "build" word repeats the whole sequence, including regenerating the automatic makefile.
  EXPECT_EQ(once + once, run.out);
  std::string line = Canonical("proj") + "\n[-h][-e][-f][Makefile][all]\n";
  EXPECT_EQ(line + line, MakeLog());
}

TEST_F(DriverTest, FailedBuildStopsTheCommands) {
  WriteProject(ProjectText(false));
  RunResult run = Vrprjtk({"build", "makefile"}, "p.prj", "proj", "2");
  EXPECT_EQ(97, run.exit_code);
  EXPECT_EQ("Creating build directories for p.prj\nBuilding p.prj\n"
            "ERROR: The project 'p.prj' failed to build\n",
            run.out);
  EXPECT_FALSE(PathExists(tmp_.Path("proj/Makefile")));  // "makefile" never ran
}

TEST_F(DriverTest, MakeToolThatCannotStartFailsTheBuild) {
  SetMakeLocation(tmp_.Path("tools/no-such-make"));
  WriteProject(ProjectText(false));
  RunResult run = Vrprjtk({"build"});
  EXPECT_EQ(97, run.exit_code);
  // The make tool's start-up error is reported with its system message, followed by the usual
  // build failure line.
  EXPECT_EQ("ERROR: Cannot run the make tool '" + tmp_.Path("tools/no-such-make") +
                "': No such file or directory\n"
                "ERROR: The project 'p.prj' failed to build\n",
            run.out);
}

TEST_F(DriverTest, DirectoriesAreCreatedWithTheirParents) {
  // The build directory's missing parent is created along with it, both with mode 0700. The
  // existing module directory keeps its 0755 and its contents, and "directories" never runs make.
  WriteProject(ProjectText(
      false, "Makefile",
      "\"File Options\":{\"Build Directory\":\"missing/build\",\"Module Directory\":\"mods\"},"));
  tmp_.Write("proj/mods/keep", "x");
  chmod(tmp_.Path("proj/mods").c_str(), 0755);
  RunResult run = Vrprjtk({"directories"});
  EXPECT_EQ(0, run.exit_code);
  EXPECT_EQ("Creating build directories for p.prj\n", run.out);
  for (const char *made : {"proj/missing", "proj/missing/build"}) {
    struct stat info;
    ASSERT_EQ(0, stat(tmp_.Path(made).c_str(), &info)) << made;
    EXPECT_EQ(0700u, info.st_mode & 0777) << made;
  }
  struct stat info;
  ASSERT_EQ(0, stat(tmp_.Path("proj/mods").c_str(), &info));
  EXPECT_EQ(0755u, info.st_mode & 0777);  // left alone
  EXPECT_TRUE(PathExists(tmp_.Path("proj/mods/keep")));
  EXPECT_EQ("", MakeLog());
}

TEST_F(DriverTest, NamesFromTheProjectNeverReachAShell) {
  // The makefile name holds command substitutions and a semicolon. It must be written as a file
  // and passed to make as a single -f argument, with neither pwned file appearing.
  const std::string name = "Make$(touch pwned)`touch pwned2`;file";
  WriteProject(ProjectText(false, name));
  RunResult run = Vrprjtk({"makefile", "build"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_TRUE(PathExists(tmp_.Path("proj/" + name)));
  EXPECT_EQ(Canonical("proj") + "\n[-h][-e][-f][" + name + "][all]\n", MakeLog());
  EXPECT_FALSE(PathExists(tmp_.Path("proj/pwned")));
  EXPECT_FALSE(PathExists(tmp_.Path("proj/pwned2")));
}

// A second run on a project whose build is under way waits for it, says so
// once, and builds when the first has ended; the stand-in make tool of the
// first run holds on until it is released.
TEST_F(DriverTest, ASecondBuildOfTheProjectWaitsForTheFirst) {
  tmp_.Write("tools/make",
             "#!/bin/sh\n"
             "dir=\"$(dirname \"$0\")\"\n"
             "echo start >> \"$dir/make.log\"\n"
             "while [ ! -e \"$dir/release\" ]; do sleep 0.02; done\n"
             "echo end >> \"$dir/make.log\"\n");
  WriteProject(ProjectText(true));
  const std::vector<std::string> argv = {vrtest::VrprjtkPath(), "build", "p.prj"};
  const std::vector<std::string> env = {"HOME=" + tmp_.Path("home")};
  vrtest::Started first = vrtest::Start(argv, tmp_.Path("proj"), env, tmp_.Path("first"));
  // The second run starts only after the first make has started, so it certainly finds the build
  // in progress.
  ASSERT_TRUE(vrtest::WaitFor([&] { return MakeLog() == "start\n"; })) << MakeLog();
  vrtest::Started second = vrtest::Start(argv, tmp_.Path("proj"), env, tmp_.Path("second"));
  const std::string waiting = "Waiting for another build of p.prj to finish\n";
  ASSERT_TRUE(vrtest::WaitFor([&] { return ReadFile(second.out_path) == waiting; }))
      << ReadFile(second.out_path);
  // While the second run is waiting, make has not been started a second time.
  EXPECT_EQ("start\n", MakeLog());
  tmp_.Write("tools/release", "");
  RunResult one = vrtest::Finish(first), two = vrtest::Finish(second);
  const std::string build =
      "Generating makefile for p.prj\nCreating build directories for p.prj\nBuilding p.prj\n";
  EXPECT_EQ(0, one.exit_code) << one.out << one.err;
  EXPECT_EQ(build, one.out);
  EXPECT_EQ(0, two.exit_code) << two.out << two.err;
  EXPECT_EQ(waiting + build, two.out);
  // The start/end pairs do not interleave, so the two builds ran one after the other.
  EXPECT_EQ("start\nend\nstart\nend\n", MakeLog());
  // The lock file stays beside the makefile, hidden.
  EXPECT_TRUE(PathExists(tmp_.Path("proj/.Makefile.lock")));
}

// The make tool gets the toolkit's open descriptors and environment (a
// parallel make's job server in MAKEFLAGS, say), the held build locks
// themselves (named for it in WMAKE_LOCK_FDS) and the chain of projects
// being built.
TEST_F(DriverTest, TheMakeToolInheritsDescriptorsAndEnvironment) {
  tmp_.Write("tools/make",
             "#!/bin/sh\n"
             "log=\"$(dirname \"$0\")/make.log\"\n"
             "echo \"[$MAKEFLAGS]\" >> \"$log\"\n"
             "{ : >&7; } 2>/dev/null && echo 'fd 7 open' >> \"$log\"\n"
             "[ -n \"$VRPRJTK_HELD_LOCKS\" ] && echo 'lock named' >> \"$log\"\n"
             "for fd in $(echo \"$WMAKE_LOCK_FDS\" | tr ',' ' '); do\n"
             "  [ -e /proc/self/fd/${fd%%:*} ] && echo 'lock handed' >> \"$log\"; done\n"
             "case \"$VRPRJTK_PROJECT_CHAIN\" in *:p.prj) echo 'chain named' >> \"$log\";; esac\n"
             "exit 0\n");
  WriteProject(ProjectText(false));
  // The shell opens fd 7 and then execs the toolkit in its own place, so the toolkit starts with
  // that descriptor open and a MAKEFLAGS that names it.
  RunResult run = vrtest::Run(
      {"/bin/sh", "-c", "exec 7>/dev/null; exec \"$0\" build p.prj", vrtest::VrprjtkPath()},
      tmp_.Path("proj"), {"HOME=" + tmp_.Path("home"), "MAKEFLAGS= -j2 --jobserver-auth=7,7"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  // The makefile's lock and those of the build and module directories.
  EXPECT_EQ("[ -j2 --jobserver-auth=7,7]\nfd 7 open\nlock named\nlock handed\nlock handed\nlock handed\n"
            "chain named\n",
            MakeLog());
}

// A build of a project that a run higher up is building (named in the
// chain it inherited) is a sub-project cycle: reported, nothing built.
TEST_F(DriverTest, ASubProjectCycleIsReportedBeforeBuilding) {
  WriteProject(ProjectText(false));
  struct stat info;
  ASSERT_EQ(0, stat(tmp_.Path("proj/p.prj").c_str(), &info));
  // A chain entry is device:inode:name, and entries are separated by '/'. This run's own entry
  // sits in the middle, and the report starts from this project and follows the chain back to it.
  const std::string self = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":p.prj";
  RunResult run = vrtest::Run({vrtest::VrprjtkPath(), "build", "p.prj"}, tmp_.Path("proj"),
                              {"HOME=" + tmp_.Path("home"), "VRPRJTK_PROJECT_CHAIN=1:2:top.prj/" + self +
                                                                "/3:4:q.prj"});
  EXPECT_EQ(97, run.exit_code) << run.out << run.err;
  EXPECT_EQ("ERROR: Sub-project cycle: p.prj -> q.prj -> p.prj\n", run.out);
  // The cycle is found before make runs.
  EXPECT_EQ("", MakeLog());
  // Without the project in the chain, the build goes on.
  run = vrtest::Run({vrtest::VrprjtkPath(), "build", "p.prj"}, tmp_.Path("proj"),
                    {"HOME=" + tmp_.Path("home"), "VRPRJTK_PROJECT_CHAIN=1:2:top.prj/3:4:q.prj"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
}

// The engine cannot be configured once it is running: start-up then fails.
TEST(BasicInitTest, EngineThatCannotBeConfigured) {
  // Once the engine is running, SQLite refuses sqlite3_config, so basic_init must fail and print
  // its error on stdout.
  ASSERT_EQ(SQLITE_OK, sqlite3_initialize());
  testing::internal::CaptureStdout();
  EXPECT_FALSE(basic_init());
  EXPECT_EQ("ERROR: Could not initialize database engine\n", testing::internal::GetCapturedStdout());
}

}  // namespace
