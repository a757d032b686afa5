#pragma once
// Bringing targets up to date.
//
// Each goal is updated in turn; updating a target first updates its
// dependents left to right, depth first, each target at most once per run.
// A target is then out of date when
//   - a dependent is newer than it (time stamps compared with the full
//     precision of the file system, st_mtim), or the target is missing and a
//     dependent exists;
//   - a dependent was made in this run (its commands ran, or it is a
//     symbolic target that was out of date);
//   - it is .ALWAYS; or it has no dependents and is missing or .SYMBOLIC.
// An existing .EXISTSONLY target is never out of date (unless .ALWAYS). An
// existing .EXISTSONLY dependent of an existing target is compared by time
// stamp alone: a module file that the compiler rewrote makes its users out of
// date, one it left untouched does not. (The Open Watcom tool ignores such a
// dependent altogether; we do not, so that an interface change of a module
// recompiles its users in the same run.)
//
// Every command line is macro-expanded when it runs, stripped of its `@` (no
// echo) and `-` (ignore the status) prefixes, echoed to `out` (after a tab
// unless no_tab) and run as /bin/sh -c "<line>". The first failing command
// stops the run.
//
// Failures and exit statuses: a failing command: E42, status 2 (and the
// target file deleted under erase_on_error unless it is symbolic or
// precious); a missing file that no rule makes or a non-symbolic target
// missing after its update: F38, status 4; an out-of-date target without
// commands that is neither symbolic nor a goal: F41, status 4; a target that
// depends on itself: F37, status 4.

#include <cstdint>
#include <cstdio>

#include "wmake_model.h"

struct WmRunOptions {
  bool no_tab = false;          // -h: echo commands without the leading tab
  bool erase_on_error = false;  // -e: delete the target whose command failed
  FILE *out = stdout;           // echoed commands
  FILE *err = stderr;           // diagnostics
};

enum WmStatus { kWmSuccess = 0, kWmFailure = 2, kWmFatalFailure = 4 };

// Brings the `count` goals up to date, left to right; with no goals, the first
// target of the makefile. Sets the %NAME definitions of the makefile in the
// process environment first. Returns the exit status (WmStatus); diagnostics
// are written to options->err, except "Error(E02): Make execution terminated",
// which the caller prints.
int WmMakeGoals(WmMakefile *mf, const char *const *goals, int count, const WmRunOptions *options);

// Runs one command line through /bin/sh -c, after flushing every output
// stream. Returns its wait status, or -1 when no process could be started.
int WmRunShell(const char *command);
