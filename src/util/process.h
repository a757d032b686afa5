#pragma once
// Running other programs without a shell.
//
// Every program the toolkit starts goes through here: the arguments are
// passed as they are (no shell sees them, so no quoting, expansion or
// globbing happens), and standard output is flushed first so that the
// toolkit's own lines appear before the child's.

// Runs argv[0] (looked up on PATH unless it holds a slash) with the
// null-terminated argument vector `argv`, in `directory` (null or empty: the
// current directory), inheriting the environment and the standard streams,
// and waits for it. Returns its exit status (0..255), or -1 when it could
// not be started (or `directory` could not be entered) or was killed by a
// signal. It runs in a process group of its own, which a stop of the
// toolkit ends along with the run (util/stop.h), from any thread.
int RunProgram(const char *const argv[], const char *directory);

// RunProgram for a program the user may stop, such as the make tool: it
// runs in a process group of its own, and SIGINT, SIGTERM or SIGHUP sent to
// the toolkit meanwhile go to that whole group (util/stop.h), so the program
// and everything it started end with it. The file descriptors and the
// environment pass through as with RunProgram. Returns as RunProgram, and -1
// whenever a stop signal has come (even when the program then exited 0).
int RunProgramPassingStops(const char *const argv[], const char *directory);
