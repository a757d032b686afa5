// A build is never left half done by the toolkit itself: through the real
// vrprjtk, wmake and gfortran, a makefile that cannot be written whole
// leaves the old one and builds nothing; a run stopped or killed while it
// writes leaves the old makefile; two builds of one project at once take
// turns; a parent builds its sub-projects without waiting for itself; and a
// stop signal sent to vrprjtk alone ends the make tool and its compilers.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/schema_check.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

namespace fs = std::filesystem;
using vrtest::ReadFile;
using vrtest::RunResult;

const char kMain[] = "program main\n  use greeting\n  call hello()\nend program main\n";
const char kGreeting[] =
    "module greeting\ncontains\n  subroutine hello()\n    print '(a)', 'hello'\n  end subroutine\n"
    "end module greeting\n";

class BuildSafetyTest : public vrtest::ToolTreeTest {
 protected:
  void SetUp() override {
    ToolTreeTest::SetUp();
    if (HasFatalFailure()) return;
    vrtest::MakeDirs(root_ + "/p");
    // A make tool that notes each start in make.log, then is the real one.
    WriteScript("tools/make", "#!/bin/sh\necho started >> \"" + root_ + "/tools/make.log\"\nexec \"" +
                                  vrtest::WmakePath() + "\" \"$@\"\n");
    Settings("gfortran");
  }

  void WriteScript(const std::string &relative, const std::string &text) const {
    vrtest::WriteScript(Path(relative), text);
  }

  // The user's tool settings: the logging make tool and `fortran`.
  void Settings(const std::string &fortran) const {
    tmp_.Write("home/.vendrel/Compiler.3.json",
               "{\"Fortran Location\":\"" + fortran + "\",\"C Location\":\"gcc\",\"AR Location\":\"ar\","
               "\"Make Location\":\"" + root_ + "/tools/make\"}");
  }

  // A project p.prj in p/ with these sources and an automatic makefile.
  void WriteProject(const std::vector<std::string> &files) const {
    std::string list;
    for (const std::string &name : files)
      list += (list.empty() ? "" : ",") + std::string("{\"filename\":\"") + name + "\",\"enabled\":1}";
    const std::string text = "{\"Name\":\"p\",\"Root\":{\"Files\":[" + list +
                             "]},\"Options\":{\"Revision\":2,\"Target\":\"p\",\"Build Options\":"
                             "{\"Makefile\":\"Makefile\",\"Auto Makefile\":\"true\","
                             "\"Auto Management\":\"false\"}}}";
    EXPECT_EQ(std::vector<std::string>{}, vrtest::SchemaErrors(vrtest::ProjectSchema(), text));
    tmp_.Write("p/p.prj", text);
  }

  std::vector<std::string> Environment() const { return vrtest::ToolEnvironment(Path("home")); }

  RunResult RunIn(const std::string &directory, const std::vector<std::string> &argv) const {
    return vrtest::Run(argv, root_ + "/" + directory, Environment());
  }

  vrtest::Started StartIn(const std::string &directory, const std::vector<std::string> &argv,
                          const std::string &output) const {
    return vrtest::Start(argv, root_ + "/" + directory, Environment(), root_ + "/" + output);
  }

  std::string MakeLog() const { return ReadFile(Path("tools/make.log")); }
};

TEST_F(BuildSafetyTest, AMakefileThatCannotBeWrittenKeepsTheOldOneAndBuildsNothing) {
  tmp_.Write("p/src/main.f90", kMain);
  tmp_.Write("p/src/greeting.f90", kGreeting);
  WriteProject({"src/greeting.f90", "src/main.f90"});
  RunResult first = RunIn("p", {vrtest::VrprjtkPath(), "build", "p.prj"});
  ASSERT_EQ(0, first.exit_code) << first.out << first.err;
  ASSERT_EQ("started\n", MakeLog());
  const std::string old_makefile = ReadFile(Path("p/Makefile"));
  // The project changes, so the makefile would change with it.
  tmp_.Write("p/src/extra.f90", "subroutine extra()\nend subroutine\n");
  WriteProject({"src/extra.f90", "src/greeting.f90", "src/main.f90"});

  struct {
    const char *what;
    std::string squatter;  // a directory made at this path first
    std::vector<std::string> argv;
    std::string error;
  } cases[] = {
      {"a file size limit", "",
       {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" build p.prj", vrtest::VrprjtkPath()},
       "ERROR: Creating the makefile failed (-5): ./Makefile: File too large\n"},
      {"a directory where the temporary goes", "p/.Makefile.tmp",
       {vrtest::VrprjtkPath(), "build", "p.prj"},
       "ERROR: Could not open the makefile for writing: ./Makefile: File exists\n"},
  };
  for (const auto &c : cases) {
    if (!c.squatter.empty()) vrtest::MakeDirs(Path(c.squatter));
    RunResult run = RunIn("p", c.argv);
    EXPECT_EQ(97, run.exit_code) << c.what << "\n" << run.out << run.err;
    EXPECT_EQ("Generating makefile for p.prj\n" + c.error +
                  "Creating build directories for p.prj\nERROR: The project 'p.prj' failed to build\n",
              run.out)
        << c.what;
    EXPECT_EQ(old_makefile, ReadFile(Path("p/Makefile"))) << c.what;
    EXPECT_EQ("started\n", MakeLog()) << c.what << ": the make tool ran";
    if (!c.squatter.empty()) fs::remove(Path(c.squatter));
    EXPECT_FALSE(vrtest::PathExists(Path("p/.Makefile.tmp"))) << c.what;
  }

  // Once the obstacle is gone, the next build is whole again.
  RunResult fixed = RunIn("p", {vrtest::VrprjtkPath(), "build", "p.prj"});
  ASSERT_EQ(0, fixed.exit_code) << fixed.out << fixed.err;
  EXPECT_NE(std::string::npos, ReadFile(Path("p/Makefile")).find("src/extra.f90"));
  EXPECT_EQ("hello\n", RunIn("p", {Path("p/p")}).out);
}

