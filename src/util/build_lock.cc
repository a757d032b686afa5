#include "util/build_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string LockIdentity(const struct stat &info) {
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

bool HeldByAncestor(const std::string &identity) {
  const char *held = getenv(BUILD_LOCK_VARIABLE);
  if (held == nullptr) return false;
  const std::string list = std::string(",") + held + ",";
  return list.find("," + identity + ",") != std::string::npos;
}

// Names the lock in the environment the make tool and its commands inherit.
void RecordHeld(const std::string &identity) {
  const char *held = getenv(BUILD_LOCK_VARIABLE);
  const std::string value =
      held != nullptr && held[0] != '\0' ? std::string(held) + "," + identity : identity;
  setenv(BUILD_LOCK_VARIABLE, value.c_str(), 1);
}

}  // namespace

char *GetBuildLockName(const char *makefile_path) {
  if (makefile_path == nullptr || makefile_path[0] == '\0') return nullptr;
  const char *slash = strrchr(makefile_path, '/');
  const char *name = slash == nullptr ? makefile_path : slash + 1;
  if (name[0] == '\0') return nullptr;
  std::string lock = slash == nullptr ? std::string() : std::string(makefile_path, slash + 1 - makefile_path);
  lock += ".";
  lock += name;
  lock += ".lock";
  return strdup(lock.c_str());
}

int TryBuildLock(const char *makefile_path, int *fd) {
  *fd = -1;
  // A makefile name that stands for a device or a FIFO has no place for a
  // lock file beside it (it may be /dev).
  struct stat makefile;
  if (makefile_path == nullptr ||
      (lstat(makefile_path, &makefile) == 0 && !S_ISREG(makefile.st_mode) && !S_ISLNK(makefile.st_mode)))
    return BUILD_LOCK_NONE;
  char *name = GetBuildLockName(makefile_path);
  if (name == nullptr) return BUILD_LOCK_NONE;
  int lock = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  // An existing lock file that is not ours to write still locks.
  if (lock < 0 && (errno == EACCES || errno == EROFS))
    lock = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  free(name);
  struct stat info;
  if (lock < 0) return BUILD_LOCK_NONE;
  if (fstat(lock, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(lock);
    return BUILD_LOCK_NONE;
  }
  const std::string identity = LockIdentity(info);
  if (HeldByAncestor(identity)) {
    close(lock);
    return BUILD_LOCK_INHERITED;
  }
  while (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      *fd = lock;
      return BUILD_LOCK_BUSY;
    }
    close(lock);
    return BUILD_LOCK_NONE;
  }
  RecordHeld(identity);
  *fd = lock;
  return BUILD_LOCK_TAKEN;
}

bool WaitForBuildLock(int fd) {
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) return false;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return false;
    }
  }
  RecordHeld(LockIdentity(info));
  return true;
}
