#include "util/host_interface.h"
#include "util/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/stop.h"

namespace {

void SetReason(char *reason, size_t size, const char *text) {
  if (reason != nullptr && size > 0) snprintf(reason, size, "%s", text);
}

void SetErrorReason(char *reason, size_t size, int error_number) {
  SetReason(reason, size, strerror(error_number));
}

void Release(ReplacingFile *file) {
  free(file->path);
  free(file->temporary);
  *file = ReplacingFile();
}

// Removes the temporary (if any) and forgets it.
void RemoveTemporary(ReplacingFile *file) {
  if (file->temporary != nullptr) unlink(file->temporary);
  SetFileToRemoveOnStop(nullptr);
}

// A device or FIFO written where it stands; a FIFO without a reader fails
// at once instead of waiting for one.
int OpenInPlace(const char *path) {
  int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    const int error_number = errno;
    close(fd);
    errno = error_number;
    return -1;
  }
  return fd;
}

}  // namespace

char *GetReplacingTemporaryName(const char *path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  const char *slash = strrchr(path, '/');
  const std::string directory = slash == nullptr ? "." : std::string(path, slash + 1 - path);
  const char *name = slash == nullptr ? path : slash + 1;
  if (name[0] == '\0') return nullptr;
  std::string temporary = directory;
  if (temporary.back() != '/') temporary += '/';
  temporary += ".";
  temporary += name;
  temporary += ".tmp";
  return strdup(temporary.c_str());
}

FILE *OpenReplacingFile(const char *path, ReplacingFile *file, char *reason, size_t size) {
  *file = ReplacingFile();
  if (path == nullptr || path[0] == '\0') {
    SetErrorReason(reason, size, ENOENT);
    return nullptr;
  }
  struct stat old_file;
  const bool exists = HostLinkStatus(path, &old_file) == 0;
  if (!exists && errno != ENOENT) {
    SetErrorReason(reason, size, errno);
    return nullptr;
  }
  int fd = -1;
  if (exists && S_ISLNK(old_file.st_mode)) {
    SetReason(reason, size, "it is a symbolic link");
    return nullptr;
  } else if (exists && S_ISDIR(old_file.st_mode)) {
    SetErrorReason(reason, size, EISDIR);
    return nullptr;
  } else if (exists && !S_ISREG(old_file.st_mode)) {
    fd = OpenInPlace(path);
    if (fd < 0) {
      SetErrorReason(reason, size, errno);
      return nullptr;
    }
    file->path = strdup(path);
  } else {
    if (exists && HostAccess(path, W_OK) != 0) {
      SetErrorReason(reason, size, errno);
      return nullptr;
    }
    file->path = strdup(path);
    file->temporary = GetReplacingTemporaryName(path);
    if (file->path == nullptr || file->temporary == nullptr) {
      Release(file);
      SetErrorReason(reason, size, ENOMEM);
      return nullptr;
    }
    // A leftover of a killed run (or anything else by that name, a link
    // included) goes; O_EXCL then makes sure the file is a new one of ours.
    unlink(file->temporary);
    SetFileToRemoveOnStop(file->temporary);
    fd = open(file->temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      SetErrorReason(reason, size, errno);
      SetFileToRemoveOnStop(nullptr);
      Release(file);
      return nullptr;
    }
    if (exists) {
      // As a rewrite in place would keep them; where the owner cannot be
      // given away the file stays ours.
      if (fchown(fd, old_file.st_uid, old_file.st_gid) != 0) {
        // not allowed: the file stays ours
      }
      fchmod(fd, old_file.st_mode & 0777);
    }
  }
  file->stream = fdopen(fd, "w");
  if (file->stream == nullptr) {
    SetErrorReason(reason, size, errno);
    close(fd);
    RemoveTemporary(file);
    Release(file);
    return nullptr;
  }
  return file->stream;
}

bool CommitReplacingFile(ReplacingFile *file, char *reason, size_t size) {
  if (file->stream == nullptr) {
    SetErrorReason(reason, size, EBADF);
    Release(file);
    return false;
  }
  int error_number = 0;
  if (ferror(file->stream) != 0) {
    // The failed write's errno is long gone; writing once more meets the
    // same condition (a full disk, a file size limit) and names it.
    clearerr(file->stream);
    errno = 0;
    fputc('\n', file->stream);
    error_number = fflush(file->stream) != 0 && errno != 0 ? errno : EIO;
  } else if (fflush(file->stream) != 0) {
    error_number = errno != 0 ? errno : EIO;
  }
  if (fclose(file->stream) != 0 && error_number == 0) error_number = errno != 0 ? errno : EIO;
  file->stream = nullptr;
  if (error_number == 0 && file->temporary != nullptr && rename(file->temporary, file->path) != 0)
    error_number = errno;
  if (error_number != 0) {
    SetErrorReason(reason, size, error_number);
    RemoveTemporary(file);
    Release(file);
    return false;
  }
  SetFileToRemoveOnStop(nullptr);
  Release(file);
  return true;
}

void AbandonReplacingFile(ReplacingFile *file) {
  if (file->stream != nullptr) fclose(file->stream);
  file->stream = nullptr;
  RemoveTemporary(file);
  Release(file);
}
