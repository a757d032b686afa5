#include "wmake_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wmake_model.h"

const char kWmLogHeader[] = "# wmake log 2";

namespace {

// A log grown past this many lines more than twice what its live entries
// need is compacted before a run appends to it.
constexpr size_t kCompactSlack = 1024;

int64_t Nanoseconds(const timespec &time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Reads a decimal number (with an optional '-') at *at, then one space
// unless the line ends there; false on anything else.
bool ReadNumber(const char **at, const char *end, int64_t *value) {
  const char *p = *at;
  bool negative = p < end && *p == '-';
  if (negative) p++;
  if (p >= end || *p < '0' || *p > '9') return false;
  uint64_t number = 0;
  int digits = 0;
  for (; p < end && *p >= '0' && *p <= '9'; p++, digits++)
    number = number * 10 + static_cast<uint64_t>(*p - '0');
  if (digits > 19) return false;
  if (p < end) {
    if (*p != ' ') return false;
    p++;
  }
  *value = negative ? -static_cast<int64_t>(number) : static_cast<int64_t>(number);
  *at = p;
  return true;
}

// Parses one line (without its line end) into the log; false when it is
// not a record of this format.
bool ParseLine(WmCommandLog *log, const char *line, const char *end) {
  if (end - line < 2 || line[1] != ' ') return false;
  const char *at = line + 2;
  switch (line[0]) {
    case 'f': {
      int64_t numbers[4];
      for (int64_t &number : numbers)
        if (at >= end || !ReadNumber(&at, end, &number)) return false;
      if (at >= end || at[-1] != ' ') return false;
      WmIdentity identity;
      identity.modified = numbers[0];
      identity.changed = numbers[1];
      identity.inode = static_cast<uint64_t>(numbers[2]);
      identity.size = numbers[3];
      log->names.emplace_back(at, static_cast<size_t>(end - at));
      log->identities.push_back(identity);
      return true;
    }
    case 'e': {
      if (end - at < 17 || at[16] != ' ') return false;
      WmLogEntry entry;
      for (int i = 0; i < 16; i++) {
        char c = at[i];
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return false;
        entry.hash = entry.hash << 4 | static_cast<uint64_t>(digit);
      }
      at += 17;
      bool first = true;
      while (at < end) {
        int64_t record;
        if (!ReadNumber(&at, end, &record) || record < 0 ||
            static_cast<uint64_t>(record) >= log->names.size())
          return false;
        if (first) {
          entry.target = static_cast<uint32_t>(record);
        } else {
          entry.dependents.push_back(static_cast<uint32_t>(record));
        }
        first = false;
      }
      if (first) return false;
      log->entries[log->names[entry.target]] = std::move(entry);
      return true;
    }
    case 'd':
      if (at >= end) return false;
      log->entries.erase(std::string(at, static_cast<size_t>(end - at)));
      return true;
    default:
      return false;
  }
}

// Appends "f ..." for a record.
void AppendRecord(std::string *out, const std::string &name, const WmIdentity &identity) {
  char numbers[96];
  snprintf(numbers, sizeof numbers, "f %" PRId64 " %" PRId64 " %" PRIu64 " %" PRId64 " ", identity.modified,
           identity.changed, identity.inode, identity.size);
  *out += numbers;
  *out += name;
  *out += '\n';
}

void AppendEntry(std::string *out, const WmLogEntry &entry) {
  char number[32];
  snprintf(number, sizeof number, "e %016" PRIx64 " %" PRIu32, entry.hash, entry.target);
  *out += number;
  for (uint32_t record : entry.dependents) {
    snprintf(number, sizeof number, " %" PRIu32, record);
    *out += number;
  }
  *out += '\n';
}

bool WriteAll(int fd, const std::string &text, std::string *reason) {
  const char *at = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t written = write(fd, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *reason = written < 0 ? strerror(errno) : "nothing written";
      return false;
    }
    at += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

bool Kept(const WmMakefile *mf, const std::string &name) { return !mf || WmFindTarget(mf, name.c_str()) >= 0; }

// The record of `name` as `identity`: `reuse` (the record the target's
// former entry had at this place) or a record made this run when either is
// the same, else a new one (its line appended to `out`). The records of the
// log as read are not indexed by name: a run that makes one target need not
// pay for 20,000.
uint32_t RecordOf(WmCommandLog *log, int64_t reuse, const std::string &name, const WmIdentity &identity,
                  std::string *out) {
  const size_t former = static_cast<size_t>(reuse);
  if (reuse >= 0 && former < log->names.size() && log->names[former] == name &&
      WmSameIdentity(log->identities[former], identity))
    return static_cast<uint32_t>(reuse);
  auto found = log->made.find(name);
  if (found != log->made.end() && WmSameIdentity(log->identities[found->second], identity))
    return found->second;
  uint32_t record = static_cast<uint32_t>(log->names.size());
  log->names.push_back(name);
  log->identities.push_back(identity);
  log->made[name] = record;
  log->lines++;
  AppendRecord(out, name, identity);
  return record;
}

}  // namespace

std::string WmLogPathFor(const char *makefile) { return std::string(makefile) + ".cmdlog"; }

uint64_t WmHash(uint64_t hash, const std::string &text) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

WmIdentity WmIdentityOf(const char *name) {
  WmIdentity identity;
  struct stat info;
  if (stat(name, &info) != 0) return identity;
  identity.modified = Nanoseconds(info.st_mtim);
  identity.changed = Nanoseconds(info.st_ctim);
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  return identity;
}

// Performance: read once per run, 20,000 targets in a few milliseconds
// (bench/run.sh --relink: the no-op build); hence the hand-made parser.
bool WmLoadLog(WmCommandLog *log, std::string *reason) {
  log->names.clear();
  log->identities.clear();
  log->entries.clear();
  log->made.clear();
  log->lines = 0;
  log->whole = false;
  if (log->path.empty()) return true;
  int fd = open(log->path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *reason = strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *reason = S_ISDIR(info.st_mode) ? strerror(EISDIR) : "not a regular file";
    close(fd);
    return false;
  }
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, &text[got], text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  const char *at = text.data();
  const char *end = at + text.size();
  const char *line_end = static_cast<const char *>(memchr(at, '\n', text.size()));
  if (!line_end || static_cast<size_t>(line_end - at) != strlen(kWmLogHeader) ||
      memcmp(at, kWmLogHeader, strlen(kWmLogHeader)) != 0)
    return true;  // another format: no entries; the run writes it anew
  at = line_end + 1;
  log->entries.reserve(text.size() / 128);
  bool whole = true;
  while (at < end) {
    line_end = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
    if (!line_end || !ParseLine(log, at, line_end)) {
      whole = false;
      break;
    }
    log->lines++;
    at = line_end + 1;
  }
  log->whole = whole;
  return true;
}

bool WmOpenLog(WmCommandLog *log, const WmMakefile *mf, std::string *reason) {
  if (log->path.empty()) return false;
  // Lines a compacted log would hold.
  size_t live = 0;
  std::vector<uint8_t> used(log->names.size(), 0);
  for (const auto &entry : log->entries) {
    if (!Kept(mf, entry.first)) continue;
    live++;
    used[entry.second.target] = 1;
    for (uint32_t record : entry.second.dependents) used[record] = 1;
  }
  for (uint8_t u : used) live += u;
  if (!log->whole || log->lines > 2 * live + kCompactSlack) {
    if (!WmSaveLog(log, mf, reason)) return false;
  }
  log->fd = open(log->path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  struct stat info;
  if (log->fd < 0 || fstat(log->fd, &info) != 0) {
    *reason = strerror(errno);
    WmCloseLog(log);
    return false;
  }
  log->size = info.st_size;
  return true;
}

namespace {

// Appends `text` to the open log. Records are numbered by their place in the
// file, so a log that another run appended to meanwhile (a second make run
// of the same makefile started by hand) is left alone from then on.
bool Append(WmCommandLog *log, const std::string &text, std::string *reason) {
  if (log->fd < 0) return true;
  struct stat info;
  if (fstat(log->fd, &info) != 0 || info.st_size != log->size) {
    *reason = "another run wrote it meanwhile";
    return false;
  }
  if (!WriteAll(log->fd, text, reason)) return false;
  log->size += static_cast<int64_t>(text.size());
  return true;
}

}  // namespace

bool WmLogEntryMade(WmCommandLog *log, const std::string &target, uint64_t hash, const WmIdentity &identity,
                    const std::vector<const std::string *> &dependents,
                    const std::vector<WmIdentity> &dependent_identities, std::string *reason) {
  const auto former = log->entries.find(target);
  const WmLogEntry *old = former != log->entries.end() ? &former->second : nullptr;
  std::string out;
  WmLogEntry entry;
  entry.hash = hash;
  entry.target = RecordOf(log, old ? static_cast<int64_t>(old->target) : -1, target, identity, &out);
  entry.dependents.reserve(dependents.size());
  for (size_t i = 0; i < dependents.size(); i++) {
    const int64_t reuse = old && i < old->dependents.size() ? static_cast<int64_t>(old->dependents[i]) : -1;
    entry.dependents.push_back(RecordOf(log, reuse, *dependents[i], dependent_identities[i], &out));
  }
  AppendEntry(&out, entry);
  log->lines++;
  log->entries[target] = std::move(entry);
  return Append(log, out, reason);
}

bool WmLogEntryGone(WmCommandLog *log, const std::string &target, std::string *reason) {
  if (log->entries.erase(target) == 0) return true;
  log->lines++;
  return Append(log, "d " + target + "\n", reason);
}

void WmCloseLog(WmCommandLog *log) {
  if (log->fd >= 0) close(log->fd);
  log->fd = -1;
}

bool WmSaveLog(WmCommandLog *log, const WmMakefile *mf, std::string *reason) {
  if (log->path.empty()) return false;
  // The records the kept entries use, numbered anew in the order of use.
  WmCommandLog compact;
  compact.path = log->path;
  std::vector<int64_t> renumber(log->names.size(), -1);
  std::string out = std::string(kWmLogHeader) + "\n";
  auto use = [&](uint32_t record) {
    if (renumber[record] < 0) {
      renumber[record] = static_cast<int64_t>(compact.names.size());
      compact.names.push_back(log->names[record]);
      compact.identities.push_back(log->identities[record]);
      AppendRecord(&out, log->names[record], log->identities[record]);
      compact.lines++;
    }
    return static_cast<uint32_t>(renumber[record]);
  };
  for (const auto &entry : log->entries) {
    if (!Kept(mf, entry.first)) continue;
    WmLogEntry kept;
    kept.hash = entry.second.hash;
    kept.target = use(entry.second.target);
    kept.dependents.reserve(entry.second.dependents.size());
    for (uint32_t record : entry.second.dependents) kept.dependents.push_back(use(record));
    AppendEntry(&out, kept);
    compact.lines++;
    compact.entries.emplace(entry.first, std::move(kept));
  }
  std::string temporary = log->path + WmFormat(".%d.tmp", static_cast<int>(getpid()));
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *reason = strerror(errno);
    return false;
  }
  bool good = WriteAll(fd, out, reason);
  if (close(fd) != 0 && good) {
    *reason = strerror(errno);
    good = false;
  }
  if (good && rename(temporary.c_str(), log->path.c_str()) != 0) {
    *reason = strerror(errno);
    good = false;
  }
  if (!good) {
    unlink(temporary.c_str());
    return false;
  }
  compact.whole = true;
  compact.fd = log->fd;
  *log = std::move(compact);
  return true;
}
