#include "util/stop.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Shared with the handler, which may run on any thread.
std::atomic<int> stop_signal{0};
std::atomic<pid_t> forwarding_group{0};
std::atomic<bool> remove_armed{false};
char remove_path[4096];
// Set once before the handlers are installed; process lifetime, never freed.
char *stop_line = nullptr;
size_t stop_line_length = 0;
int stop_exit_code = 1;

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Process groups that a stop ends along with the run; 0: a free slot.
constexpr int kGroupSlots = 64;
std::atomic<pid_t> groups_to_stop[kGroupSlots];

void WriteAll(int fd, const char *text, size_t length) {
  while (length > 0) {
    ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// Starts under way of programs whose groups a stop must end (between
// BeginGroupStart and EndGroupStart).
std::atomic<int> groups_starting{0};

// Only async-signal-safe calls from here on.

// Ends the run after a stop: every registered group gets the signal, the
// armed file is removed, the stop line written.
[[noreturn]] void EndRun(int signal_number) {
  // The handler and a thread that ended a start may both get here: the
  // first ends the run, the other waits for its end.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    while (true) pause();
  }
  for (std::atomic<pid_t> &slot : groups_to_stop) {
    const pid_t stopped = slot.load();
    if (stopped > 0) kill(-stopped, signal_number);
  }
  if (remove_armed.load()) unlink(remove_path);
  if (stop_line != nullptr) WriteAll(STDOUT_FILENO, stop_line, stop_line_length);
  _exit(stop_exit_code);
}

void OnSignal(int signal_number) {
  const int saved_errno = errno;
  const pid_t group = forwarding_group.load();
  if (signal_number == SIGCONT) {
    if (group > 0) kill(-group, SIGCONT);
  } else if (signal_number == SIGTSTP) {
    if (group > 0) kill(-group, SIGTSTP);
    raise(SIGSTOP);
  } else {
    stop_signal.store(signal_number);
    if (group > 0) {
      kill(-group, signal_number);
    } else if (groups_starting.load() == 0) {
      EndRun(signal_number);
    }
    // Otherwise a program is being started whose group is not known yet:
    // the thread starting it ends the run once it is registered.
  }
  errno = saved_errno;
}

// Installs OnSignal for `signal_number` unless the signal is ignored.
void Catch(int signal_number) {
  struct sigaction old_action;
  if (sigaction(signal_number, nullptr, &old_action) != 0 || old_action.sa_handler == SIG_IGN) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // One stop at a time: the handler is never entered twice at once.
  for (int stop : kStopSignals) sigaddset(&action.sa_mask, stop);
  sigaddset(&action.sa_mask, SIGTSTP);
  sigaddset(&action.sa_mask, SIGCONT);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallStopHandlers(const char *line, int exit_code) {
  if (line != nullptr) {
    stop_line = strdup(line);
    stop_line_length = stop_line != nullptr ? strlen(stop_line) : 0;
  }
  stop_exit_code = exit_code;
  for (int stop : kStopSignals) Catch(stop);
  Catch(SIGTSTP);
  Catch(SIGCONT);
}

int GetStopSignal() { return stop_signal.load(); }

void SetFileToRemoveOnStop(const char *path) {
  remove_armed.store(false);
  if (path == nullptr || strlen(path) >= sizeof remove_path) return;
  memcpy(remove_path, path, strlen(path) + 1);
  remove_armed.store(true);
}

void AddGroupToStop(pid_t group) {
  for (std::atomic<pid_t> &slot : groups_to_stop) {
    pid_t free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, group)) return;
  }
}

void RemoveGroupToStop(pid_t group) {
  for (std::atomic<pid_t> &slot : groups_to_stop) {
    pid_t expected = group;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

void SetStopForwardingGroup(pid_t group) { forwarding_group.store(group); }

// The count goes up before the stop is looked at and the handler looks at
// the count after noting the stop (both sequentially consistent), so either
// the start sees the stop and starts nothing, or the handler sees the start
// and leaves the ending to it; when both happen, the last start to end ends
// the run.
bool BeginGroupStart() {
  groups_starting.fetch_add(1);
  if (stop_signal.load() == 0) return true;
  EndGroupStart(0);
  return false;
}

void EndGroupStart(pid_t group) {
  if (group > 0) AddGroupToStop(group);
  if (groups_starting.fetch_sub(1) != 1) return;
  const int signal_number = stop_signal.load();
  if (signal_number != 0 && forwarding_group.load() <= 0) EndRun(signal_number);
}
