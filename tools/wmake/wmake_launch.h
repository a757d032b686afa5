#pragma once
// The job launcher: the compiles of a run started through another program,
// such as Slurm's srun, so that they run where that program puts them.
//
// VRPRJTK_LAUNCHER (vrprjtk hands its setting "Job Launcher" on in it)
// holds words, split as a shell splits them (quotes and backslashes) but
// never run through a shell, that wmake puts before each compile it runs
// (`env FOO=1`, `nice -n 5`): the makefile is the same with or without it.
// A compile is a command list the compile cache would take
// (WmCompileOf in cache/compile_cache.h); links, archives, sub-project
// builds and every other command run where wmake runs.
//
// The value `srun` means Slurm: each compile runs as a step of the
// allocation wmake was started in (SLURM_JOB_ID) with
//   srun --quiet --quit-on-interrupt --ntasks=1 --nodes=1 --cpus-per-task=1
//        --exact --time=<minutes> --export=ALL[,LD_PRELOAD=<read record>]
// (the read record's preload goes to the compile, not to srun itself, so
// that the record and the compile cache see the compile as a local one
// does). Without an allocation wmake says so once and compiles here. The
// default number of jobs is then the allocation's CPUs
// (WmAllocationCpus).
//
// A launcher's word is not taken alone: a compile it reports successful
// whose object this run did not write, or one of whose module files is
// missing, fails. Every launched compile has a time limit
// (VRPRJTK_LAUNCHER_TIME_LIMIT seconds, "Job Launcher Time Limit"; default
// kWmLaunchTimeLimit), after which wmake ends it (SIGTERM to its process
// group, SIGKILL 5 s later) and fails it; srun gets the limit too. For srun,
// a failure of the launcher itself (srun's own error lines, none saying how
// the task ended) is tried once more, then stops the build naming the node.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr int64_t kWmLaunchTimeLimit = 3600;

struct WmLauncher {
  bool on = false;
  bool slurm = false;              // srun in an allocation
  std::vector<std::string> words;  // put before each compile's words
  std::string name;                // for messages: "srun", else the first word
  std::string program;             // the first word found on PATH, empty when it is not
  int64_t time_limit = kWmLaunchTimeLimit;  // seconds
  std::string nodes;               // Slurm: the allocation's nodes, for messages
};

// Reads VRPRJTK_LAUNCHER and VRPRJTK_LAUNCHER_TIME_LIMIT into *launcher.
// Notes (no allocation, a value that cannot be split, a bad time limit)
// go to `err`, once.
void WmSetUpLauncher(WmLauncher *launcher, FILE *err);

// The CPUs of the Slurm allocation this process runs in: the sum of
// SLURM_JOB_CPUS_PER_NODE ("4(x2),2" is 10), else SLURM_CPUS_ON_NODE, else
// SLURM_NPROCS; 0 when there is none.
int WmAllocationCpus();

// What a launched compile's standard error said, split into the compile's
// own text and the launcher's lines (srun: those beginning "srun: ").
struct WmLaunchOutput {
  std::string compiler;     // the compile's own lines, in order
  bool task_ended = false;  // srun said how the task ended (its exit code or signal)
  std::string node;         // the node srun named, if any
  std::string message;      // srun's first error line, without "srun: error: "
};

// Splits `text`, the standard error of a launched compile, for `launcher`.
// A launcher that is not srun has no lines of its own.
void WmSplitLaunchOutput(const WmLauncher &launcher, const std::string &text, WmLaunchOutput *output);

// Whether a launched compile that ended with `wait_status` failed for the
// launcher's reasons rather than the compiler's: srun failed and did not say
// how the task ended.
bool WmLauncherFailed(const WmLauncher &launcher, int wait_status, const WmLaunchOutput &output);

// The words that run `compile` (its words) through the launcher, with
// `preload` (the read record's LD_PRELOAD value, or empty) handed to the
// compile only (srun), or to the launcher as usual. *preload_handed: the
// launcher itself must run without the preload.
std::vector<std::string> WmLaunchWords(const WmLauncher &launcher, const std::vector<std::string> &compile,
                                       const std::string &preload, bool *preload_handed);
