#include "util/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "util/stop.h"

extern char **environ;

namespace {

// Starts argv[0] in `directory` with `attributes` (may be null), its
// standard output and standard error into `output` when that is not
// negative (standard input then reads nothing); the child's id, or -1 (with
// *error the reason when `error` is not null).
pid_t Spawn(const char *const argv[], const char *directory, const posix_spawnattr_t *attributes,
            int output = -1, int *error = nullptr) {
  if (!argv || !argv[0]) return -1;
  fflush(stdout);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (output >= 0 && (posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
                      posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) != 0 ||
                      posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO) != 0)) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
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
  if (error) *error = spawned;
  return spawned == 0 ? child : -1;
}

// Waits for `child`, which is in the stop group, and takes it out of the
// group before reaping it: until then its id names no other process while a
// stop may still signal it. Its exit status, or -1.
int WaitInStopGroup(pid_t child) {
  siginfo_t info;
  while (waitid(P_PID, child, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  RemoveGroupToStop(child);
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Attributes that put the child in a process group of its own.
struct OwnGroup {
  posix_spawnattr_t attributes;
  bool ok;
  OwnGroup() {
    ok = posix_spawnattr_init(&attributes) == 0;
    if (!ok) return;
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  ~OwnGroup() {
    if (ok) posix_spawnattr_destroy(&attributes);
  }
};

// The exit status of a reaped child, or -1 when a signal ended it.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

int RunProgram(const char *const argv[], const char *directory) {
  // A process group of its own, which a stop of the toolkit ends with it
  // (a preprocessor and whatever it started).
  OwnGroup group;
  if (!group.ok) return -1;
  pid_t child = Spawn(argv, directory, &group.attributes);
  if (child < 0) return -1;
  AddGroupToStop(child);
  return WaitInStopGroup(child);
}

int RunProgramCapturingOutput(const char *const argv[], char **output) {
  if (output) *output = nullptr;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  OwnGroup group;
  int error = 0;
  pid_t child = group.ok ? Spawn(argv, nullptr, &group.attributes, ends[1], &error) : -1;
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    if (error != ENOENT || !argv || !argv[0]) return -1;
    if (output) *output = strdup((std::string(argv[0]) + ": not found\n").c_str());
    return 127;
  }
  AddGroupToStop(child);
  // Read to the end, so that the child is never stuck on a full pipe.
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t got = read(ends[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  close(ends[0]);
  const int status = WaitInStopGroup(child);
  if (output) *output = strdup(text.c_str());
  return status;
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

int RunProgramInForeground(const char *const argv[], const char *directory, int *error) {
  if (error) *error = EINVAL;
  if (!argv || !argv[0]) return -1;
  const int stops[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  struct sigaction ignore = {}, saved[4];
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int i = 0; i < 4; i++) sigaction(stops[i], &ignore, &saved[i]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : stops) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (directory && directory[0] != '\0') posix_spawn_file_actions_addchdir_np(&actions, directory);
  fflush(stdout);
  pid_t child = -1;
  int spawned = posix_spawn(&child, argv[0], &actions, &attributes, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  int result = -1;
  if (spawned != 0) {
    if (error) *error = spawned;
  } else {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  for (int i = 0; i < 4; i++) sigaction(stops[i], &saved[i], nullptr);
  return result;
}
