/*
 * Tests the process helpers. RunProgram runs a null-terminated argument list in a directory, or
 * the current one when given null, and returns the exit status, or -1 when the program cannot
 * start, dies by a signal, or gets no arguments or a missing directory. SpawnProgram starts a
 * child from a SpawnRequest and returns its pid, or -1 with an errno code in its out parameter;
 * the caller collects the child with WaitForProgram. FindCommandOnPath returns the first
 * executable match from a colon-separated list.
 */
#include "util/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/command_search.h"
#include "util/spawn.h"

#include "support/test_support.h"

namespace {

TEST(ProcessTest, ReturnsExitStatus) {
  const char *ok[] = {"true", nullptr};
  const char *fails[] = {"sh", "-c", "exit 7", nullptr};
  EXPECT_EQ(0, RunProgram(ok, nullptr));
  EXPECT_EQ(7, RunProgram(fails, nullptr));
}

TEST(ProcessTest, FailuresToStartAndSignals) {
  const char *missing[] = {"vr-no-such-program", nullptr};
  // The shell sends itself SIGKILL, so there is no exit status, and the result is -1, the same as
  // for a program that never started.
  const char *killed[] = {"sh", "-c", "kill -9 $$", nullptr};
  const char *empty[] = {nullptr};
  EXPECT_EQ(-1, RunProgram(missing, nullptr));
  EXPECT_EQ(-1, RunProgram(killed, nullptr));
  EXPECT_EQ(-1, RunProgram(empty, nullptr));
  EXPECT_EQ(-1, RunProgram(nullptr, nullptr));
}

TEST(ProcessTest, RunsInTheGivenDirectory) {
  vrtest::TempDir dir;
  const char *touch[] = {"touch", "made-here", nullptr};
  EXPECT_EQ(0, RunProgram(touch, dir.path().c_str()));
  EXPECT_TRUE(vrtest::PathExists(dir.Path("made-here")));
  // A working directory that does not exist makes the run fail with -1.
  EXPECT_EQ(-1, RunProgram(touch, dir.Path("missing").c_str()));
}

TEST(ProcessTest, ArgumentsReachTheProgramUntouched) {
  vrtest::TempDir dir;
  // Shell syntax in an argument is a plain name, never run.
  std::string name = "$(touch pwned) `x` 'q' \"d\";*";
  const char *touch[] = {"touch", name.c_str(), nullptr};
  EXPECT_EQ(0, RunProgram(touch, dir.path().c_str()));
  // The file exists under the whole literal name, so the argument reached touch as one word.
  EXPECT_TRUE(vrtest::PathExists(dir.Path(name)));
  EXPECT_FALSE(vrtest::PathExists(dir.Path("pwned")));
}

}  // namespace

namespace {

// The shared spawner's request: streams, a directory, and the fields left
// for later refused.
TEST(SpawnTest, RequestsRunAsAsked) {
  // Standard output and standard error share one pipe, so the text also shows the order in which
  // the child wrote.
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  const char *argv[] = {"sh", "-c", "pwd; echo err >&2; cat", nullptr};
  SpawnRequest request;
  request.argv = argv;
  request.search_path = true;
  request.directory = "/";
  // With input from the null device, cat reads end of file at once and the child exits.
  request.input = kSpawnNull;
  request.output = ends[1];
  request.error = ends[1];
  int error = -1;
  pid_t child = SpawnProgram(request, &error);
  // The parent's write end is closed first; while it stays open, the read loop would never see end
  // of file.
  close(ends[1]);
  ASSERT_GT(child, 0) << error;
  std::string text;
  char chunk[256];
  for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
  close(ends[0]);
  int status = WaitForProgram(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ("/\nerr\n", text);
}

TEST(SpawnTest, FailuresSayWhy) {
  const char *argv[] = {"true", nullptr};
  const char *const launcher[] = {"srun", nullptr};
  const char *const environment[] = {"X=1", nullptr};
  struct Case {
    const char *what;
    SpawnRequest request;
    int error;
  };
  Case cases[] = {{"no arguments", {}, EINVAL}, {"a launcher", {}, ENOTSUP}, {"a preload", {}, ENOTSUP},
                  {"an environment", {}, ENOTSUP}, {"an output pipe", {}, ENOTSUP}, {"no PATH search", {}, ENOENT},
                  {"a missing directory", {}, ENOENT}};
  // Case 0 keeps an empty request, which fails with EINVAL for lack of arguments. Each later case
  // gets a runnable request, and then one field set below makes it fail.
  for (size_t i = 1; i < sizeof cases / sizeof cases[0]; i++) {
    cases[i].request.argv = argv;
    cases[i].request.search_path = true;
  }
  cases[1].request.launcher = launcher;
  cases[2].request.preload = "libx.so";
  cases[3].request.environment = environment;
  cases[4].request.output_pipe = true;
  // Without a path search, the bare name true is not found, which gives ENOENT.
  cases[5].request.search_path = false;
  cases[6].request.directory = "/vr-no-such-directory";
  for (const Case &c : cases) {
    int error = 0;
    EXPECT_EQ(-1, SpawnProgram(c.request, &error)) << c.what;
    EXPECT_EQ(c.error, error) << c.what;
  }
}

TEST(CommandSearchTest, FindsTheFirstExecutableOnThePath) {
  vrtest::TempDir dir;
  ASSERT_TRUE(vrtest::MakeDirs(dir.Path("a")) && vrtest::MakeDirs(dir.Path("b")));
  // a/tool comes first on the path but is not executable, so the search passes over it to b/tool.
  ASSERT_TRUE(vrtest::WriteFile(dir.Path("a/tool"), "not executable"));
  ASSERT_TRUE(vrtest::WriteFile(dir.Path("b/tool"), "#!/bin/sh\n"));
  ASSERT_EQ(0, chmod(dir.Path("b/tool").c_str(), 0755));
  const std::string path = dir.Path("a") + ":" + dir.Path("b");
  struct Case {
    const char *command;
    std::string path_list, found;
  } cases[] = {
      {"tool", path, dir.Path("b/tool")},
      {"tool", dir.Path("a"), ""},
      {"missing", path, ""},
      {"sh", "/vr-none::/bin", "/bin/sh"},
      {"", path, ""},
  };
  // Empty entries and missing directories in the list are skipped, as in /vr-none::/bin, and an
  // empty command finds nothing.
  for (const Case &c : cases) EXPECT_EQ(c.found, FindCommandOnPath(c.command, c.path_list.c_str())) << c.command;
  // A command that names a path is returned as given when it is executable, with no search. A
  // non-executable one gives an empty result, even though the list holds an executable tool.
  EXPECT_EQ(dir.Path("b/tool"), FindCommandOnPath(dir.Path("b/tool").c_str(), ""));
  EXPECT_EQ("", FindCommandOnPath(dir.Path("a/tool").c_str(), path.c_str()));
}

}  // namespace
