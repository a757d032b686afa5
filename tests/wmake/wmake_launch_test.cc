// The job launcher's parts that need no cluster: the words VRPRJTK_LAUNCHER
// gives, the CPUs of an allocation, and srun's lines told from the
// compiler's. The launches themselves run on a real cluster
// (tests/e2e/slurm).

#include "wmake_launch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vrtest::ScopedEnv;

// Sets up a launcher from the variables; what it said goes to *said.
WmLauncher FromEnvironment(std::string *said) {
  WmLauncher launcher;
  char *text = nullptr;
  size_t size = 0;
  // open_memstream gathers what WmSetUpLauncher prints into a heap buffer; text and size are
  // settled only once the stream is closed, so fclose must come before text is read, and the
  // buffer is the caller's to free.
  FILE *err = open_memstream(&text, &size);
  WmSetUpLauncher(&launcher, err);
  fclose(err);
  *said = text ? text : "";
  free(text);
  return launcher;
}

// Unset or empty values leave the launcher off and silent, even inside an allocation. Quotes and a
// backslash group words as the shell would. An unterminated quote, or srun outside an allocation,
// turns it off with a message. srun inside an allocation gains fixed options ending in --time=60.
TEST(WmLaunchTest, TheVariableGivesWordsSplitAsAShellDoesAndSrunNeedsAnAllocation) {
  const struct {
    const char *value;
    const char *job;  // SLURM_JOB_ID, or null
    bool on;
    std::vector<std::string> words;
    // An empty said is found in any output, so that case is checked by the exact-empty test below
    // instead.
    const char *said;  // a part of what it says, or ""
  } cases[] = {
      {nullptr, nullptr, false, {}, ""},
      {"", "7", false, {}, ""},
      {"env \"A=b c\" 'x y' z\\ w", nullptr, true, {"env", "A=b c", "x y", "z w"}, ""},
      {"nice -n 5", "7", true, {"nice", "-n", "5"}, ""},
      {"env 'unterminated", nullptr, false, {}, "cannot be split into words"},
      {"srun", nullptr, false, {}, "wmake: no Slurm allocation (SLURM_JOB_ID is not set): compiling on this machine"},
      {"srun", "7", true,
       {"srun", "--quiet", "--quit-on-interrupt", "--ntasks=1", "--nodes=1", "--cpus-per-task=1", "--exact",
        "--time=60"},
       ""},
  };
  for (const auto &c : cases) {
    ScopedEnv value("VRPRJTK_LAUNCHER", c.value);
    ScopedEnv job("SLURM_JOB_ID", c.job);
    // Cleared in every case so that srun's last word is always the default --time=60.
    ScopedEnv limit("VRPRJTK_LAUNCHER_TIME_LIMIT", nullptr);
    std::string said;
    WmLauncher launcher = FromEnvironment(&said);
    const std::string what = c.value ? c.value : "(unset)";
    EXPECT_EQ(c.on, launcher.on) << what;
    EXPECT_EQ(c.words, launcher.words) << what;
    EXPECT_NE(std::string::npos, said.find(c.said)) << what << ": " << said;
    if (!*c.said) {
      EXPECT_EQ("", said) << what;
    }
  }
}

// Seconds become minutes rounded up for srun: 90 gives 2, 60 gives 1 and 1 also gives 1. A zero,
// or a value with a unit such as 10m, is refused with a warning and the default limit is kept.
TEST(WmLaunchTest, TheTimeLimitIsWholeSecondsAndSrunGetsItInMinutes) {
  const struct {
    const char *limit;
    int64_t seconds;
    const char *srun_time;
    bool warned;
  } cases[] = {
      {"90", 90, "--time=2", false},
      {"60", 60, "--time=1", false},
      {"1", 1, "--time=1", false},
      {"0", kWmLaunchTimeLimit, "--time=60", true},
      {"10m", kWmLaunchTimeLimit, "--time=60", true},
  };
  // Set outside the loop because each case needs srun inside an allocation; only the limit
  // changes.
  ScopedEnv value("VRPRJTK_LAUNCHER", "srun");
  ScopedEnv job("SLURM_JOB_ID", "7");
  for (const auto &c : cases) {
    ScopedEnv limit("VRPRJTK_LAUNCHER_TIME_LIMIT", c.limit);
    std::string said;
    WmLauncher launcher = FromEnvironment(&said);
    EXPECT_EQ(c.seconds, launcher.time_limit) << c.limit;
    EXPECT_EQ(c.srun_time, launcher.words.back()) << c.limit;
    EXPECT_EQ(c.warned, said.find("is not a number of seconds") != std::string::npos) << c.limit << ": " << said;
  }
}

