#include "makefile/external.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "util/heap.h"
#include "util/input_log.h"
#include "util/owned.h"

extern char **environ;

namespace {

// The captured text starts in a block of this size and grows by kGrowBy
// whenever less than one read chunk (plus its terminator) is left.
constexpr size_t kInitialCapacity = 16384;
constexpr size_t kGrowBy = 12288;
constexpr size_t kChunk = 4096;


// Closes a descriptor on every path unless released.
struct Fd {
  int fd = -1;
  ~Fd() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Waits for `pid`, retrying when a signal interrupts the wait.
void Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// What ExecuteAndCaptureExternal returns, without noting it.
char *CaptureExternal(const char *command);

// A probe's answer as the input log keeps it.
std::string ProbeAnswer(const char *output) { return output ? std::string("=") + output : std::string(); }

}  // namespace

char *ExecuteAndCaptureExternal(const char *command) {
  if (!command) return nullptr;
  char *output = CaptureExternal(command);
  if (InputLogRunning()) {
    std::string answer = ProbeAnswer(output);
    NoteInput(INPUT_PROBE, command, strlen(command), answer.data(), answer.size());
  }
  return output;
}

int AnswerProbeInput(const char *argument, size_t length, char **answer, size_t *answer_length) {
  std::string command(argument, length);
  HeapText output(CaptureExternal(command.c_str()));
  std::string text = ProbeAnswer(output.get());
  return CopyInputAnswer(text.data(), text.size(), answer, answer_length);
}

namespace {

char *CaptureExternal(const char *command) {
  // The fixed command texts need no quoting: blanks separate the words.
  MallocText words(strdup(command));
  if (!words) return nullptr;
  std::vector<char *> argv;
  char *save = nullptr;
  for (char *w = strtok_r(words.get(), " \t\r\n", &save); w; w = strtok_r(nullptr, " \t\r\n", &save))
    argv.push_back(w);
  if (argv.empty()) return nullptr;
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  Fd read_end{ends[0]}, write_end{ends[1]};

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return nullptr;
  // Standard output and standard error both go into the pipe.
  int rc = posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDERR_FILENO);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return nullptr;
  }

  fflush(stdout);
  pid_t pid = -1;
  rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc == ENOENT) {
    // What a shell would have printed for a missing program; callers look for
    // "not found" to tell a missing tool from a missing package.
    size_t size = strlen(argv[0]) + 16;
    char *text = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, size));
    if (text) snprintf(text, size, "%s: not found\n", argv[0]);
    return text;
  }
  if (rc != 0) return nullptr;
  write_end.Close();

  HeapText result(static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, kInitialCapacity)));
  size_t capacity = kInitialCapacity, length = 0;
  bool failed = !result;
  char chunk[kChunk];
  for (;;) {
    ssize_t got = read(read_end.fd, chunk, sizeof chunk - 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (failed) continue;  // keep draining so the child is not stuck on a full pipe
    if (length + static_cast<size_t>(got) + 1 > capacity) {
      size_t grown = capacity + kGrowBy;
      while (length + static_cast<size_t>(got) + 1 > grown) grown += kGrowBy;
      char *bigger = static_cast<char *>(HeapReAlloc(0, HEAP_ZERO_MEMORY, result.get(), grown));
      if (!bigger) {
        failed = true;
        continue;
      }
      (void)result.release();
      result.reset(bigger);
      capacity = grown;
    }
    memcpy(result.get() + length, chunk, static_cast<size_t>(got));
    length += static_cast<size_t>(got);
    result.get()[length] = '\0';
  }
  read_end.Close();
  Reap(pid);
  if (failed) return nullptr;
  return result.release();
}

}  // namespace

char *RequestPkgConfigFlags(const char *query, int use_static, const char *package) {
  if (!query || !package) return nullptr;
  char command[512];
  snprintf(command, sizeof command, "pkg-config --%s %s %s", query, use_static ? "--static" : "",
           package);
  char *answer = ExecuteAndCaptureExternal(command);
  if (!answer) {
    puts("NULL");
    return nullptr;
  }
  char *line_end = strchr(answer, '\n');
  if (line_end) *line_end = '\0';

  if (GetEnvironmentValue("SNAP")) {
    // Inside a snap the library directories of the build machine do not
    // apply: drop every -L option with its directory, keeping the space after.
    for (char *option = strstr(answer, "-L"); option; option = strstr(answer, "-L")) {
      char *space = strchr(option, ' ');
      if (!space) {
        *option = '\0';
        break;
      }
      memmove(option, space, strlen(space) + 1);
    }
  }
  return answer;
}
