// A change is a change whatever its time stamp, and a killed or stopped
// build leaves no stuck or unlocked tree: through the real vrprjtk, wmake
// and gfortran, after each of these actions `vrprjtk build` gives the
// program that a clean build of a fresh copy gives, and the build after it
// compiles and links nothing. The random steps on a generated project are
// in slow/changed_inputs_random_test.cc.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/changed_inputs_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vrtest::ChangedInputsTest;
using vrtest::kMain;
using vrtest::ReadFile;
using vrtest::RunResult;
using vrtest::SetTime;

size_t Count(const std::string &text, const std::string &what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
  return count;
}

TEST_F(ChangedInputsTest, EachCaseBuildsLikeACleanBuild) {
  struct Case {
    const char *what;
    int extra_sources;
    std::function<void()> action;
  } cases[] = {
      {"1: a new cfg.h in an earlier include directory changes the USE set (older than the object)", 0,
       [&] {
         tmp_.Write("p/inc1/cfg.h", "#define USE_B\n");
         SetTime(P("inc1/cfg.h"), -3600);
       }},
      {"2: an older copy of a source moved over it", 0,
       [&] {
         tmp_.Write("p/src/ma.new", "module ma\n  integer, parameter :: v = 3\nend module ma\n");
         SetTime(P("src/ma.new"), -3600);
         fs::rename(P("src/ma.new"), P("src/ma.f90"));
       }},
      {"3: a future-dated object, then its source edited", 0,
       [&] {
         SetTime(P("build/ma.o"), 3600);
         tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 4\nend module ma\n");
       }},
      {"4: a compile killed while the object was written: a truncated object newer than its source", 0,
       [&] { ASSERT_EQ(0, truncate(P("build/ma.o").c_str(), 0)); }},
      {"5: vrprjtk killed: its make run keeps the lock, the next build waits for it", 0,
       [&] {
         tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 5\nend module ma\n");
         tmp_.Write("tools/slow-compile", "");
         vrtest::Started killed = StartBuild("killed");
         ASSERT_TRUE(vrtest::WaitFor([&] { return vrtest::PathExists(Path("tools/compiling")); }))
             << ReadFile(killed.out_path);
         kill(killed.pid, SIGKILL);
         vrtest::Finish(killed);
         RunResult next = Build();
         fs::remove(Path("tools/slow-compile"));
         EXPECT_EQ(0, next.exit_code) << next.out << next.err;
         EXPECT_NE(std::string::npos, next.out.find("Waiting for another build of p.prj to finish\n"))
             << next.out;
       }},
      {"6: a stop during the scan ends the preprocessor", 0,
       [&] {
         tmp_.Write("p/src/main.F90", std::string(kMain) + "! edited\n");
         tmp_.Write("tools/slow-scan", "");
         fs::remove(Path("tools/scan.pid"));
         vrtest::Started stopped = StartBuild("stopped");
         ASSERT_TRUE(vrtest::WaitFor([&] { return ReadFile(Path("tools/scan.pid")) != ""; }))
             << ReadFile(stopped.out_path);
         const int preprocessor = std::atoi(ReadFile(Path("tools/scan.pid")).c_str());
         kill(stopped.pid, SIGTERM);
         RunResult run = vrtest::Finish(stopped);
         fs::remove(Path("tools/slow-scan"));
         EXPECT_EQ(97, run.exit_code) << run.out << run.err;
         const bool ended = vrtest::WaitFor([&] { return vrtest::ProcessEnded(preprocessor); }, 20);
         EXPECT_TRUE(ended) << "the preprocessor was left running";
         if (!ended) kill(preprocessor, SIGKILL);
       }},
      {"7: a project that lists itself as a sub-project", 0,
       [&] {
         std::vector<std::string> files = files_;
         files.push_back("p.prj");
         WriteProject("p.prj", files);
         RunResult run = Build();
         EXPECT_EQ(97, run.exit_code) << run.out << run.err;
         EXPECT_EQ(1u, Count(run.out, "ERROR: Sub-project cycle: p.prj -> p.prj\n")) << run.out;
         WriteProject("p.prj", files_);
       }},
      {"7: two projects that list each other", 0,
       [&] {
         std::vector<std::string> files = files_;
         files.push_back("q.prj");
         WriteProject("p.prj", files);
         tmp_.Write("p/lib/q.f90", "subroutine q()\nend subroutine\n");
         WriteProject("q.prj", {"lib/q.f90", "p.prj"},
                      "\"Type\":2,\"Target\":\"libq.a\",\"Build Options\":{\"Makefile\":\"Makefile.q\","
                      "\"Auto Makefile\":\"true\",\"Auto Management\":\"false\"}");
         RunResult run = Build();
         EXPECT_EQ(97, run.exit_code) << run.out << run.err;
         EXPECT_EQ(1u, Count(run.out, "ERROR: Sub-project cycle: p.prj -> q.prj -> p.prj\n")) << run.out;
         WriteProject("p.prj", files_);
       }},
      {"8: two projects in one folder sharing build/ and modules/, built at once", 0,
       [&] {
         WriteProject("p2.prj", files_);
         tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 8\nend module ma\n");
         vrtest::Started one = StartBuild("one", "p.prj");
         vrtest::Started two = StartBuild("two", "p2.prj");
         RunResult first = vrtest::Finish(one), second = vrtest::Finish(two);
         EXPECT_EQ(0, first.exit_code) << first.out << first.err;
         EXPECT_EQ(0, second.exit_code) << second.out << second.err;
         EXPECT_EQ("8\n", RunIn("p", {P("p2")}).out);
       }},
      {"9: a directory in the place of the log", 0,
       [&] {
         fs::remove(P("Makefile.cmdlog"));
         vrtest::MakeDirs(P("Makefile.cmdlog"));
         tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 9\nend module ma\n");
         RunResult run = Build();
         EXPECT_EQ(0, run.exit_code) << run.out << run.err;
         EXPECT_EQ(1u, Count(run.err, "Warning: Cannot use the command log Makefile.cmdlog: Is a directory; "
                                      "targets are compared by time\n"))
             << run.err;
         EXPECT_EQ("9\n", RunIn("p", {P("t")}).out);
       }},
      {"10: the first build after a fresh one with an object list links nothing", 60,
       [&] { EXPECT_NE(std::string::npos, ReadFile(P("Makefile")).find("\"-Wl,@build/objects.lst\"")); }},
      {"11: an older module file put back with its date (cp -p of a backup)", 0,
       [&] {
         RunResult copied = RunIn("p", {"cp", "-p", P("modules/ma.mod"), Path("ma.mod.backup")});
         ASSERT_EQ(0, copied.exit_code) << copied.err;
         tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 11\nend module ma\n");
         RunResult edited = Build();
         ASSERT_EQ(0, edited.exit_code) << edited.out << edited.err;
         ASSERT_EQ("11\n", RunIn("p", {P("t")}).out);
         copied = RunIn("p", {"cp", "-p", Path("ma.mod.backup"), P("modules/ma.mod")});
         ASSERT_EQ(0, copied.exit_code) << copied.err;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset(c.extra_sources);
    RunResult first = Build();
    ASSERT_EQ(0, first.exit_code) << first.out << first.err;
    ASSERT_EQ("1\n", RunIn("p", {P("t")}).out);
    c.action();
    ExpectLikeCleanBuild();
  }
}

}  // namespace
