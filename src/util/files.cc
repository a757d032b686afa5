/*
 * Answers file and process questions, mostly through the Host functions of util/host_interface.h,
 * and makes temporary files and directories. Both temporary makers take the place from
 * GetTemporaryDirectory and a unique empty file from GetTempFileName. They then keep that file, or
 * delete it and hand out its name with an extension added, or delete it and make a directory under
 * its name.
 */
#include "util/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

// The directory for temporaries: $TMPDIR (first 4095 bytes) or "/tmp".
// False when TMPDIR is set but empty.
bool GetTemporaryDirectory(std::string *directory) {
  const char *tmpdir = HostEnvironment("TMPDIR");
  if (!tmpdir) {
    *directory = "/tmp";
    return true;
  }
  if (tmpdir[0] == '\0') return false;
  // strnlen caps the copy at VR_PATH_MAX - 1 bytes, so the name plus its terminator still fits a
  // VR_PATH_MAX buffer.
  directory->assign(tmpdir, strnlen(tmpdir, VR_PATH_MAX - 1));
  return true;
}

}  // namespace

int FileExists(const char *pattern) { return HostPatternMatches(pattern); }

int DirectoryExists(const char *path) { return HostIsDirectory(path); }

int IsRegularFile(const char *path) { return HostIsRegularFile(path); }

long GetTextFileSize(const char *path) {
  if (!path) return 0;
  FilePtr file(HostOpenRegularFile(path));
  // HostOpenRegularFile refuses anything but a regular file, and the size comes from seeking to
  // the end; a negative ftell also gives 0.
  if (!file || fseek(file.get(), 0, SEEK_END) != 0) return 0;
  long size = ftell(file.get());
  return size > 0 ? size : 0;
}

// HostReadFile accepts a null size pointer and then discards the length.
char *LoadTextFileWithAllocator(const char *path, int use_heap) { return HostReadFile(path, use_heap, nullptr); }

char *LoadTextFile(const char *path) { return LoadTextFileWithAllocator(path, 0); }

char *HLoadTextFile(const char *path) { return LoadTextFileWithAllocator(path, 1); }

char *GetExecutablePath() { return HostExecutablePath(); }

char *GetExecutableDirectory() {
  MallocText path(HostExecutablePath());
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
  // sysconf gives -1 on failure; that and 0 both become 1.
  return count < 1 ? 1 : static_cast<int>(count);
}

int IsWow64() { return 0; }

int GetTempFileName(const char *directory, const char *prefix, char *name_out) {
  if (!directory || !prefix || !name_out || directory[0] == '\0') return 0;
  std::string pattern = std::string(prefix) + ".XXXXXX";
  // The directory resolved, the name joined as text: the name of a file
  // about to be made is no question.
  MallocText resolved(RealPathOrCopy(directory));
  MallocText name(resolved ? JoinPathsAsText(resolved.get(), pattern.c_str()) : nullptr);
  if (!name) return 0;
  // mkstemp replaces the six X characters in place, so "VR_.XXXXXX" in /tmp becomes a name like
  // /tmp/VR_.k3Pq9z, and it creates the file; only the descriptor is closed, and the file stays.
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
  // calloc matters here: after a '.' overwrites the terminator, the next byte is still zero, so
  // strncat finds the end there.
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
  return name;
}

char *CreateTemporaryDirectory() {
  std::string directory;
  if (!GetTemporaryDirectory(&directory)) return nullptr;
  char *name = static_cast<char *>(calloc(VR_PATH_MAX, 1));
  if (!name) return nullptr;
  // The file made by GetTempFileName only reserves a unique name; it is removed so that mkdir can
  // create the directory under that name.
  if (GetTempFileName(directory.c_str(), "vrX_tempdir_", name) == 0 || unlink(name) != 0 ||
      mkdir(name, 0700) != 0) {
    free(name);
    return nullptr;
  }
  return name;
}
