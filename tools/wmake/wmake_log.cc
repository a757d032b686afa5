#include "wmake_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "wmake_model.h"

const char kWmLogHeader[] = "# wmake command log 1";

std::string WmLogPathFor(const char *makefile) { return std::string(makefile) + ".cmdlog"; }

uint64_t WmHash(uint64_t hash, const std::string &text) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool WmLoadLog(WmCommandLog *log) {
  log->entries.clear();
  log->loaded = false;
  log->dirty = false;
  if (log->path.empty()) return false;
  FILE *file = fopen(log->path.c_str(), "re");
  if (!file) return false;
  char *line = nullptr;
  size_t capacity = 0;
  bool good = getline(&line, &capacity, file) > 0 && strncmp(line, kWmLogHeader, strlen(kWmLogHeader)) == 0;
  ssize_t length;
  while (good && (length = getline(&line, &capacity, file)) > 0) {
    if (line[length - 1] != '\n' || length < 19 || line[16] != ' ') {
      good = false;
      break;
    }
    char *end = nullptr;
    errno = 0;
    uint64_t hash = strtoull(line, &end, 16);
    if (end != line + 16 || errno != 0) {
      good = false;
      break;
    }
    log->entries[std::string(line + 17, static_cast<size_t>(length) - 18)] = hash;
  }
  free(line);
  if (ferror(file)) good = false;
  fclose(file);
  if (!good) log->entries.clear();
  log->loaded = good;
  return good;
}

bool WmSaveLog(const WmCommandLog &log, const std::vector<std::string> &keep) {
  if (log.path.empty()) return false;
  std::string temporary = log.path + WmFormat(".%d.tmp", static_cast<int>(getpid()));
  FILE *file = fopen(temporary.c_str(), "we");
  if (!file) return false;
  std::unordered_set<std::string> names(keep.begin(), keep.end());
  fprintf(file, "%s\n", kWmLogHeader);
  for (const auto &entry : log.entries) {
    if (names.count(entry.first)) fprintf(file, "%016" PRIx64 " %s\n", entry.second, entry.first.c_str());
  }
  bool good = fflush(file) == 0 && !ferror(file);
  good = fclose(file) == 0 && good;
  if (!good || rename(temporary.c_str(), log.path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}