// A large makefile takes a while to write; a stop in that time removes the
// unfinished one, a kill leaves it for the next run to replace, and the old
// makefile stays as it was either way.
TEST_F(BuildSafetyTest, AStopOrAKillWhileTheMakefileIsWrittenLeavesTheOldOne) {
  tmp_.Write("p/src/main.f90", "program main\nend program main\n");
  WriteProject({"src/main.f90"});
  ASSERT_EQ(0, RunIn("p", {vrtest::VrprjtkPath(), "makefile", "p.prj"}).exit_code);
  const std::string old_makefile = ReadFile(Path("p/Makefile"));
  // Sources that do not exist still get their rules (and take no scanning).
  std::vector<std::string> many;
  for (int i = 0; i < 40000; i++) many.push_back("src/s" + std::to_string(i) + ".f90");
  WriteProject(many);

  struct {
    int signal_number;
    int exit_code;
    const char *output_end;  // what the run's output ends with
  } cases[] = {
      {SIGTERM, 97, "ERROR: The project 'p.prj' failed to build\n"},
      {SIGKILL, 128 + SIGKILL, "Generating makefile for p.prj\n"},
  };
  const std::string temporary = Path("p/.Makefile.tmp");
  for (const auto &c : cases) {
    vrtest::Started run = StartIn("p", {vrtest::VrprjtkPath(), "makefile", "p.prj"}, "run");
    ASSERT_TRUE(vrtest::WaitFor([&] {
      struct stat info;
      return stat(temporary.c_str(), &info) == 0 && info.st_size > 0;
    })) << "the makefile was never begun";
    kill(run.pid, c.signal_number);
    RunResult stopped = vrtest::Finish(run);
    EXPECT_EQ(c.exit_code, stopped.exit_code) << stopped.out << stopped.err;
    const std::string end = c.output_end;
    EXPECT_EQ(end, stopped.out.substr(stopped.out.size() - std::min(stopped.out.size(), end.size())));
    EXPECT_EQ(old_makefile, ReadFile(Path("p/Makefile"))) << "signal " << c.signal_number;
    EXPECT_EQ(c.signal_number == SIGKILL, vrtest::PathExists(temporary)) << "signal " << c.signal_number;
  }
  // The next run replaces what the kill left behind.
  RunResult made = RunIn("p", {vrtest::VrprjtkPath(), "makefile", "p.prj"});
  EXPECT_EQ(0, made.exit_code) << made.out << made.err;
  EXPECT_FALSE(vrtest::PathExists(temporary));
  EXPECT_NE(std::string::npos, ReadFile(Path("p/Makefile")).find("src/s39999.f90"));
}

// Two builds of one generated project started together, three rounds with
// work to do in each: both succeed every time and the program is right.
TEST_F(BuildSafetyTest, TwoBuildsOfOneProjectAtOnceTakeTurns) {
  const std::string generator = vrtest::GeneratorPath();
  if (!vrtest::PathExists(generator)) GTEST_SKIP() << "no " << generator;
  RunResult generated = vrtest::Run({generator, "300", "14", Path("g")});
  ASSERT_EQ(0, generated.exit_code) << generated.out << generated.err;
  std::string expected = ReadFile(Path("g/expected_output.txt"));
  ASSERT_NE("", expected);
  if (expected.back() != '\n') expected += '\n';
  std::vector<std::string> sources;
  {
    std::ifstream order(Path("g/compile_order.txt"));
    for (std::string line; std::getline(order, line);) sources.push_back(line);
  }
  ASSERT_GE(sources.size(), 40u);

  for (int round = 0; round < 3; round++) {
    if (round > 0) {
      // Work for the next round: twenty objects and the program are gone.
      for (size_t i = 0; i < 20; i++) {
        const std::string name = fs::path(sources[i * (sources.size() / 20)]).stem().string();
        fs::remove(Path("g/build/" + name + ".o"));
      }
      fs::remove(Path("g/bench"));
    }
    vrtest::Started one = StartIn("g", {vrtest::VrprjtkPath(), "build", "bench.prj"}, "one");
    vrtest::Started two = StartIn("g", {vrtest::VrprjtkPath(), "build", "bench.prj"}, "two");
    RunResult first = vrtest::Finish(one), second = vrtest::Finish(two);
    EXPECT_EQ(0, first.exit_code) << "round " << round << "\n" << first.out << first.err;
    EXPECT_EQ(0, second.exit_code) << "round " << round << "\n" << second.out << second.err;
    RunResult program = RunIn("g", {Path("g/bench")});
    EXPECT_EQ(expected, program.out) << "round " << round;
  }
}

