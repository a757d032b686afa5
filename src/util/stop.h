#pragma once
// Stopping a run: SIGINT, SIGTERM and SIGHUP (an IDE's Stop button, a
// closed terminal, Ctrl-C) end the toolkit promptly and cleanly.
//
// While a program started with RunProgramPassingStops runs, a stop signal
// is passed on to that program's whole process group and the toolkit waits
// for it to end; the caller then sees a failure. While no such program
// runs, the handler itself ends the run: it removes the temporary file
// registered with SetFileToRemoveOnStop (a makefile being written), writes
// the stop line given to InstallStopHandlers to standard output and exits
// with the stop exit code. SIGTSTP and SIGCONT are passed on too, so that
// suspending the toolkit in a terminal suspends its build with it.
//
// Signals ignored when the toolkit started (nohup, a background job) stay
// ignored, for the toolkit and its children.

#include <sys/types.h>

// Installs the handlers. `stop_line` (copied; null: nothing) is written
// when a stop ends the run, and `exit_code` is the process's exit code
// then. Call once, on the main thread, before any other thread exists.
void InstallStopHandlers(const char *stop_line, int exit_code);

// The signal that asked the run to stop, or 0.
int GetStopSignal();

// Names the file a stop removes before ending the run (copied; at most
// 4095 bytes, a longer name is not registered); null forgets it. Main
// thread only.
void SetFileToRemoveOnStop(const char *path);

// Programs a stop must end with the run (the preprocessor runs of a scan,
// from any thread): each registered process group gets the stop signal
// before the handler ends the run. At most 64 at once; more are not
// registered. Any thread.
void AddGroupToStop(pid_t group);
void RemoveGroupToStop(pid_t group);

// A program whose group a stop must end is started between these two:
// BeginGroupStart returns false when a stop has already come (start
// nothing); otherwise a stop that comes before EndGroupStart waits for it,
// so that a program started a moment before the stop is not left running:
// EndGroupStart registers `group` (when > 0) and, when a stop came
// meanwhile and no other start is under way, ends the run as the handler
// would. Every true BeginGroupStart is paired with one EndGroupStart. Any
// thread.
bool BeginGroupStart();
void EndGroupStart(pid_t group);

// Where stops go while a program runs: the process group `group` (0: none,
// stops end the run at once). Used by RunProgramPassingStops.
void SetStopForwardingGroup(pid_t group);
