/*
 * Implements the jobserver token pool. Either WmCreateJobPool, as the server, or WmJoinJobPool, as
 * a client, fills a WmJobPool. WmTakeToken and WmGiveToken then move one-byte tokens through it
 * and keep tokens_held, and WmCloseJobPool returns every held token before closing the
 * descriptors. Tokens are read through a separately opened non-blocking descriptor, so a take
 * returns at once when the pipe is empty. WmKeepHandedLocks is separate: it checks the inherited
 * lock descriptors named in WMAKE_LOCK_FDS and marks them close-on-exec.
 */
#include "wmake_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wmake_os.h"

namespace {

// A descriptor of its own for the pipe behind `fd`, non-blocking and closed
// on exec, so that setting O_NONBLOCK does not touch the descriptor that the
// other make tools share. -1 when `fd` is not open.
int OwnDescriptor(int fd, int flags) {
  // F_GETFD fails on a closed number, so nothing is opened for a descriptor that was not
  // inherited.
  if (fcntl(fd, F_GETFD) < 0) return -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int own = WmOsOpen(path, flags | O_NONBLOCK | O_CLOEXEC);
  return own;
}

// The value of option `name` (e.g. "--jobserver-auth=") in MAKEFLAGS; the
// last one counts, as with GNU make.
bool FindOption(const char *makeflags, const char *name, std::string *value) {
  bool found = false;
  size_t length = strlen(name);
  for (const char *at = makeflags; (at = strstr(at, name)) != nullptr; at += length) {
    // A match must start the string or follow a space, so the name found inside a longer option is
    // skipped.
    if (at != makeflags && at[-1] != ' ') continue;
    const char *start = at + length;
    // The value runs to the next space or to the end, e.g. "--jobserver-auth=3,4 -k" gives "3,4".
    size_t size = strcspn(start, " ");
    value->assign(start, size);
    found = true;
  }
  return found;
}

}  // namespace

bool WmJoinJobPool(WmJobPool *pool, const char *makeflags) {
  *pool = WmJobPool();
  if (!makeflags) return false;
  std::string value;
  if (!FindOption(makeflags, "--jobserver-auth=", &value) &&
      !FindOption(makeflags, "--jobserver-fds=", &value))
    return false;
  if (value.compare(0, 5, "fifo:") == 0) {
    pool->read_fd = WmOsOpen(value.c_str() + 5, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The read end is opened first because opening a FIFO for writing blocks until it has a
    // reader; this process already is one.
    pool->write_fd = WmOsOpen(value.c_str() + 5, O_WRONLY | O_CLOEXEC);
  } else {
    int r = -1, w = -1;
    if (sscanf(value.c_str(), "%d,%d", &r, &w) != 2 || r < 0 || w < 0) return false;
    pool->read_fd = OwnDescriptor(r, O_RDONLY);
    // The write side is duplicated rather than reopened, onto descriptor 3 or above with
    // close-on-exec; an unopened w leaves write_fd at -1 and fails the check below.
    if (fcntl(w, F_GETFD) >= 0) pool->write_fd = fcntl(w, F_DUPFD_CLOEXEC, 3);
  }
  // If either side is missing, the other is closed too and the pool stays inactive.
  if (pool->read_fd < 0 || pool->write_fd < 0) {
    WmCloseJobPool(pool);
    return false;
  }
  pool->active = true;
  return true;
}

bool WmCreateJobPool(WmJobPool *pool, int jobs) {
  *pool = WmJobPool();
  int fds[2];
  if (pipe(fds) != 0) return false;
  // The descriptors must not be 0, 1 or 2 of a command; pipe() gives the lowest free ones.
  pool->created_read = fds[0];
  pool->created_write = fds[1];
  pool->read_fd = OwnDescriptor(fds[0], O_RDONLY);
  pool->write_fd = fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
  if (pool->read_fd < 0 || pool->write_fd < 0) {
    WmCloseJobPool(pool);
    return false;
  }
  // Writes jobs-1 tokens: -j4 puts three bytes in the pipe and the fourth job uses the implicit
  // slot. When jobs is 1 or less, no tokens are written.
  for (int i = 1; i < jobs; i++) {
    if (write(pool->write_fd, "+", 1) != 1) {
      WmCloseJobPool(pool);
      return false;
    }
  }
  char flags[96];
  // MAKEFLAGS names the raw pipe descriptors, which pipe() creates without close-on-exec, so
  // commands inherit them; the private close-on-exec copies are never advertised.
  snprintf(flags, sizeof flags, " -j%d --jobserver-auth=%d,%d", jobs, fds[0], fds[1]);
  WmOsSetEnvironment("MAKEFLAGS", flags);
  pool->active = true;
  pool->server = true;
  return true;
}

bool WmTakeToken(WmJobPool *pool) {
  if (!pool->active) return false;
  char token;
  ssize_t got;
  do {
    got = read(pool->read_fd, &token, 1);
  } while (got < 0 && errno == EINTR);
  // A read of -1, when the non-blocking pipe is empty, or of 0, at end of file, both mean no
  // token.
  if (got != 1) return false;
  pool->tokens_held++;
  return true;
}

void WmGiveToken(WmJobPool *pool) {
  // A give without a held token is ignored, so tokens_held never goes negative; the count drops
  // even when the write fails.
  if (!pool->active || pool->tokens_held <= 0) return;
  ssize_t put;
  do {
    put = write(pool->write_fd, "+", 1);
  } while (put < 0 && errno == EINTR);
  pool->tokens_held--;
}

void WmCloseJobPool(WmJobPool *pool) {
  while (pool->tokens_held > 0) WmGiveToken(pool);
  for (int *fd : {&pool->read_fd, &pool->write_fd, &pool->created_read, &pool->created_write}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (pool->server) WmOsUnsetEnvironment("MAKEFLAGS");
  pool->active = false;
}

int WmKeepHandedLocks() {
  const char *handed = WmOsEnvironment("WMAKE_LOCK_FDS");
  if (!handed) return 0;
  int kept = 0;
  const char *at = handed;
  while (*at) {
    int fd = -1;
    unsigned long long device = 0, inode = 0;
    int used = 0;
    // Entries that do not parse, or that name descriptors 0 to 2, are skipped; the scan then moves
    // on at the next comma.
    if (sscanf(at, "%d:%llu:%llu%n", &fd, &device, &inode, &used) == 3 && fd > 2) {
      struct stat info;
      // Only the file named: a number alone could be any descriptor.
      if (fstat(fd, &info) == 0 && static_cast<unsigned long long>(info.st_dev) == device &&
          static_cast<unsigned long long>(info.st_ino) == inode) {
        int flags = fcntl(fd, F_GETFD);
        // Only a descriptor whose close-on-exec flag was actually set is counted.
        if (flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0) kept++;
      }
    }
    const char *comma = strchr(at, ',');
    if (!comma) break;
    at = comma + 1;
  }
  // The variable is removed even when no entry matched, so commands never see it.
  WmOsUnsetEnvironment("WMAKE_LOCK_FDS");
  return kept;
}
