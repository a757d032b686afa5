/*
 * Finds and reads the JSON text file of a named settings section. The file name comes from the
 * section name and version. The file is looked for in the machine-wide directory first, else in a
 * per-user directory under the home directory. Each step returns malloc'd text that its caller
 * owns, and MallocText holders release the intermediate pieces on every return path.
 */
#include "settings/settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "util/files.h"
#include "util/host_interface.h"
#include "util/input_log.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

// $HOME, else the password database's home directory of the current user.
bool GetHomeDirectory(std::string *home) {
  // HOME wins even when it is set to an empty text; the password database is consulted only when
  // HostEnvironment gives null.
  const char *variable = HostEnvironment("HOME");
  if (variable) {
    *home = variable;
    return true;
  }
  // sysconf answers -1 when the system sets no limit, so a 16384-byte buffer is used then; a
  // buffer too small makes getpwuid_r fail and the function return false.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd *found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return false;
  *home = found->pw_dir;
  return true;
}

}  // namespace

char *GetBaseConfigFileName(int versioned, const char *section) {
  if (!section) return nullptr;
  std::string name = std::string(section) + (versioned ? ".3" : "") + ".json";
  return strdup(name.c_str());
}

char *GetGlobalConfigDirectory() { return CombinePaths("/etc", "vendrel"); }

char *GetConfigDirectory() {
  std::string home;
  if (!GetHomeDirectory(&home)) return nullptr;
  char *directory = CombinePaths(home.c_str(), ".vendrel");
  // mkdir's result is not checked: a directory that could not be created still comes back as the
  // path.
  if (directory && !DirectoryExists(directory)) mkdir(directory, 0700);
  return directory;
}

char *GetConfigFile(int versioned, const char *section) {
  MallocText directory(GetConfigDirectory());
  MallocText name(GetBaseConfigFileName(versioned, section));
  if (!directory || !name) return nullptr;
  return CombinePaths(directory.get(), name.get());
}

char *GetRegistryPath(int versioned, const char *section) {
  MallocText global_directory(GetGlobalConfigDirectory());
  // The machine-wide file is chosen only when both its directory and the file exist; for the
  // versioned section "Compiler" that is /etc/vendrel/Compiler.3.json, otherwise the user's path
  // under .vendrel is returned even when no file is there.
  if (global_directory && DirectoryExists(global_directory.get())) {
    MallocText name(GetBaseConfigFileName(versioned, section));
    MallocText global_file(name ? CombinePaths(global_directory.get(), name.get()) : nullptr);
    // release passes ownership to the caller so the holder does not free the path being returned.
    if (global_file && FileExists(global_file.get())) return global_file.release();
  }
  return GetConfigFile(versioned, section);
}

char *GetRegistry(int versioned, const char *section) {
  MallocText file(GetRegistryPath(versioned, section));
  if (!file) return nullptr;
  return LoadTextFile(file.get());
}

char *GetCompilerSettings() { return GetRegistry(1, "Compiler"); }

char *GetDefaultOptionsSettings() {
  char *text = GetRegistry(1, "Default Project Options");
  if (text && text[0] == '\0') {
    free(text);
    return nullptr;
  }
  return text;
}
