#pragma once
// Bringing targets up to date.
//
// The targets reachable from the goals are put in the order of a depth-first
// walk over their dependents, left to right (walked with a stack of our own,
// so a chain of any length is fine; a target that depends on itself is
// reported before anything runs). A target is looked at once all its
// dependents are done; with one job this is exactly that order. With more,
// ready targets are taken longest remaining chain of jobs to a goal first,
// then in that order (--shuffle replaces both). A target is out of date when
//   - a dependent is newer than it (time stamps compared with the full
//     precision of the file system, st_mtim), or the target is missing and a
//     dependent exists;
//   - a dependent was made in this run: its commands ran and changed its
//     file's time stamp (a dependent whose commands left the file alone does
//     not count, as with ninja's restat), or it is a symbolic target that was
//     out of date;
//   - it is .ALWAYS; or it has no dependents and is missing or .SYMBOLIC.
// For a file target with commands that is neither .EXISTSONLY nor .ALWAYS,
// the log (wmake_log.h) decides instead when it is kept: such a target is
// out of date exactly when the log has no entry for it, or its expanded
// commands, its list of dependents, or the identity of any dependent or of
// the target itself differ from the entry, whatever the times say, or when
// a module file it provides (an .EXISTSONLY target that depends on it) is
// not the file its commands last left (a copy put back with an old date).
// An existing .EXISTSONLY target is never out of date (unless .ALWAYS). An
// existing .EXISTSONLY dependent of an existing target is compared by time
// stamp alone: a module file that the compiler rewrote makes its users out of
// date, one it left untouched does not.
//
// Every command line is macro-expanded when it runs, stripped of its `@` (no
// echo) and `-` (ignore the status) prefixes, echoed (after a tab unless
// no_tab) and run as /bin/sh -c "<line>", unless it is a plain echo that the
// built-in does, or a line of plain words (wmake_echo.h) whose program is
// found on PATH and is an ELF file or a "#!" script: that program is started
// with the words, without the shell (one process less for every compile;
// the shell would only have split the line). A target's command list is one job; up to
// `jobs` jobs run at once (and, with a job pool, as many as it grants).
// Targets of one rule line that share its command list never run at once.
// With more than one job, the output of a job (echoed lines, the commands'
// standard output and error) is written in one piece when it ends.
// The first failure starts no new job; the running ones are waited for
// (with keep_going, every target that does not depend on a failed one is
// still made). With progress, the first line a job echoes or writes
// through the built-in echo is prefixed "[n/N] ": n jobs started so far, N
// the jobs the run expects (those started, plus those still expected from
// the file times before the run: N shrinks as targets turn out up to date,
// as with restat, and grows when a job the command log asks for starts).
//
// Failures and exit statuses: a failing command: E42, status 2 (and the
// target file deleted under erase_on_error unless it is symbolic or
// precious); a missing file that no rule makes or a non-symbolic target
// missing after its update: F38, status 4; an out-of-date target without
// commands that is neither symbolic nor a goal: F41, status 4; a target that
// depends on itself: F37, status 4. SIGINT, SIGTERM or SIGHUP: the signal is
// passed to the running commands, they are waited for, each of their targets
// whose file changed is deleted (unless symbolic or precious), status 2.
//
// The work has two halves: wmake_plan.h decides the order and which targets
// are out of date; wmake_run.h runs the commands and writes the log.

#include "wmake_model.h"
#include "wmake_options.h"

// Brings the `count` goals up to date; with no goals, the first target of the
// makefile. Sets the %NAME definitions of the makefile in the process
// environment first. Returns the exit status (WmStatus); diagnostics are
// written to options->err, except "Error(E02): Make execution terminated",
// which the caller prints. Handles SIGINT, SIGTERM, SIGHUP and SIGCHLD while
// it runs and restores the previous handlers.
int WmMakeGoals(WmMakefile *mf, const char *const *goals, int count, const WmRunOptions *options);

// Runs one command line through /bin/sh -c, after flushing every output
// stream. Returns its wait status, or -1 when no process could be started.
int WmRunShell(const char *command);
