// A change is a change whatever its time stamp, and a killed or stopped
// build leaves no stuck or unlocked tree: through the real vrprjtk, wmake
// and each tested Fortran compiler (gfortran and flang-new-19), after each
// of these actions `vrprjtk build` gives the program that a clean build of
// a fresh copy gives, and the build after it compiles and links nothing.
// The random steps on a generated project are in
// slow/changed_inputs_random_test.cc.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "support/changed_inputs_fixture.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

namespace fs = std::filesystem;
using vrtest::ChangedInputsTest;
using vrtest::kMain;
using vrtest::ReadFile;
using vrtest::RunResult;
using vrtest::SetTime;

// The fixture's parts that the actions below use.
class ChangedInputsRow : public ChangedInputsTest {
 public:
  using ChangedInputsTest::Build;
  using ChangedInputsTest::files_;
  using ChangedInputsTest::P;
  using ChangedInputsTest::Path;
  using ChangedInputsTest::RunIn;
  using ChangedInputsTest::StartBuild;
  using ChangedInputsTest::tmp_;
  using ChangedInputsTest::WriteProject;
};

// Counts the places where `what` occurs in `text`. Each search restarts one character past the
// last match, so overlapping matches count too: Count("aaa", "aa") is 2. The rows use it to check
// that an error or warning line is printed exactly once.
size_t Count(const std::string &text, const std::string &what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
  return count;
}

// One action on a built tree; the tree p/ is fresh before the first build.
struct ChangedInput {
  // Becomes the first half of the test's name in the instantiation below, so it must hold only
  // letters, digits and underscores.
  const char *name;
  // Shown through SCOPED_TRACE, so a failure names the action in words.
  const char *what;
  // Passed to the fixture's Reset before the first build. Only the object-list row sets it, to 60;
  // every other row passes 0.
  int extra_sources;
  // Runs after the first build has printed 1 and before ExpectLikeCleanBuild. An ASSERT inside it
  // leaves only the lambda, not the test.
  void (*action)(ChangedInputsRow &t);
};

