#include "wmake_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "wmake_model.h"

const char kWmLogHeader[] = "# wmake log 3";
// The format before entries kept their read records: read as it stands
// (its entries have no record), written anew as the current one.
const char kWmLogHeaderFormer[] = "# wmake log 2";

namespace {

// A log grown past this many bytes more than twice what its live entries
// need is compacted before a run appends to it.
constexpr int64_t kCompactSlack = 64 * 1024;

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
        if (!first && !entry.recorded && *at == '+' && (at + 1 == end || at[1] == ' ')) {
          entry.recorded = true;  // the records of what the commands read follow
          at += at + 1 == end ? 1 : 2;
          continue;
        }
        int64_t record;
        if (!ReadNumber(&at, end, &record) || record < 0 ||
            static_cast<uint64_t>(record) >= log->names.size())
          return false;
        if (first) {
          entry.target = static_cast<uint32_t>(record);
        } else if (entry.recorded) {
          entry.reads.push_back(static_cast<uint32_t>(record));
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
  if (entry.recorded) {
    *out += " +";
    for (uint32_t record : entry.reads) {
      snprintf(number, sizeof number, " %" PRIu32, record);
      *out += number;
    }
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

namespace {

// Reads the bytes of `fd` from `offset` to its end into *text.
bool ReadFrom(int fd, int64_t offset, std::string *text, std::string *reason) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    *reason = strerror(errno);
    return false;
  }
  text->assign(info.st_size > offset ? static_cast<size_t>(info.st_size - offset) : 0, '\0');
  size_t got = 0;
  while (got < text->size()) {
    const off_t at = static_cast<off_t>(offset) + static_cast<off_t>(got);
    ssize_t n = pread(fd, &(*text)[got], text->size() - got, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = strerror(errno);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text->resize(got);
  return true;
}

// Parses the whole lines of `text` (which starts at a line) into the log. A
// whole line that is not a record is passed over (a write torn by a kill,
// ended by the next writer). Returns the bytes taken: up to the end of the
// last whole line.
size_t ParseLines(WmCommandLog *log, const char *begin, const char *end) {
  const char *at = begin;
  while (at < end) {
    const char *line_end = static_cast<const char *>(memchr(at, '\n', static_cast<size_t>(end - at)));
    if (!line_end) break;
    if (ParseLine(log, at, line_end)) {
      log->lines++;
    } else {
      log->whole = false;
    }
    at = line_end + 1;
  }
  return static_cast<size_t>(at - begin);
}

// ParseLines for text that ends where the file does: a last line without
// its end is left, and the log is not whole.
size_t ParseRecords(WmCommandLog *log, const char *begin, const char *end) {
  const size_t taken = ParseLines(log, begin, end);
  if (taken < static_cast<size_t>(end - begin)) log->whole = false;
  return taken;
}

// Whether the entry of `name` is kept when the log is compacted: a target
// of the makefile, or the file of another makefile's target sharing the
// log (a sub-project built with its parent's makefile).
bool Kept(const WmMakefile *mf, const std::string &name) {
  if (!mf || WmFindTarget(mf, name.c_str()) >= 0) return true;
  return WmOsAccess(name.c_str(), F_OK) == 0;
}

// About the bytes a compacted log would hold (bytes, not lines: the entry
// of a program linked from 20,000 objects is one line of 20,000 numbers).
int64_t LiveBytes(const WmCommandLog &log, const WmMakefile *mf) {
  int64_t live = 0;
  std::vector<uint8_t> used(log.names.size(), 0);
  for (const auto &entry : log.entries) {
    if (!Kept(mf, entry.first)) continue;
    live += 30 + 7 * static_cast<int64_t>(entry.second.dependents.size() + entry.second.reads.size());
    used[entry.second.target] = 1;
    for (uint32_t record : entry.second.dependents) used[record] = 1;
    for (uint32_t record : entry.second.reads) used[record] = 1;
  }
  for (size_t i = 0; i < used.size(); i++)
    if (used[i]) live += 64 + static_cast<int64_t>(log.names[i].size());
  return live;
}

void Forget(WmCommandLog *log) {
  log->names.clear();
  log->identities.clear();
  log->entries.clear();
  log->made.clear();
  log->lines = 0;
  log->consumed = 0;
  log->whole = false;
}

// Whether `text` starts with the line `header`.
bool StartsWithLine(const std::string &text, const char *header) {
  const size_t size = strlen(header);
  return text.size() > size && text.compare(0, size, header) == 0 && text[size] == '\n';
}

// Takes the log's records from the open file. False when it holds another
// format (its header is not ours), or *reason when it cannot be read. A log
// of the former format is read, but not `whole`: it is written anew.
// The log is read a piece at a time: each page of memory a run touches
// first costs a fault, and the log of 2,000 sources is megabytes.
constexpr size_t kReadPiece = 256 * 1024;

// Reads up to `size` bytes of `fd` at `offset` onto the end of *text (fewer
// at the end of the file); false, with the reason, when it cannot.
bool ReadPiece(int fd, int64_t offset, size_t size, std::string *text, std::string *reason) {
  const size_t had = text->size();
  text->resize(had + size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, &(*text)[had + got], size - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = strerror(errno);
      text->resize(had);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text->resize(had + got);
  return true;
}

bool ReadLog(WmCommandLog *log, std::string *reason) {
  Forget(log);
  struct stat info;
  if (fstat(log->fd, &info) != 0) {
    *reason = strerror(errno);
    return false;
  }
  const int64_t size = info.st_size;
  std::string text;  // the piece being parsed, after the unended line of the one before
  text.reserve(kReadPiece + 4096);
  if (!ReadPiece(log->fd, 0, static_cast<size_t>(std::min<int64_t>(size, kReadPiece)), &text, reason)) return false;
  const bool former = StartsWithLine(text, kWmLogHeaderFormer);
  if (!StartsWithLine(text, kWmLogHeader) && !former) {
    log->consumed = size;
    return false;
  }
  const size_t header = strlen(former ? kWmLogHeaderFormer : kWmLogHeader);
  log->whole = true;
  // Room for every record the file can hold (a record line has at least 12
  // bytes, the usual ones 40 to 100): no growing while it is read.
  log->entries.reserve(static_cast<size_t>(size) / 128);
  log->names.reserve(static_cast<size_t>(size) / 40);
  log->identities.reserve(static_cast<size_t>(size) / 40);
  text.erase(0, header + 1);
  int64_t read = static_cast<int64_t>(std::min<int64_t>(size, kReadPiece));
  log->consumed = static_cast<int64_t>(header + 1);
  while (true) {
    const size_t taken = ParseLines(log, text.data(), text.data() + text.size());
    log->consumed += static_cast<int64_t>(taken);
    text.erase(0, taken);
    if (read >= size) break;
    const size_t had = text.size();
    if (!ReadPiece(log->fd, read, static_cast<size_t>(std::min<int64_t>(size - read, kReadPiece)), &text, reason))
      return false;
    if (text.size() == had) break;  // shorter than it was a moment ago
    read += static_cast<int64_t>(text.size() - had);
  }
  if (!text.empty()) log->whole = false;  // a last line without its end
  if (former) log->whole = false;
  return true;
}

// Whether the path of the log still names the file open as log->fd (a run
// that compacted it renames a new file over it).
bool StillNamed(const WmCommandLog &log) {
  struct stat named, open_file;
  return WmOsStatus(log.path.c_str(), &named) == 0 && fstat(log.fd, &open_file) == 0 &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

// A write lock on the whole log while records are appended: runs sharing
// the log (a sub-project built with its parent's makefile) append one at a
// time.
struct AppendLock {
  int fd;
  bool held = false;
  explicit AppendLock(int descriptor) : fd(descriptor) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (!(held = fcntl(fd, F_SETLKW, &lock) == 0) && errno == EINTR) {
    }
  }
  ~AppendLock() {
    if (!held) return;
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &lock);
  }
  AppendLock(const AppendLock &) = delete;
  AppendLock &operator=(const AppendLock &) = delete;
};

// While the append lock is held: takes the records other runs appended
// since we read the log (records are numbered by their place in the file,
// so this comes before any record of ours is numbered). *prefix is the line
// end that a line a killed writer left unended needs.
bool TakeOthersRecords(WmCommandLog *log, std::string *prefix, std::string *reason) {
  std::string added;
  if (!ReadFrom(log->fd, log->consumed, &added, reason)) return false;
  const size_t taken = ParseRecords(log, added.data(), added.data() + added.size());
  log->consumed += static_cast<int64_t>(added.size());
  if (taken < added.size()) *prefix = "\n";
  return true;
}

// Appends `text` (after `prefix`) to the open log.
bool Append(WmCommandLog *log, const std::string &prefix, const std::string &text, std::string *reason) {
  const std::string out = prefix + text;
  if (!WriteAll(log->fd, out, reason)) return false;
  log->consumed += static_cast<int64_t>(out.size());
  return true;
}

}  // namespace

// Performance: read once per run, 20,000 targets in about 10 ms (bench/run.sh
// --compare-builds: the no-op build); hence the hand-made parser.
bool WmOpenLog(WmCommandLog *log, const WmMakefile *mf, std::string *reason) {
  WmCloseLog(log);
  Forget(log);
  if (log->path.empty()) return false;
  // Every run holds a shared lock (flock) on the log while it has it open;
  // only a run that has it alone compacts it, so no run appends to a file
  // that another one has renamed a new file over. A few rounds: a run that
  // compacted it meanwhile leaves a new file behind the name.
  for (int round = 0; round < 4; round++) {
    log->fd = WmOsOpen(log->path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0666);
    struct stat info;
    if (log->fd < 0 || fstat(log->fd, &info) != 0) {
      *reason = strerror(errno);
      WmCloseLog(log);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      *reason = "not a regular file";
      WmCloseLog(log);
      return false;
    }
    const bool alone = flock(log->fd, LOCK_EX | LOCK_NB) == 0;
    while (!alone && flock(log->fd, LOCK_SH) != 0) {
      if (errno != EINTR) {
        *reason = strerror(errno);
        WmCloseLog(log);
        return false;
      }
    }
    if (!StillNamed(*log)) {
      WmCloseLog(log);
      continue;
    }
    const bool ours = ReadLog(log, reason);
    if (!reason->empty()) {
      WmCloseLog(log);
      return false;
    }
    if (alone && (!ours || !log->whole || log->consumed > 2 * LiveBytes(*log, mf) + kCompactSlack)) {
      bool saved = WmSaveLog(log, mf, reason);
      WmCloseLog(log);
      if (!saved) return false;
      continue;  // the compacted file, opened anew
    }
    if (!ours) {
      *reason = "another run is using it";
      WmCloseLog(log);
      return false;
    }
    if (alone) flock(log->fd, LOCK_SH);
    return true;
  }
  *reason = "other runs keep replacing it";
  WmCloseLog(log);
  return false;
}

bool WmLogEntryMade(WmCommandLog *log, const std::string &target, uint64_t hash, const WmIdentity &identity,
                    const std::vector<const std::string *> &dependents,
                    const std::vector<WmIdentity> &dependent_identities, const WmRecordedFiles *recorded,
                    std::string *reason) {
  std::unique_ptr<AppendLock> lock;
  std::string prefix;
  if (log->fd >= 0) {
    lock = std::make_unique<AppendLock>(log->fd);
    if (!lock->held) {
      *reason = strerror(errno);
      return false;
    }
    if (!TakeOthersRecords(log, &prefix, reason)) return false;
  }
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
  if (recorded) {
    // The former entry's records of the same files are taken again: a
    // compile reads the same few dozen files from one run to the next.
    std::unordered_map<std::string, uint32_t> former_reads;
    if (old)
      for (uint32_t record : old->reads) former_reads.emplace(log->names[record], record);
    entry.recorded = true;
    entry.reads.reserve(recorded->size());
    for (const auto &file : *recorded) {
      auto found = former_reads.find(file.first);
      const int64_t reuse = found != former_reads.end() ? static_cast<int64_t>(found->second) : -1;
      entry.reads.push_back(RecordOf(log, reuse, file.first, file.second, &out));
    }
  }
  AppendEntry(&out, entry);
  log->lines++;
  log->entries[target] = std::move(entry);
  return log->fd < 0 || Append(log, prefix, out, reason);
}

bool WmLogEntryGone(WmCommandLog *log, const std::string &target, std::string *reason) {
  if (log->entries.erase(target) == 0) return true;
  log->lines++;
  if (log->fd < 0) return true;
  AppendLock lock(log->fd);
  std::string prefix;
  if (!lock.held) {
    *reason = strerror(errno);
    return false;
  }
  if (!TakeOthersRecords(log, &prefix, reason)) return false;
  log->entries.erase(target);
  return Append(log, prefix, "d " + target + "\n", reason);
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
    kept.recorded = entry.second.recorded;
    kept.reads.reserve(entry.second.reads.size());
    for (uint32_t record : entry.second.reads) kept.reads.push_back(use(record));
    AppendEntry(&out, kept);
    compact.lines++;
    compact.entries.emplace(entry.first, std::move(kept));
  }
  std::string temporary = log->path + WmFormat(".%d.tmp", static_cast<int>(getpid()));
  int fd = WmOsOpen(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *reason = strerror(errno);
    return false;
  }
  bool good = WriteAll(fd, out, reason);
  if (close(fd) != 0 && good) {
    *reason = strerror(errno);
    good = false;
  }
  if (good && WmOsRename(temporary.c_str(), log->path.c_str()) != 0) {
    *reason = strerror(errno);
    good = false;
  }
  if (!good) {
    WmOsRemove(temporary.c_str());
    return false;
  }
  compact.whole = true;
  compact.fd = log->fd;
  *log = std::move(compact);
  return true;
}
