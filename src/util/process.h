#pragma once
// Running other programs without a shell.
//
// Every program the toolkit starts goes through here: the arguments are
// passed as they are (no shell sees them, so no quoting, expansion or
// globbing happens), and standard output is flushed first so that the
// toolkit's own lines appear before the child's. Each runner fills in a
// request of the shared spawner (util/spawn.h).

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

// Runs argv[0] as RunProgram does (no shell, a process group of its own,
// ended by a stop of the toolkit), with standard output and standard error
// captured into *output (malloc'd, may be null when memory ran out) and
// standard input empty. A program that cannot be found gives what a shell
// would: status 127 and "<name>: not found\n". Returns the exit status, or
// -1 when it could not be started otherwise or a signal ended it.
int RunProgramCapturingOutput(const char *const argv[], char **output);

// Runs the program at the path argv[0] (no PATH search) in `directory` in
// the foreground: it owns the terminal's stop keys (SIGINT, SIGQUIT,
// SIGTERM, SIGHUP reach it with their default actions) while the toolkit
// ignores them and only waits. Returns its exit status, 128 + the signal
// that ended it, or -1 with *error the reason when it could not be started.
int RunProgramInForeground(const char *const argv[], const char *directory, int *error);

// Runs argv[0] (looked up on PATH unless it holds a slash) in `directory`
// as RunProgramPassingStops does (a process group of its own, which a stop
// of the toolkit reaches), with standard input empty, for at most `seconds`:
// then its group gets SIGTERM and, two seconds later, SIGKILL, and
// *timed_out (may be null) is set. Returns its exit status, 128 + the signal
// that ended it, or -1 with *error (may be null) the reason when it could
// not be started or a stop of the toolkit came.
int RunProgramWithTimeLimit(const char *const argv[], const char *directory, int seconds, bool *timed_out,
                            int *error);
