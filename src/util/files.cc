#include "util/files.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "index/index_db.h"  // upward: temporaries are registered in the index
#include "util/heap.h"
#include "util/input_log.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

// The directory for temporaries: $TMPDIR (first 4095 bytes) or "/tmp".
// False when TMPDIR is set but empty.
bool GetTemporaryDirectory(std::string *directory) {
  const char *tmpdir = getenv("TMPDIR");
  if (!tmpdir) {
    *directory = "/tmp";
    return true;
  }
  if (tmpdir[0] == '\0') return false;
  directory->assign(tmpdir, strnlen(tmpdir, VR_PATH_MAX - 1));
  return true;
}

// Notes a yes-or-no answer about `argument` in the input log.
int NoteFlag(int kind, const char *argument, int answer) {
  NoteFlagInput(kind, argument, answer);
  return answer;
}

}  // namespace

int FileExists(const char *pattern) {
  if (!pattern) return 0;
  glob_t matches;
  int result = glob(pattern, GLOB_NOSORT, nullptr, &matches);
  globfree(&matches);
  return NoteFlag(INPUT_PATTERN, pattern, result == GLOB_NOMATCH ? 0 : 1);
}

int DirectoryExists(const char *path) {
  struct stat info;
  if (!path) return 0;
  return NoteFlag(INPUT_DIRECTORY, path, stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 1 : 0);
}

FILE *OpenRegularFile(const char *path) {
  if (!path) return nullptr;
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE *file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

int IsRegularFile(const char *path) {
  struct stat info;
  if (!path) return 0;
  return NoteFlag(INPUT_REGULAR, path, stat(path, &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0);
}

long GetTextFileSize(const char *path) {
  if (!path) return 0;
  FilePtr file(OpenRegularFile(path));
  if (!file || fseek(file.get(), 0, SEEK_END) != 0) return 0;
  long size = ftell(file.get());
  return size > 0 ? size : 0;
}

char *LoadTextFileWithAllocator(const char *path, int use_heap) {
  if (!path) return nullptr;
  long size = GetTextFileSize(path);
  if (size <= 0) {
    NoteTextInput(path, nullptr, 0);
    return nullptr;
  }
  size_t capacity = static_cast<size_t>(size) + 64;
  char *buffer = use_heap ? static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, capacity))
                          : static_cast<char *>(calloc(capacity, 1));
  if (!buffer) return nullptr;
  FilePtr file(OpenRegularFile(path));
  // A file that could be sized but not reopened reads as an empty text.
  if (file) {
    size_t got = fread(buffer, 1, static_cast<size_t>(size), file.get());
    (void)got;  // a short read leaves zero bytes after what was read
  }
  NoteTextInput(path, buffer, static_cast<size_t>(size));
  return buffer;
}

char *LoadTextFile(const char *path) { return LoadTextFileWithAllocator(path, 0); }

char *HLoadTextFile(const char *path) { return LoadTextFileWithAllocator(path, 1); }

char *GetExecutablePath() {
  char target[VR_PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", target, VR_PATH_MAX - 1);
  if (length <= 0) return nullptr;
  target[length] = '\0';
  return strdup(target);
}

char *GetExecutableDirectory() {
  // The program's own path is noted when the input log starts.
  MallocText path(GetExecutablePath());
  return path ? GetPathFromFilename(path.get()) : nullptr;
}

char *GetApplicationSupportDirectory() {
  MallocText executable_directory(GetExecutableDirectory());
  if (!executable_directory) return nullptr;
  const char *directory = executable_directory.get();
  if (StringEndsWith(directory, "gtk") || StringEndsWith(directory, "gtk/"))
    return CombinePaths(directory, "..");
  return CombinePaths(directory, "../share/vendrel-3");
}

int GetNumberProcessors() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count < 1 ? 1 : static_cast<int>(count);
}

int IsWow64() { return 0; }

int GetTempFileName(const char *directory, const char *prefix, char *name_out) {
  if (!directory || !prefix || !name_out || directory[0] == '\0') return 0;
  std::string pattern = std::string(prefix) + ".XXXXXX";
  MallocText name(JoinAndCanonicalizePath(directory, pattern.c_str()));
  if (!name) return 0;
  int descriptor = mkstemp(name.get());
  if (descriptor < 0) return 0;
  close(descriptor);
  size_t length = strlen(name.get());
  if (length > VR_PATH_MAX - 1) return 0;
  memcpy(name_out, name.get(), length + 1);
  return static_cast<int>(length);
}

char *GetTemporaryFilenameWithExtension(const char *extension) {
  std::string directory;
  if (!GetTemporaryDirectory(&directory)) return nullptr;
  char *name = static_cast<char *>(calloc(VR_PATH_MAX, 1));
  if (!name) return nullptr;
  if (GetTempFileName(directory.c_str(), "VR_", name) == 0) {
    free(name);
    return nullptr;
  }
  if (extension) {
    unlink(name);
    size_t length = strlen(name);
    size_t room = VR_PATH_MAX - 1 - length;
    if (extension[0] != '.' && room > 0) {
      name[length++] = '.';
      --room;
    }
    strncat(name + length, extension, room);
  }
  ReportTemporary(name, 0);
  return name;
}

char *CreateTemporaryDirectory() {
  std::string directory;
  if (!GetTemporaryDirectory(&directory)) return nullptr;
  char *name = static_cast<char *>(calloc(VR_PATH_MAX, 1));
  if (!name) return nullptr;
  if (GetTempFileName(directory.c_str(), "vrX_tempdir_", name) == 0 || unlink(name) != 0 ||
      mkdir(name, 0700) != 0) {
    free(name);
    return nullptr;
  }
  ReportTemporary(name, 1);
  return name;
}

void ReportTemporary(const char *name, int type) { IndexingReportTemporary(name, type); }

void RemoveEmptyTemporaryDirectories() {
  // rmdir removes only empty directories, so nothing a user or a compiler put
  // there is ever lost.
  IndexingForEachTemporary(1, [](const char *name) { rmdir(name); });
}
