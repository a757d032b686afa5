#include "util/process.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

extern char **environ;

int RunProgram(const char *const argv[], const char *directory) {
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
  int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;

  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
