#include "util/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

extern char **environ;

namespace {

// Adds the file action that gives the child's descriptor `target` its
// stream when that is a copy of ours (copies: true) or /dev/null, opened
// with `null_flags` (copies: false). Inherited streams need none.
bool AddStream(posix_spawn_file_actions_t *actions, int stream, int target, int null_flags, bool copies) {
  if (stream == kSpawnInherit) return true;
  if (stream == kSpawnNull)
    return copies || posix_spawn_file_actions_addopen(actions, target, "/dev/null", null_flags, 0) == 0;
  if (stream < 0) return false;
  return !copies || posix_spawn_file_actions_adddup2(actions, stream, target) == 0;
}

// Owns the spawn's file actions and attributes for the time of the call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool have_actions = false, have_attributes = false;
  SpawnSetup() {
    have_actions = posix_spawn_file_actions_init(&actions) == 0;
    have_attributes = posix_spawnattr_init(&attributes) == 0;
  }
  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attributes) posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup &) = delete;
  SpawnSetup &operator=(const SpawnSetup &) = delete;
};

}  // namespace

pid_t SpawnProgram(const SpawnRequest &request, int *error, int *pipe_read) {
  int ignored;
  if (!error) error = &ignored;
  *error = EINVAL;
  if (!request.argv || !request.argv[0]) return -1;
  if (request.launcher || request.preload || request.environment || request.output_pipe) {
    *error = ENOTSUP;
    return -1;
  }
  (void)pipe_read;
  SpawnSetup setup;
  *error = ENOMEM;
  if (!setup.have_actions || !setup.have_attributes) return -1;
  posix_spawn_file_actions_t *actions = &setup.actions;
  posix_spawnattr_t *attributes = &setup.attributes;
  // The copies of our descriptors first, so that none is replaced by a
  // /dev/null before it is copied.
  for (bool copies : {true, false}) {
    if (!AddStream(actions, request.input, STDIN_FILENO, O_RDONLY, copies) ||
        !AddStream(actions, request.output, STDOUT_FILENO, O_WRONLY, copies) ||
        !AddStream(actions, request.error, STDERR_FILENO, O_WRONLY, copies))
      return -1;
  }
  // A directory that cannot be entered makes the spawn itself fail, so the
  // program never runs in the wrong place.
  if (request.directory && request.directory[0] != '\0' &&
      posix_spawn_file_actions_addchdir_np(actions, request.directory) != 0)
    return -1;
  short flags = 0;
  if (request.own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    if (posix_spawnattr_setpgroup(attributes, 0) != 0) return -1;
  }
  if (request.mask) {
    flags |= POSIX_SPAWN_SETSIGMASK;
    if (posix_spawnattr_setsigmask(attributes, request.mask) != 0) return -1;
  }
  if (request.defaults) {
    flags |= POSIX_SPAWN_SETSIGDEF;
    if (posix_spawnattr_setsigdefault(attributes, request.defaults) != 0) return -1;
  }
  if (flags != 0 && posix_spawnattr_setflags(attributes, flags) != 0) return -1;

  const char *program = request.program ? request.program : request.argv[0];
  char *const *argv = const_cast<char *const *>(request.argv);
  pid_t child = -1;
  const int spawned = request.search_path ? posix_spawnp(&child, program, actions, attributes, argv, environ)
                                          : posix_spawn(&child, program, actions, attributes, argv, environ);
  *error = spawned;
  return spawned == 0 ? child : -1;
}

int WaitForProgram(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}
