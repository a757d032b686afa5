#include "util/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "util/stop.h"

extern char **environ;

namespace {

// Starts argv[0] in `directory` with `attributes` (may be null); the
// child's id, or -1.
pid_t Spawn(const char *const argv[], const char *directory, const posix_spawnattr_t *attributes) {
  if (!argv || !argv[0]) return -1;
  fflush(stdout);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  // A directory that cannot be entered makes the spawn itself fail, so the
  // program never runs in the wrong place.
  if (directory && directory[0] != '\0' &&
      posix_spawn_file_actions_addchdir_np(&actions, directory) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  pid_t child;
  int spawned =
      posix_spawnp(&child, argv[0], &actions, attributes, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// The exit status of a reaped child, or -1 when a signal ended it.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

int RunProgram(const char *const argv[], const char *directory) {
  // A process group of its own, which a stop of the toolkit ends with it
  // (a preprocessor and whatever it started).
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t child = Spawn(argv, directory, &attributes);
  posix_spawnattr_destroy(&attributes);
  if (child < 0) return -1;
  AddGroupToStop(child);
  // Not reaped before it leaves the table: its id names no other process
  // while a stop may still signal it.
  siginfo_t info;
  while (waitid(P_PID, child, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  RemoveGroupToStop(child);
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return ExitStatus(status);
}

int RunProgramPassingStops(const char *const argv[], const char *directory) {
  sigset_t stops, old_mask;
  sigemptyset(&stops);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&stops, signal_number);

  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  // The child gets the mask the toolkit had, not the one held around the
  // start; its own process group takes every program it starts along.
  pthread_sigmask(SIG_BLOCK, &stops, &old_mask);
  posix_spawnattr_setsigmask(&attributes, &old_mask);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t child = Spawn(argv, directory, &attributes);
  posix_spawnattr_destroy(&attributes);
  // A stop that came while the signals were held is passed on as soon as
  // they are let through again.
  if (child > 0) SetStopForwardingGroup(child);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (child < 0) return -1;

  // Wait without reaping first: until the child is reaped its id cannot
  // name another process, so a stop that comes meanwhile goes nowhere else.
  siginfo_t info;
  while (waitid(P_PID, child, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  SetStopForwardingGroup(0);
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return GetStopSignal() != 0 ? -1 : ExitStatus(status);
}
