/*
 * Tests the input log. Between StartInputLog and TakeInputLog, each question asked through the
 * host functions is recorded with its answer: variables, file and directory tests, loads, resolved
 * paths, listings, PATH lookups, program runs and the working directory. HostInputLogStillHolds
 * later tells whether every recorded answer would still come out the same. The main table records
 * one question per case, checks that the log holds, changes the world and checks that it no longer
 * holds. Other tests cover control variables kept out of the log, a log spoiled by one question
 * answered two ways, and damaged logs.
 */
#include "util/input_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "util/files.h"
#include "util/host_interface.h"
#include "util/paths.h"

namespace {

using vrtest::ScopedEnv;

// The log of the questions `ask` asks, taken as one block.
std::string LogOf(const std::function<void()> &ask) {
  // The log comes back as a malloc'd block of `length` bytes. A null block is shown as "(none)",
  // meaning no usable log.
  StartInputLog();
  ask();
  size_t length = 0;
  char *block = TakeInputLog(&length);
  std::string log = block ? std::string(block, length) : std::string("(none)");
  free(block);
  return log;
}

// Only the answer 1 counts as holding.
bool StillHolds(const std::string &log) { return HostInputLogStillHolds(log.data(), log.size()) == 1; }

std::string Owned(char *text) {
  std::string copy = text ? text : "(null)";
  free(text);
  return copy;
}

// Each kind of question asked through the door; the answer holds until the
// world changes the way the case says, then it no longer does.
TEST(InputLogTest, AnAnswerHoldsUntilWhatItDependsOnChanges) {
  struct Case {
    const char *name;
    std::function<void(vrtest::TempDir &)> ask;
    std::function<void(vrtest::TempDir &)> change;
  };
  // Each change is one a shallow check would miss. The edited project text keeps its size, the new
  // inc entry is a hidden name, and the new command lands in bin1, ahead of bin2 on PATH.
  const std::vector<Case> cases = {
      {"a variable set",
       [](vrtest::TempDir &) { HostEnvironment("VR_INPUT_LOG_TEST"); },
       [](vrtest::TempDir &) { setenv("VR_INPUT_LOG_TEST", "other", 1); }},
      {"a file that appears",
       [](vrtest::TempDir &dir) { FileExists(dir.Path("inc/*.inc").c_str()); },
       [](vrtest::TempDir &dir) { dir.Write("inc/a.inc", ""); }},
      {"a directory that goes",
       [](vrtest::TempDir &dir) { DirectoryExists(dir.Path("inc").c_str()); },
       [](vrtest::TempDir &dir) { std::filesystem::remove_all(dir.Path("inc")); }},
      {"a text edited to the same size",
       [](vrtest::TempDir &dir) { free(LoadTextFile(dir.Path("p.prj").c_str())); },
       [](vrtest::TempDir &dir) { dir.Write("p.prj", "{\"B\": 1}\n"); }},
      {"a link retargeted",
       [](vrtest::TempDir &dir) { Owned(RealPathOrCopy(dir.Path("src/link.f90").c_str())); },
       [](vrtest::TempDir &dir) {
         ASSERT_EQ(0, unlink(dir.Path("src/link.f90").c_str()));
         ASSERT_EQ(0, symlink(dir.Path("other.f90").c_str(), dir.Path("src/link.f90").c_str()));
       }},
      {"a directory of a file replaced by a link",
       [](vrtest::TempDir &dir) { Owned(CombinePaths(dir.Path("src").c_str(), "a.f90")); },
       [](vrtest::TempDir &dir) {
         dir.Write("elsewhere/a.f90", "end\n");
         ASSERT_EQ(0, rename(dir.Path("src").c_str(), dir.Path("old").c_str()));
         ASSERT_EQ(0, symlink(dir.Path("elsewhere").c_str(), dir.Path("src").c_str()));
       }},
      {"a file of a resolved path removed",
       [](vrtest::TempDir &dir) { Owned(RealPathOrCopy(dir.Path("src/a.f90").c_str())); },
       [](vrtest::TempDir &dir) { ASSERT_EQ(0, unlink(dir.Path("src/a.f90").c_str())); }},
      {"a regular file that becomes a directory",
       [](vrtest::TempDir &dir) { IsRegularFile(dir.Path("other.f90").c_str()); },
       [](vrtest::TempDir &dir) {
         ASSERT_EQ(0, unlink(dir.Path("other.f90").c_str()));
         vrtest::MakeDirs(dir.Path("other.f90"));
       }},
      {"an entry added to a listed directory",
       [](vrtest::TempDir &dir) { HostListDirectory(dir.Path("inc").c_str(), nullptr, nullptr); },
       [](vrtest::TempDir &dir) { dir.Write("inc/.hidden", ""); }},
      {"a command found earlier on PATH",
       [](vrtest::TempDir &) { Owned(HostFindCommand("vr-input-log-tool")); },
       [](vrtest::TempDir &dir) {
         dir.Write("bin1/vr-input-log-tool", "#!/bin/sh\n");
         ASSERT_EQ(0, chmod(dir.Path("bin1/vr-input-log-tool").c_str(), 0755));
       }},
      {"a program that answers otherwise",
       [](vrtest::TempDir &dir) {
         const std::string path = dir.Path("inc/keep");
         const char *argv[] = {"test", "-e", path.c_str(), nullptr};
         HostAskProgram(argv, nullptr);
       },
       [](vrtest::TempDir &dir) { ASSERT_EQ(0, unlink(dir.Path("inc/keep").c_str())); }},
      {"the working directory",
       [](vrtest::TempDir &) { Owned(HostWorkingDirectory()); },
       [](vrtest::TempDir &dir) { ASSERT_EQ(0, chdir(dir.Path("src").c_str())); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh tree and a PATH of bin1, bin2, then the system directories. The tool
    // exists only in bin2, so the lookup answers bin2 until the change puts one in bin1.
    ScopedEnv variable("VR_INPUT_LOG_TEST", "value");
    vrtest::TempDir dir;
    // One case changes the working directory, so it is saved here and restored at the end of every
    // case.
    const std::string old_directory = std::filesystem::current_path();
    ScopedEnv path("PATH", (dir.Path("bin1") + ":" + dir.Path("bin2") + ":/usr/bin:/bin").c_str());
    dir.Write("bin2/vr-input-log-tool", "#!/bin/sh\n");
    ASSERT_EQ(0, chmod(dir.Path("bin2/vr-input-log-tool").c_str(), 0755));
    dir.Write("p.prj", "{\"A\": 1}\n");
    dir.Write("inc/keep", "");
    dir.Write("src/a.f90", "end\n");
    dir.Write("other.f90", "end\n");
    // src/link.f90 points at src/a.f90 until a case points it at other.f90 instead.
    ASSERT_EQ(0, symlink(dir.Path("src/a.f90").c_str(), dir.Path("src/link.f90").c_str()));
    std::string log = LogOf([&] { c.ask(dir); });
    // A missing log stops the case, since the checks after it would mean nothing.
    ASSERT_NE("(none)", log);
    EXPECT_TRUE(StillHolds(log));
    c.change(dir);
    EXPECT_FALSE(StillHolds(log));
    ASSERT_EQ(0, chdir(old_directory.c_str()));
  }
}

// The toolkit's own control variables steer a run but are never questions:
// a makefile stands whoever runs it.
TEST(InputLogTest, ControlVariablesAreNotNoted) {
  ScopedEnv chain("VRPRJTK_PROJECT_CHAIN", "1:2:p.prj");
  // HostControlVariable on VRPRJTK_PROJECT_CHAIN reads the value without noting it, so changing
  // the variable leaves the log holding.
  std::string log = LogOf([] { HostControlVariable("VRPRJTK_PROJECT_CHAIN"); });
  ASSERT_NE("(none)", log);
  setenv("VRPRJTK_PROJECT_CHAIN", "3:4:q.prj", 1);
  EXPECT_TRUE(StillHolds(log));
  // Any other name is a question like any other.
  ScopedEnv variable("VR_INPUT_LOG_TEST", "value");
  // The same call on another name is noted, so a change spoils the log.
  log = LogOf([] { HostControlVariable("VR_INPUT_LOG_TEST"); });
  setenv("VR_INPUT_LOG_TEST", "other", 1);
  EXPECT_FALSE(StillHolds(log));
}

TEST(InputLogTest, AQuestionAnsweredTwoWaysSpoilsTheLog) {
  vrtest::TempDir dir;
  // Asking about build before and after making it gives one question two answers, and TakeInputLog
  // then returns null.
  std::string log = LogOf([&] {
    DirectoryExists(dir.Path("build").c_str());
    vrtest::MakeDirs(dir.Path("build"));
    DirectoryExists(dir.Path("build").c_str());
  });
  EXPECT_EQ("(none)", log);
}

TEST(InputLogTest, ADamagedLogDoesNotHold) {
  ScopedEnv variable("VR_INPUT_LOG_TEST", "value");
  std::string log = LogOf([] { HostEnvironment("VR_INPUT_LOG_TEST"); });
  ASSERT_TRUE(StillHolds(log));
  // A log cut short by one byte must not hold, and neither must one whose first byte is replaced
  // by INPUT_KINDS.
  EXPECT_FALSE(StillHolds(log.substr(0, log.size() - 1)));
  std::string unknown = log;
  unknown[0] = static_cast<char>(INPUT_KINDS);
  EXPECT_FALSE(StillHolds(unknown));
}

}  // namespace
