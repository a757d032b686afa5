#pragma once
// Starting programs: the one spawner of both programs. vrprjtk's runners
// (util/process.h) and wmake's door (tools/wmake/wmake_os.h) fill in a
// SpawnRequest and start it here; nothing else calls posix_spawn. Part of
// the vrprocess library, which depends on nothing else of src/.
//
// A request names the program, its arguments, where its standard streams
// go, and the process attributes it needs (its own process group, a signal
// mask, signals reset to their default action). Room is left for what a
// job may need next: a launcher in front of the command (e.g. srun), a
// library preloaded into it with a variable added to its environment, and
// one pipe for its standard output and standard error. Those fields are
// not carried out yet: a request that sets one is refused (ENOTSUP).

#include <signal.h>
#include <sys/types.h>

// Where a standard stream of the child goes: inherited, /dev/null, or a
// descriptor (>= 0) of ours.
constexpr int kSpawnInherit = -1;
constexpr int kSpawnNull = -2;

struct SpawnRequest {
  const char *const *argv = nullptr;  // the program's arguments, argv[0] first; null-terminated
  const char *program = nullptr;      // the file to run; null: argv[0]
  bool search_path = false;           // the file is looked up on PATH unless it holds a slash
  const char *directory = nullptr;    // where it runs; null or empty: our working directory
  int input = kSpawnInherit;          // standard input
  int output = kSpawnInherit;         // standard output
  int error = kSpawnInherit;          // standard error (output: the same descriptor as `output`)
  bool own_group = false;             // a process group of its own (its id is the child's)
  const sigset_t *mask = nullptr;     // the child's signal mask; null: ours
  const sigset_t *defaults = nullptr; // signals the child gets with their default action; null: none
  // Not carried out yet (a request that sets one is refused):
  const char *const *launcher = nullptr;     // words run in front of argv, null-terminated (srun -n 1)
  const char *preload = nullptr;             // a library added to LD_PRELOAD in the child
  const char *const *environment = nullptr;  // NAME=value entries added to the child's environment
  bool output_pipe = false;  // standard output and error into one new pipe, its read end in *pipe_read
};

// Starts the request's program with our environment. Returns the child's
// id, or -1 with *error (may be null) the reason: the errno of the spawn (a
// program that cannot be run, a directory that cannot be entered), EINVAL
// for a request without arguments, ENOTSUP for a field not carried out.
// `pipe_read` receives the read end of the output pipe (output_pipe only;
// may be null otherwise).
pid_t SpawnProgram(const SpawnRequest &request, int *error, int *pipe_read = nullptr);

// Waits for `child` (retrying when a signal interrupts) and returns its
// wait status, or -1 when it cannot be waited for.
int WaitForProgram(pid_t child);
