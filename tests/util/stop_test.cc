#include "util/stop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "util/spawn.h"
#include "support/test_support.h"

namespace {

// A stop that comes while a program is being started (after the start has
// begun, before its group is registered) must still end that program: the
// start finishes the stop once the group is known. Each case runs in a
// child process, since a stop ends the process; the signal is raised on
// the starting thread itself, so the order is fixed, not a matter of luck.
struct StopCase {
  const char *name;
  bool stop_before_begin;  // the stop comes before the start begins
};

class StopDuringStartTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopDuringStartTest, TheProgramEndsWithTheRun) {
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    InstallStopHandlers(nullptr, 97);
    if (GetParam().stop_before_begin) {
      raise(SIGTERM);  // no start under way: the run ends here
      _exit(1);
    }
    if (!BeginGroupStart()) _exit(2);
    raise(SIGTERM);  // a start is under way: the handler leaves the end to it
    const char *const argv[] = {"sleep", "60", nullptr};
    SpawnRequest request;
    request.argv = argv;
    request.search_path = true;
    request.own_group = true;
    const pid_t sleeper = SpawnProgram(request, nullptr);
    if (sleeper < 0) _exit(5);
    if (write(ends[1], &sleeper, sizeof sleeper) != sizeof sleeper) _exit(3);
    EndGroupStart(sleeper);  // ends the run: the sleeper's group gets the stop
    _exit(4);
  }
  close(ends[1]);
  pid_t sleeper = 0;
  const bool started = read(ends[0], &sleeper, sizeof sleeper) == sizeof sleeper;
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(97, WEXITSTATUS(status));
  EXPECT_EQ(!GetParam().stop_before_begin, started);
  if (started) {
    // The sleeper is our grandchild: once its parent is gone it is
    // reparented, so it can only be watched through /proc.
    const bool ended = vrtest::WaitFor([&] { return vrtest::ProcessEnded(sleeper); }, 60);
    EXPECT_TRUE(ended) << "the program started during the stop was left running";
    if (!ended) kill(sleeper, SIGKILL);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StopDuringStartTest,
                         ::testing::Values(StopCase{"StopWhileStarting", false},
                                           StopCase{"StopBeforeAnyStart", true}),
                         [](const ::testing::TestParamInfo<StopCase> &param) { return param.param.name; });

}  // namespace
