#pragma once
// How a run of the updater is asked for (wmake_update.h) and how it ends:
// the options of main's command line and the exit statuses. A header of
// its own so that the plan and the runner (wmake_plan.h, wmake_run.h) read
// them without including the updater that drives them.

#include <cstdint>
#include <cstdio>

#include "wmake_jobs.h"

struct WmLauncher;

enum WmShuffle { kWmShuffleNone = 0, kWmShuffleRandom = 1, kWmShuffleReverse = 2 };

struct WmRunOptions {
  bool no_tab = false;          // -h: echo commands without the leading tab
  bool erase_on_error = false;  // -e: delete the target whose command failed
  FILE *out = stdout;           // echoed commands (and, with jobs > 1, the commands' output)
  FILE *err = stderr;           // diagnostics (and, with jobs > 1, the commands' errors)
  int jobs = 1;                 // jobs at once without a pool
  WmJobPool *pool = nullptr;    // shared job slots, or null
  WmShuffle shuffle = kWmShuffleNone;
  uint64_t shuffle_seed = 0;    // for kWmShuffleRandom
  const char *command_log = nullptr;  // path of the command log, or null for none
  bool verbose = false;     // -v: echo the lines marked `@` too
  bool keep_going = false;  // -k: after a failure, go on with what does not depend on it
  bool progress = false;    // "[n/N] " before the first line each job writes (a terminal)
  const WmLauncher *launcher = nullptr;  // the compiles' job launcher (wmake_launch.h), or null
};

// kWmCacheFailure: --cache-stats or --cache-clear could not be done.
enum WmStatus { kWmSuccess = 0, kWmCacheFailure = 1, kWmFailure = 2, kWmFatalFailure = 4 };
