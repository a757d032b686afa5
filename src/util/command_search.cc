/*
 * Resolves a command to the path of an executable regular file: the name itself when it holds a
 * slash, else the first match among the colon-separated entries of the list, tried left to right.
 */
#include "util/command_search.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool IsExecutableFile(const std::string &candidate) {
  struct stat info;
  return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindCommandOnPath(const char *command, const char *path_list) {
  if (!command || !*command) return std::string();
  if (strchr(command, '/')) return IsExecutableFile(command) ? std::string(command) : std::string();
  const std::string entries(path_list ? path_list : "");
  for (size_t start = 0;;) {
    size_t end = entries.find(':', start);
    const size_t length = (end == std::string::npos ? entries.size() : end) - start;
    // An empty entry is the working directory.
    std::string candidate;
    if (length == 0)
      candidate.push_back('.');
    else
      candidate.append(entries, start, length);
    candidate.push_back('/');
    candidate.append(command);
    if (IsExecutableFile(candidate)) return candidate;
    // The entry after the last colon is tried too, so "/bin:" tries /bin and then the working
    // directory.
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}
