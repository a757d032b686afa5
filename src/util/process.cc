#include "util/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "util/spawn.h"
#include "util/stop.h"

extern char **environ;

namespace {

// Starts argv[0] (looked up on PATH) in `directory`, in a process group of
// its own when `own_group`, with the signal mask `mask` (null: ours), its
// standard output and standard error into `output` when that is not
// negative (standard input then reads nothing); the child's id, or -1
// (with *error the reason when `error` is not null).
pid_t Spawn(const char *const argv[], const char *directory, bool own_group, const sigset_t *mask = nullptr,
            int output = -1, int *error = nullptr) {
  if (!argv || !argv[0]) return -1;
  fflush(stdout);
  SpawnRequest request;
  request.argv = argv;
  request.search_path = true;
  request.directory = directory;
  if (output >= 0) {
    request.input = kSpawnNull;
    request.output = output;
    request.error = output;
  }
  request.own_group = own_group;
  request.mask = mask;
  return SpawnProgram(request, error);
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

// The exit status of a reaped child, or -1 when a signal ended it.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

int RunProgram(const char *const argv[], const char *directory) {
  // A process group of its own, which a stop of the toolkit ends with it
  // (a preprocessor and whatever it started).
  if (!BeginGroupStart()) return -1;
  pid_t child = Spawn(argv, directory, true);
  EndGroupStart(child);
  if (child < 0) return -1;
  return WaitInStopGroup(child);
}

int RunProgramCapturingOutput(const char *const argv[], char **output) {
  if (output) *output = nullptr;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  int error = 0;
  if (!BeginGroupStart()) {
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  pid_t child = Spawn(argv, nullptr, true, nullptr, ends[1], &error);
  EndGroupStart(child);
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    if (error != ENOENT || !argv || !argv[0]) return -1;
    if (output) *output = strdup((std::string(argv[0]) + ": not found\n").c_str());
    return 127;
  }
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

  // The child gets the mask the toolkit had, not the one held around the
  // start; its own process group takes every program it starts along.
  pthread_sigmask(SIG_BLOCK, &stops, &old_mask);
  pid_t child = Spawn(argv, directory, true, &old_mask);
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

  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : stops) sigaddset(&defaults, signal_number);
  SpawnRequest request;
  request.argv = argv;
  request.directory = directory;
  request.defaults = &defaults;
  fflush(stdout);
  int spawned = 0;
  pid_t child = SpawnProgram(request, &spawned);
  int result = -1;
  if (child < 0) {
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

int RunProgramWithTimeLimit(const char *const argv[], const char *directory, int seconds, bool *timed_out,
                            int *error) {
  if (timed_out) *timed_out = false;
  if (error) *error = EINVAL;
  if (!argv || !argv[0]) return -1;
  sigset_t stops, old_mask;
  sigemptyset(&stops);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&stops, signal_number);
  pthread_sigmask(SIG_BLOCK, &stops, &old_mask);
  fflush(stdout);
  SpawnRequest request;
  request.argv = argv;
  request.search_path = true;
  request.directory = directory;
  request.input = kSpawnNull;
  request.own_group = true;
  request.mask = &old_mask;
  int spawned = 0;
  pid_t child = SpawnProgram(request, &spawned);
  if (child > 0) SetStopForwardingGroup(child);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (child < 0) {
    if (error) *error = spawned;
    return -1;
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  auto elapsed = [&start] {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
  };
  // Waited for without reaping until it ends (its id names no other
  // process meanwhile), looking at the clock between short naps.
  int sent = 0;  // 0: nothing, 1: SIGTERM, 2: SIGKILL
  for (;;) {
    siginfo_t info = {};
    if (waitid(P_PID, child, &info, WEXITED | WNOWAIT | WNOHANG) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (info.si_pid == child) break;
    const double waited = elapsed();
    if (sent == 0 && waited >= seconds) {
      if (timed_out) *timed_out = true;
      kill(-child, SIGTERM);
      sent = 1;
    } else if (sent == 1 && waited >= seconds + 2.0) {
      kill(-child, SIGKILL);
      sent = 2;
    }
    const timespec nap = {0, 20 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  SetStopForwardingGroup(0);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (GetStopSignal() != 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
