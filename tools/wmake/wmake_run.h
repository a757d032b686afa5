#pragma once
// Running what the plan (wmake_plan.h) asks for: the job slots, the
// commands of each target to remake, their results, and the command log's
// entries (wmake_log.h) written as the jobs end.
//
// A job is the command list of one target. Its lines are expanded and run
// one after the other, the built-in echo at once and every other line
// through /bin/sh in a process group of its own. The scheduler starts ready
// targets while a slot is free, then sleeps in poll() on a pipe that the
// handlers of SIGCHLD, SIGINT, SIGTERM and SIGHUP write to (and on the job
// pool's pipe when it waits for a token), and reaps what ended.

struct WmPlan;

// Runs the targets of `plan` as they become ready until none is left, a
// failure stops the run (unless keep_going) or a signal comes. The outcome
// is left in plan->status. Handles SIGINT, SIGTERM, SIGHUP and SIGCHLD
// while it runs and restores the previous handlers.
void WmRunPlan(WmPlan *plan);

// Opens the command log of plan->options for the run; a log that cannot be
// used is said once, and targets are then compared by time alone.
void WmOpenCommandLog(WmPlan *plan);
