/*
 * Wraps each system call wmake makes by name, mostly passing the call's result straight back. A
 * few add work: conversions into std::string, reading loops that retry on EINTR, a fallback for
 * unnamed temporary files, and child runs that wait for the program and return its status.
 */
#include "wmake_os.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "util/command_search.h"

extern char **environ;

namespace {

// Seconds scaled to nanoseconds plus the fraction: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const timespec &time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
}

// The nftw callback; with FTW_DEPTH a directory comes as FTW_DP after its contents, so rmdir finds
// it empty. An entry already gone counts as removed; -1 stops the walk.
int RemoveOne(const char *path, const struct stat *, int type, FTW *) {
  return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 || errno == ENOENT ? 0 : -1;
}

}  // namespace

const char *WmOsEnvironment(const char *name) { return getenv(name); }

int WmOsSetEnvironment(const char *name, const char *value) { return setenv(name, value, 1); }

int WmOsUnsetEnvironment(const char *name) { return unsetenv(name); }

bool WmOsWorkingDirectory(std::string *directory) {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return false;
  *directory = buffer;
  return true;
}

bool WmOsExecutablePath(std::string *path) {
  char buffer[PATH_MAX];
  // readlink writes no terminating NUL, so the path is taken by the returned length.
  ssize_t got = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (got <= 0) return false;
  path->assign(buffer, static_cast<size_t>(got));
  return true;
}

char **WmOsEnvironmentEntries() { return environ; }

timespec WmOsNow(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now;
}

time_t WmOsSeconds() { return time(nullptr); }

WmIdentity WmIdentityOf(const char *name) {
  WmIdentity identity;
  struct stat info;
  // When stat fails the default identity is returned, with size -1 marking a missing file.
  if (stat(name, &info) != 0) return identity;
  identity.modified = Nanoseconds(info.st_mtim);
  identity.changed = Nanoseconds(info.st_ctim);
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  return identity;
}

int WmOsStatus(const char *path, struct stat *info) { return stat(path, info); }

int WmOsAccess(const char *path, int mode) { return access(path, mode); }

bool WmOsRealPath(const char *path, std::string *resolved) {
  char buffer[PATH_MAX];
  if (!realpath(path, buffer)) return false;
  *resolved = buffer;
  return true;
}

bool WmOsListDirectory(const char *path, std::vector<std::string> *names) {
  names->clear();
  DIR *folder = opendir(path);
  if (!folder) return false;
  while (dirent *entry = readdir(folder)) {
    const char *name = entry->d_name;
    // Only "." and ".." are skipped; other names starting with a dot are listed.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    names->push_back(name);
  }
  closedir(folder);
  return true;
}

int WmOsOpen(const char *path, int flags, mode_t mode) { return open(path, flags, mode); }

FILE *WmOsOpenFile(const char *path, const char *mode) { return fopen(path, mode); }

bool WmOsReadFile(const char *path, std::string *contents) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  contents->clear();
  char buffer[65536];
  bool ok = true;
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    // An interrupted read is retried; any other error marks failure and ends the loop, leaving
    // what was read so far in *contents. A return of 0 is end of file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    contents->append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

// The template is changed in place inside the string, so it must end in XXXXXX.
int WmOsMakeTemporaryFile(std::string *name_template, int flags) { return mkostemp(&(*name_template)[0], flags); }

bool WmOsMakeTemporaryDirectory(std::string *name_template) { return mkdtemp(&(*name_template)[0]) != nullptr; }

int WmOsUnnamedTemporary(const char *directory) {
  // O_TMPFILE makes a file with no name at all. Where the call fails, a named file is made and
  // unlinked at once, so it also disappears when the descriptor is closed.
  int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = std::string(directory) + "/wmake-XXXXXX";
  fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

int WmOsRename(const char *from, const char *to) { return rename(from, to); }

int WmOsRemove(const char *path) { return unlink(path); }

int WmOsRemoveDirectory(const char *path) { return rmdir(path); }

int WmOsMakeDirectory(const char *path, mode_t mode) { return mkdir(path, mode); }

int WmOsTouch(const char *path) { return utimensat(AT_FDCWD, path, nullptr, 0); }

bool WmOsRemoveTree(const char *path) {
  // At most 16 descriptors are held open during the walk. An ENOENT failure, such as a path that
  // does not exist, still counts as success.
  return nftw(path, RemoveOne, 16, FTW_DEPTH | FTW_PHYS) == 0 || errno == ENOENT;
}

pid_t WmOsSpawn(const SpawnRequest &request, int *error) { return SpawnProgram(request, error); }

pid_t WmOsWait(pid_t child, int *wait_status, bool block) { return waitpid(child, wait_status, block ? 0 : WNOHANG); }

int WmOsSignalGroup(pid_t group, int signal_number) {
  // A negative id signals the whole group; when that fails, the single process with that id is
  // signalled.
  if (kill(-group, signal_number) == 0) return 0;
  return kill(group, signal_number);
}

std::string WmOsFindCommand(const char *name) {
  const char *path = getenv("PATH");
  return FindCommandOnPath(name, path ? path : "/usr/bin:/bin");
}

bool WmOsCapture(const std::vector<std::string> &argv, std::string *out) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of programs started later.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  std::vector<const char *> args;
  for (const std::string &arg : argv) args.push_back(arg.c_str());
  args.push_back(nullptr);
  SpawnRequest request;
  request.argv = args.data();
  request.input = kSpawnNull;
  request.output = pipe_fds[1];
  request.error = kSpawnNull;
  // Flushes every stdio output stream first, so output wmake has already written reaches its files
  // before the child runs.
  fflush(nullptr);
  pid_t pid = SpawnProgram(request, nullptr);
  // The parent's write end must be closed, or the read loop would never see end of file while a
  // writer remained.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return false;
  }
  out->clear();
  char buffer[4096];
  while (true) {
    ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out->append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = WaitForProgram(pid);
  // Success needs a normal exit with code 0; a wait failure (-1) or death by a signal gives false.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int WmOsRunShell(const char *command) {
  const char *argv[] = {"sh", "-c", command, nullptr};
  SpawnRequest request;
  request.argv = argv;
  request.program = "/bin/sh";
  int error = 0;
  pid_t pid = SpawnProgram(request, &error);
  // 127 << 8 is the wait status of an exit with code 127, since WEXITSTATUS reads bits 8 to 15.
  // Lack of processes or memory (EAGAIN, ENOMEM) gives -1 instead.
  if (pid < 0) return error == EAGAIN || error == ENOMEM ? -1 : 127 << 8;
  return WaitForProgram(pid);
}
