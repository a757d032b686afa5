/*
 * Reads the read record that a recorded job leaves in a file, and writes the announcement line for
 * an exec. Each record line is a kind letter, a space and a body. WmParseReadRecord gathers the
 * lines into sets, so duplicates merge and every list comes out sorted. It removes written names
 * from the reads and misses. It marks the record incomplete when a line is malformed, a fault was
 * reported, or an announced exec got no report or reported another executable. WmAnnounceExec adds
 * the 'x' line and returns the assignment that hands its token on.
 */
#include "record/read_record.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "wmake_os.h"

const char kWmRecordVariable[] = "WMAKE_RECORD";
const char kWmRecordTokenVariable[] = "WMAKE_RECORD_TOKEN";

namespace {

// A std::set iterates in order, so the vector is sorted and has no duplicates.
std::vector<std::string> Sorted(const std::set<std::string> &names) {
  return std::vector<std::string>(names.begin(), names.end());
}

// Splits "<token> <rest>"; false when there is no token.
bool SplitToken(const std::string &body, std::string *token, std::string *rest) {
  // With no space, the whole body is the token and rest is empty. The token is empty only when the
  // body begins with a space.
  size_t space = body.find(' ');
  *token = body.substr(0, space);
  *rest = space == std::string::npos ? std::string() : body.substr(space + 1);
  return !token->empty();
}

// The file an exec of `program` runs, symbolic links followed; empty for
// a script (its interpreter reports) or a program that cannot be looked at.
std::string ExecutableOf(const std::string &program) {
  std::string resolved, head;
  if (!WmOsRealPath(program.c_str(), &resolved)) return std::string();
  int fd = WmOsOpen(resolved.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char magic[2] = {0, 0};
  ssize_t got = read(fd, magic, sizeof magic);
  close(fd);
  // A script yields empty because its interpreter does the reporting. A file shorter than two
  // bytes keeps its resolved path.
  if (got == 2 && magic[0] == '#' && magic[1] == '!') return std::string();
  return resolved;
}

}  // namespace

void WmParseReadRecord(const std::string &text, WmReadRecord *record, WmExecutableOf executable_of) {
  *record = WmReadRecord();
  std::set<std::string> reads, misses, outputs, programs, objects, faults;
  std::map<std::string, std::string> announced;  // token -> program
  std::set<std::string> reported;                // tokens of "s" and "n" lines
  std::map<std::string, std::string> images;     // token -> executable of its "s" line
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A final line with no newline is treated as a fault, and parsing stops there.
    if (end == std::string::npos) {
      faults.insert("a torn line: " + text.substr(at));
      break;
    }
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // A line needs a kind letter, a space and at least one body character, so a line such as "r "
    // is unknown.
    if (line.size() < 3 || line[1] != ' ') {
      faults.insert("an unknown line: " + line);
      continue;
    }
    std::string body = line.substr(2), token, rest;
    switch (line[0]) {
      case 'r': reads.insert(body); break;
      case 'm': misses.insert(body); break;
      case 'w':
      case 'd': outputs.insert(body); break;
      case 'o': objects.insert(body); break;
      case 'i': faults.insert(body); break;
      case 's':
        if (!SplitToken(body, &token, &rest)) {
          faults.insert("an unknown line: " + line);
          break;
        }
        // The program is listed even for the token "-", but only other tokens count as reports of
        // an announcement.
        programs.insert(rest);
        if (token != "-") {
          reported.insert(token);
          images[token] = rest;
        }
        break;
      case 'x':
        if (!SplitToken(body, &token, &rest)) {
          faults.insert("an unknown line: " + line);
          break;
        }
        announced[token] = rest;
        break;
      case 'n': reported.insert(body); break;
      default: faults.insert("an unknown line: " + line);
    }
  }
  // A file the job wrote is not an input. For example, "r a.o" together with "w a.o" leaves a.o
  // only in outputs.
  for (const std::string &name : outputs) {
    reads.erase(name);
    misses.erase(name);
  }
  std::set<std::string> unreported;
  for (const auto &[token, program] : announced) {
    if (!reported.count(token)) {
      unreported.insert(program);
      continue;
    }
    auto image = images.find(token);
    // The executable is compared only when a resolver is given and the token has an 's' line. A
    // report given by an 'n' line alone passes.
    if (!executable_of || image == images.end()) continue;
    const std::string expected = executable_of(program);
    // An empty expected value, for a script or a program that cannot be looked at, skips the
    // comparison.
    if (!expected.empty() && expected != image->second) unreported.insert(program);
  }
  record->reads = Sorted(reads);
  record->misses = Sorted(misses);
  record->outputs = Sorted(outputs);
  record->programs = Sorted(programs);
  record->objects = Sorted(objects);
  record->unreported = Sorted(unreported);
  record->faults = Sorted(faults);
  record->incomplete = !unreported.empty() || !faults.empty();
}

bool WmLoadReadRecord(const char *path, WmReadRecord *record, std::string *err) {
  std::string text;
  if (!WmOsReadFile(path, &text)) {
    // A missing file gives an empty record that is not incomplete. Any other error fails with the
    // path and the reason.
    if (errno == ENOENT) {
      *record = WmReadRecord();
      return true;
    }
    *err = std::string(path) + ": " + strerror(errno);
    return false;
  }
  WmParseReadRecord(text, record, ExecutableOf);
  return true;
}

std::string WmAnnounceExec(const char *path, const char *program) {
  // The token is made of the pid, the monotonic time in nanoseconds and a counter, all in hex. The
  // counter keeps two announcements from one process apart even when they happen at the same
  // moment.
  static std::atomic<unsigned long> counter{0};
  timespec now = WmOsNow(CLOCK_MONOTONIC);
  char token[64];
  snprintf(token, sizeof token, "%x.%llx.w%lx", static_cast<unsigned>(getpid()),
           static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec),
           counter.fetch_add(1));
  std::string line = std::string("x ") + token + " " + program + "\n";
  int fd = WmOsOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  // A failed open or a short write returns empty, so the caller receives no token.
  if (fd < 0) return std::string();
  bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  if (!written) return std::string();
  return std::string(kWmRecordTokenVariable) + "=" + token;
}