// A parent builds its sub-project from inside its own make run, and may
// share its makefile (and so its lock) with it: no run waits for itself.
TEST_F(BuildSafetyTest, AParentBuildsItsSubProjectWithoutWaitingForItself) {
  struct {
    const char *what;
    const char *calc_options;     // the parent's build options
    const char *mathlib_options;  // the sub-project's
  } cases[] = {
      {"makefiles of their own", nullptr, nullptr},
      {"one makefile shared",
       "\"Makefile\": \"Makefile\", \"Auto Makefile\": \"true\", \"Auto Management\": \"false\"",
       "\"Makefile\": \"../Makefile\", \"Auto Makefile\": \"true\", \"Auto Management\": \"false\""},
  };
  const std::string shipped =
      "\"Makefile\": \"Makefile\", \"Auto Makefile\": \"true\", \"Auto Management\": \"true\"";
  for (const auto &c : cases) {
    fs::remove_all(Path("calc"));
    fs::copy(vrtest::SourceDir() + "/examples/calc", Path("calc"), fs::copy_options::recursive);
    for (const auto &[file, options] : {std::pair{"calc/calc.prj", c.calc_options},
                                        std::pair{"calc/mathlib/mathlib.prj", c.mathlib_options}}) {
      if (options == nullptr) continue;
      std::string text = ReadFile(Path(file));
      const size_t at = text.find(shipped);
      ASSERT_NE(std::string::npos, at) << file;
      text.replace(at, shipped.size(), options);
      ASSERT_TRUE(vrtest::WriteFile(Path(file), text));
    }
    for (int run = 0; run < 2; run++) {
      // A wait for itself would never end: give up after two minutes.
      RunResult build = RunIn("calc", {"timeout", "120", vrtest::VrprjtkPath(), "build", "calc.prj"});
      ASSERT_EQ(0, build.exit_code) << c.what << " (run " << run << ")\n" << build.out << build.err;
      EXPECT_EQ(std::string::npos, build.out.find("Waiting for another build"))
          << c.what << "\n" << build.out;
      // The second build has nothing to do, also when the sub-project's
      // make run shares the parent's makefile and so its make tool's log.
      if (run == 1) {
        EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(build.out))
            << c.what << "\n" << build.out;
        EXPECT_EQ("", build.err) << c.what;
      }
    }
    RunResult program = RunIn("calc", {Path("calc/calc")});
    EXPECT_NE(std::string::npos, program.out.find("polynomial from the mathlib static library: 17.0000"))
        << c.what << "\n" << program.out;
  }
}

// SIGINT, SIGTERM or SIGHUP sent to vrprjtk alone while the make tool runs
// a (stand-in) compiler ends them both; vrprjtk waits and fails the build.
TEST_F(BuildSafetyTest, AStopSentToTheToolkitAloneEndsTheMakeToolAndItsCompilers) {
  // The stand-in compiler notes its process id and then never finishes.
  WriteScript("tools/fc", "#!/bin/sh\necho $$ > \"" + root_ + "/tools/fc.pid\"\nexec sleep 120\n");
  Settings(Path("tools/fc"));
  tmp_.Write("p/src/main.f90", "program main\nend program main\n");
  WriteProject({"src/main.f90"});

  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    fs::remove(Path("tools/fc.pid"));
    vrtest::Started run = StartIn("p", {vrtest::VrprjtkPath(), "build", "p.prj"}, "run");
    ASSERT_TRUE(vrtest::WaitFor([&] { return ReadFile(Path("tools/fc.pid")) != ""; }))
        << "the compiler never started\n" << ReadFile(run.out_path);
    const int compiler = std::atoi(ReadFile(Path("tools/fc.pid")).c_str());
    ASSERT_GT(compiler, 0);
    kill(run.pid, signal_number);
    RunResult stopped = vrtest::Finish(run);
    EXPECT_EQ(97, stopped.exit_code) << "signal " << signal_number << "\n" << stopped.out << stopped.err;
    const std::string line = "ERROR: The project 'p.prj' failed to build\n";
    EXPECT_EQ(line, stopped.out.substr(stopped.out.size() - std::min(stopped.out.size(), line.size())))
        << stopped.out;
    const bool ended = vrtest::WaitFor([&] { return vrtest::ProcessEnded(compiler); }, 30);
    EXPECT_TRUE(ended) << "signal " << signal_number << ": the compiler was left running";
    if (!ended) kill(compiler, SIGKILL);
  }
}

}  // namespace