// Every row here is run once with each compiler in vrtest::kFortranCompilers.
const ChangedInput kChangedInputs[] = {
    {"NewHeaderInAnEarlierIncludeDirectory",
     "a new cfg.h in an earlier include directory changes the USE set (older than the object)", 0,
     [](ChangedInputsRow &t) {
       t.tmp_.Write("p/inc1/cfg.h", "#define USE_B\n");
       // Dating the new header an hour back makes it older than the object, so the build cannot
       // tell the change from time stamps alone.
       SetTime(t.P("inc1/cfg.h"), -3600);
     }},
    {"OlderCopyMovedOverASource", "an older copy of a source moved over it", 0,
     [](ChangedInputsRow &t) {
       t.tmp_.Write("p/src/ma.new", "module ma\n  integer, parameter :: v = 3\nend module ma\n");
       SetTime(t.P("src/ma.new"), -3600);
       // The copy is written under another name and dated back first. rename keeps that older
       // time, so the source ends up older than its object.
       fs::rename(t.P("src/ma.new"), t.P("src/ma.f90"));
     }},
    {"FutureDatedObjectThenSourceEdited", "a future-dated object, then its source edited", 0,
     [](ChangedInputsRow &t) {
       // The object is dated an hour ahead, so the edit just after it still leaves the source
       // older than the object.
       SetTime(t.P("build/ma.o"), 3600);
       t.tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 4\nend module ma\n");
     }},
    {"TruncatedObject",
     "a compile killed while the object was written: a truncated object newer than its source", 0,
     [](ChangedInputsRow &t) { ASSERT_EQ(0, truncate(t.P("build/ma.o").c_str(), 0)); }},
    {"KilledToolkitKeepsTheLockOfItsMakeRun",
     "vrprjtk killed: its make run keeps the lock, the next build waits for it", 0,
     [](ChangedInputsRow &t) {
       t.tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 5\nend module ma\n");
       t.tmp_.Write("tools/slow-compile", "");
       // The marker file is written before the build starts and removed only after the next build
       // returns. That way the killed run's make is still busy when the next build looks for the
       // lock.
       vrtest::Started killed = t.StartBuild("killed");
       ASSERT_TRUE(vrtest::WaitFor([&] { return vrtest::PathExists(t.Path("tools/compiling")); }))
           << ReadFile(killed.out_path);
       // SIGKILL lets vrprjtk clean up nothing. The next build must report that it is waiting and
       // still succeed.
       kill(killed.pid, SIGKILL);
       vrtest::Finish(killed);
       RunResult next = t.Build();
       fs::remove(t.Path("tools/slow-compile"));
       EXPECT_EQ(0, next.exit_code) << next.out << next.err;
       EXPECT_NE(std::string::npos, next.out.find("Waiting for another build of p.prj to finish\n"))
           << next.out;
     }},
    {"StopDuringTheScan", "a stop during the scan ends the preprocessor", 0,
     [](ChangedInputsRow &t) {
       t.tmp_.Write("p/src/main.F90", std::string(kMain) + "! edited\n");
       t.tmp_.Write("tools/slow-scan", "");
       // The old pid file is removed first, so the wait below cannot read a pid left by an earlier
       // run.
       fs::remove(t.Path("tools/scan.pid"));
       vrtest::Started stopped = t.StartBuild("stopped");
       ASSERT_TRUE(vrtest::WaitFor([&] { return ReadFile(t.Path("tools/scan.pid")) != ""; }))
           << ReadFile(stopped.out_path);
       // Read only once the file is no longer empty, so atoi sees a whole pid.
       const int preprocessor = std::atoi(ReadFile(t.Path("tools/scan.pid")).c_str());
       kill(stopped.pid, SIGTERM);
       RunResult run = vrtest::Finish(stopped);
       fs::remove(t.Path("tools/slow-scan"));
       // 97 is the exit code the rows expect from a stopped build and from a sub-project cycle.
       EXPECT_EQ(97, run.exit_code) << run.out << run.err;
       const bool ended = vrtest::WaitFor([&] { return vrtest::ProcessEnded(preprocessor); }, 20);
       EXPECT_TRUE(ended) << "the preprocessor was left running";
       // A preprocessor still running is killed, so it does not outlive the test.
       if (!ended) kill(preprocessor, SIGKILL);
     }},
    {"ProjectListingItself", "a project that lists itself as a sub-project", 0,
     [](ChangedInputsRow &t) {
       std::vector<std::string> files = t.files_;
       files.push_back("p.prj");
       // The project is rewritten with itself among its files. The original list is written back
       // at the end of the action, so ExpectLikeCleanBuild starts from a normal project.
       t.WriteProject("p.prj", files);
       RunResult run = t.Build();
       EXPECT_EQ(97, run.exit_code) << run.out << run.err;
       EXPECT_EQ(1u, Count(run.out, "ERROR: Sub-project cycle: p.prj -> p.prj\n")) << run.out;
       t.WriteProject("p.prj", t.files_);
     }},
    {"ProjectsListingEachOther", "two projects that list each other", 0,
     [](ChangedInputsRow &t) {
       std::vector<std::string> files = t.files_;
       files.push_back("q.prj");
       t.WriteProject("p.prj", files);
       t.tmp_.Write("p/lib/q.f90", "subroutine q()\nend subroutine\n");
       t.WriteProject("q.prj", {"lib/q.f90", "p.prj"},
                      "\"Type\":2,\"Target\":\"libq.a\",\"Build Options\":{\"Makefile\":\"Makefile.q\","
                      "\"Auto Makefile\":\"true\",\"Auto Management\":\"false\"}");
       RunResult run = t.Build();
       EXPECT_EQ(97, run.exit_code) << run.out << run.err;
       EXPECT_EQ(1u, Count(run.out, "ERROR: Sub-project cycle: p.prj -> q.prj -> p.prj\n")) << run.out;
       // Only p.prj is restored; q.prj stays but is no longer listed.
       t.WriteProject("p.prj", t.files_);
     }},
    {"TwoProjectsInOneFolderAtOnce",
     "two projects in one folder sharing build/ and modules/, built at once", 0,
     [](ChangedInputsRow &t) {
       t.WriteProject("p2.prj", t.files_);
       t.tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 8\nend module ma\n");
       vrtest::Started one = t.StartBuild("one", "p.prj");
       // Both builds are started before either is finished, so they run at once on the same build/
       // and modules/.
       vrtest::Started two = t.StartBuild("two", "p2.prj");
       RunResult first = vrtest::Finish(one), second = vrtest::Finish(two);
       EXPECT_EQ(0, first.exit_code) << first.out << first.err;
       EXPECT_EQ(0, second.exit_code) << second.out << second.err;
       // p2's program printing 8 shows that the edit reached the second project's link.
       EXPECT_EQ("8\n", t.RunIn("p", {t.P("p2")}).out);
     }},
    {"DirectoryInThePlaceOfTheLog", "a directory in the place of the log", 0,
     [](ChangedInputsRow &t) {
       fs::remove(t.P("Makefile.cmdlog"));
       // The log file is replaced by a directory at the same path. The build must warn once, fall
       // back to time stamps and still pick up the edit.
       vrtest::MakeDirs(t.P("Makefile.cmdlog"));
       t.tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 9\nend module ma\n");
       RunResult run = t.Build();
       EXPECT_EQ(0, run.exit_code) << run.out << run.err;
       EXPECT_EQ(1u, Count(run.err, "Warning: Cannot use the command log Makefile.cmdlog: Is a directory; "
                                      "targets are compared by time\n"))
           << run.err;
       EXPECT_EQ("9\n", t.RunIn("p", {t.P("t")}).out);
     }},
    {"ObjectListLinksNothing", "the first build after a fresh one with an object list links nothing", 60,
     [](ChangedInputsRow &t) {
       // Only checks that the link goes through the object list. What the row really tests is the
       // second build in ExpectLikeCleanBuild.
       EXPECT_NE(std::string::npos, ReadFile(t.P("Makefile")).find("\"-Wl,@build/objects.lst\""));
     }},
    {"OlderModuleFilePutBack", "an older module file put back with its date (cp -p of a backup)", 0,
     [](ChangedInputsRow &t) {
       RunResult copied = t.RunIn("p", {"cp", "-p", t.P("modules/ma.mod"), t.Path("ma.mod.backup")});
       ASSERT_EQ(0, copied.exit_code) << copied.err;
       t.tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 11\nend module ma\n");
       RunResult edited = t.Build();
       ASSERT_EQ(0, edited.exit_code) << edited.out << edited.err;
       ASSERT_EQ("11\n", t.RunIn("p", {t.P("t")}).out);
       // cp -p restores the module file's old bytes and old time over the one built for 11. The
       // result is a module file older than the current source's compile.
       copied = t.RunIn("p", {"cp", "-p", t.Path("ma.mod.backup"), t.P("modules/ma.mod")});
       ASSERT_EQ(0, copied.exit_code) << copied.err;
     }},
};