// Without SLURM_JOB_ID there are no CPUs. SLURM_JOB_CPUS_PER_NODE wins when readable: "4(x2),2" is
// two nodes of 4 and one of 2, so 4*2+2 = 10. When it is unreadable or unset, SLURM_CPUS_ON_NODE
// or SLURM_NPROCS supplies the count, and with none of them it is 0.
TEST(WmLaunchTest, TheAllocationsCpusAreSummedOverItsNodes) {
  const struct {
    const char *job, *per_node, *on_node, *nprocs;
    int cpus;
  } cases[] = {
      {nullptr, "4", nullptr, nullptr, 0},
      {"7", "2", nullptr, "1", 2},
      {"7", "4(x2),2", nullptr, nullptr, 10},
      {"7", "bad", "3", nullptr, 3},
      {"7", nullptr, nullptr, "5", 5},
      {"7", nullptr, nullptr, nullptr, 0},
  };
  for (const auto &c : cases) {
    ScopedEnv job("SLURM_JOB_ID", c.job);
    ScopedEnv per_node("SLURM_JOB_CPUS_PER_NODE", c.per_node);
    ScopedEnv on_node("SLURM_CPUS_ON_NODE", c.on_node);
    ScopedEnv nprocs("SLURM_NPROCS", c.nprocs);
    EXPECT_EQ(c.cpus, WmAllocationCpus()) << (c.per_node ? c.per_node : "(unset)");
  }
}

// What srun 22.05 writes: the task's exit line even with --quiet, an error
// of its own when the node cannot be reached.
TEST(WmLaunchTest, SrunsLinesAreToldFromTheCompilersAndItsOwnFailuresFromTheCompiles) {
  // slurm marks a launcher whose output gets sorted; other is on but not slurm, so even srun-like
  // lines reach the compiler text unchanged.
  WmLauncher srun;
  srun.on = srun.slurm = true;
  srun.name = "srun";
  WmLauncher other;
  other.on = true;
  // srun's own task-exit line is removed and its node kept, while slurmstepd's lines stay with the
  // compiler's. An error before any task runs, or no output at all with a nonzero exit, counts as
  // the launcher failing rather than the compile.
  const struct {
    const WmLauncher *launcher;
    const char *text;
    int exit_code;
    const char *compiler, *node, *message;
    bool launcher_failed;
  } cases[] = {
      {&srun, "x.f90:3:1: Error: bad\nsrun: error: n1: task 0: Exited with exit code 1\nmore\n", 1,
       "x.f90:3:1: Error: bad\nmore\n", "n1", "", false},
      {&srun, "slurmstepd-n1: error: execve(): fc: No such file or directory\n"
              "srun: error: n1: task 0: Exited with exit code 2\n", 2,
       "slurmstepd-n1: error: execve(): fc: No such file or directory\n", "n1", "", false},
      {&srun, "srun: error: Unable to create step for job 7: Communication connection failure\n", 1, "", "",
       "Unable to create step for job 7: Communication connection failure", true},
      {&srun, "", 1, "", "", "", true},
      {&srun, "warning: w\n", 0, "warning: w\n", "", "", false},
      {&other, "srun: error: n1: task 0: Exited with exit code 1\n", 1,
       "srun: error: n1: task 0: Exited with exit code 1\n", "", "", false},
  };
  for (const auto &c : cases) {
    WmLaunchOutput output;
    WmSplitLaunchOutput(*c.launcher, c.text, &output);
    EXPECT_EQ(c.compiler, output.compiler) << c.text;
    EXPECT_EQ(c.node, output.node) << c.text;
    EXPECT_EQ(c.message, output.message) << c.text;
    // The exit code is shifted into the high byte to form a wait status as waitpid reports it, so
    // exit 1 is passed as 256.
    EXPECT_EQ(c.launcher_failed, WmLauncherFailed(*c.launcher, c.exit_code << 8, output)) << c.text;
  }
}

}  // namespace
