/*
 * Takes exclusive flock locks on the lock files beside a makefile and beside its directories, in
 * device-then-inode order. It skips files an ancestor already names in the environment, and adds
 * each lock taken there for its children. HandOverBuildLocks and TakeBackBuildLocks switch
 * close-on-exec on the held descriptors and set or clear the handover variable around the make
 * run.
 */
#include "util/build_lock.h"
#include "util/host_interface.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string LockIdentity(const struct stat &info) {
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

bool HeldByAncestor(const std::string &identity) {
  const char *held = HostControlVariable(BUILD_LOCK_VARIABLE);
  if (held == nullptr) return false;
  // Both ends are wrapped in commas so an entry matches only whole: "8:12" is not found inside
  // "8:123".
  const std::string list = std::string(",") + held + ",";
  return list.find("," + identity + ",") != std::string::npos;
}

// Names the lock in the environment the make tool and its commands inherit.
void NoteHeld(const std::string &identity) {
  const char *held = HostControlVariable(BUILD_LOCK_VARIABLE);
  const std::string value =
      held != nullptr && held[0] != '\0' ? std::string(held) + "," + identity : identity;
  // Appending keeps the ancestors' entries, so a grandchild still skips what its grandparent
  // holds.
  setenv(BUILD_LOCK_VARIABLE, value.c_str(), 1);
}

// Opens the lock file `name` (created when missing); -1 when there is none
// to be had.
int OpenLockFile(const char *name, struct stat *info) {
  // O_NONBLOCK keeps open from hanging on a FIFO with the lock file's name, and O_NOFOLLOW refuses
  // a symbolic link; the S_ISREG check below rejects anything else that is not a regular file.
  int lock = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
  // An existing lock file that is not ours to write still locks.
  if (lock < 0 && (errno == EACCES || errno == EROFS))
    lock = open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);  // host: a lock, not a read
  if (lock < 0) return -1;
  if (fstat(lock, info) != 0 || !S_ISREG(info->st_mode)) {
    close(lock);
    return -1;
  }
  return lock;
}

// The lock file of a directory: beside it, ".<name>.lock".
std::string DirectoryLockName(const char *directory) {
  std::string path = directory != nullptr ? directory : "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/" || path == "." || path == "..") return std::string();
  char *name = GetBuildLockName(path.c_str());
  std::string result = name != nullptr ? name : "";
  free(name);
  return result;
}

}  // namespace

char *GetBuildLockName(const char *makefile_path) {
  if (makefile_path == nullptr || makefile_path[0] == '\0') return nullptr;
  const char *slash = strrchr(makefile_path, '/');
  const char *name = slash == nullptr ? makefile_path : slash + 1;
  if (name[0] == '\0') return nullptr;
  // The directory part keeps its slash: "src/Makefile" gives "src/.Makefile.lock", "Makefile"
  // gives ".Makefile.lock".
  std::string lock = slash == nullptr ? std::string() : std::string(makefile_path, slash + 1 - makefile_path);
  lock += ".";
  lock += name;
  lock += ".lock";
  return strdup(lock.c_str());
}

int HoldBuildLocks(const char *makefile_path, const char *const *directories, int directory_count,
                   void (*waiting)(void *context), void *context, int *fds) {
  struct Candidate {
    int fd;
    struct stat info;
  };
  std::vector<Candidate> candidates;
  auto consider = [&](int fd, const struct stat &info) {
    for (const Candidate &other : candidates) {
      // Two paths may name one file, and two descriptors of one file in one process would make
      // flock wait on itself, so the duplicate is closed.
      if (other.info.st_dev == info.st_dev && other.info.st_ino == info.st_ino) {
        close(fd);
        return;
      }
    }
    // fds has room for only BUILD_LOCK_MAX descriptors, so further candidates are closed and
    // dropped.
    if (HeldByAncestor(LockIdentity(info)) || candidates.size() >= BUILD_LOCK_MAX) {
      close(fd);
      return;
    }
    candidates.push_back({fd, info});
  };
  // The makefile's lock. A makefile name that stands for a device or a FIFO
  // has no place for a lock file beside it (it may be /dev).
  struct stat makefile;
  if (makefile_path != nullptr &&
      !(HostLinkStatus(makefile_path, &makefile) == 0 && !S_ISREG(makefile.st_mode) && !S_ISLNK(makefile.st_mode))) {
    char *name = GetBuildLockName(makefile_path);
    struct stat info;
    int fd = name != nullptr ? OpenLockFile(name, &info) : -1;
    free(name);
    if (fd >= 0) consider(fd, info);
  }
  for (int i = 0; i < directory_count; i++) {
    const std::string name = DirectoryLockName(directories[i]);
    struct stat info;
    int fd = name.empty() ? -1 : OpenLockFile(name.c_str(), &info);
    if (fd >= 0) consider(fd, info);
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
    return a.info.st_dev != b.info.st_dev ? a.info.st_dev < b.info.st_dev : a.info.st_ino < b.info.st_ino;
  });
  int taken = 0;
  bool said = false;
  for (const Candidate &candidate : candidates) {
    bool held = false;
    while (true) {
      if (flock(candidate.fd, LOCK_EX | LOCK_NB) == 0) {
        held = true;
        break;
      }
      if (errno == EINTR) continue;
      // Any error other than EWOULDBLOCK leaves this lock out.
      if (errno != EWOULDBLOCK) break;
      if (!said && waiting != nullptr) waiting(context);
      said = true;
      // After the single notice this blocks until the holder lets go, retrying while signals
      // interrupt it.
      while (!(held = flock(candidate.fd, LOCK_EX) == 0) && errno == EINTR) {
      }
      break;
    }
    if (!held) {
      close(candidate.fd);
      continue;
    }
    NoteHeld(LockIdentity(candidate.info));
    fds[taken++] = candidate.fd;
  }
  return taken;
}

void HandOverBuildLocks(const int *fds, int count) {
  std::string value;
  for (int i = 0; i < count; i++) {
    struct stat info;
    if (fstat(fds[i], &info) != 0) continue;
    int flags = fcntl(fds[i], F_GETFD);
    // A descriptor whose close-on-exec flag cannot be cleared is not named, since the make tool
    // would not receive it.
    if (flags < 0 || fcntl(fds[i], F_SETFD, flags & ~FD_CLOEXEC) != 0) continue;
    if (!value.empty()) value += ",";
    value += std::to_string(fds[i]) + ":" + LockIdentity(info);
  }
  if (value.empty()) {
    unsetenv(BUILD_LOCK_HANDOVER_VARIABLE);
  } else {
    setenv(BUILD_LOCK_HANDOVER_VARIABLE, value.c_str(), 1);
  }
}

void TakeBackBuildLocks(const int *fds, int count) {
  for (int i = 0; i < count; i++) {
    int flags = fcntl(fds[i], F_GETFD);
    if (flags >= 0) fcntl(fds[i], F_SETFD, flags | FD_CLOEXEC);
  }
  unsetenv(BUILD_LOCK_HANDOVER_VARIABLE);
}