// Each action is taken with each tested Fortran compiler.
typedef std::tuple<ChangedInput, const char *> InputWithCompiler;

class ChangedInputsCase : public ChangedInputsRow, public ::testing::WithParamInterface<InputWithCompiler> {
 protected:
  void SetUp() override {
    // Set before the base SetUp, so that SetUp already sees this row's compiler.
    fortran_ = std::get<1>(GetParam());
    ChangedInputsRow::SetUp();
  }
};

TEST_P(ChangedInputsCase, BuildsLikeACleanBuild) {
  const ChangedInput &c = std::get<0>(GetParam());
  SCOPED_TRACE(c.what);
  Reset(c.extra_sources);
  RunResult first = Build();
  ASSERT_EQ(0, first.exit_code) << first.out << first.err;
  // A failed first build stops the test here, before the action runs on a tree that was never
  // built.
  ASSERT_EQ("1\n", RunIn("p", {P("t")}).out);
  c.action(*this);
  ExpectLikeCleanBuild();
}

INSTANTIATE_TEST_SUITE_P(Actions, ChangedInputsCase,
                         ::testing::Combine(::testing::ValuesIn(kChangedInputs),
                                            ::testing::ValuesIn(vrtest::kFortranCompilers)),
                         [](const ::testing::TestParamInfo<InputWithCompiler> &row) {
                           // For example, "TruncatedObject_" followed by CompilerTestName of the
                           // compiler: one test for each row and compiler pair.
                           return std::string(std::get<0>(row.param).name) + "_" +
                                  vrtest::CompilerTestName(std::get<1>(row.param));
                         });

}  // namespace
