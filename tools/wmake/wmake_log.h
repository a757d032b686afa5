#pragma once
// The command log of wmake: for each file target, a hash of the expanded
// command list that last made it, so that a target whose commands changed
// (new compiler flags, say) is made again.
//
// The log is a text file beside the makefile, one line per target:
//   <16 hex digits> <target name>
// after the header line kWmLogHeader. It is read once at the start and, when
// anything changed, written again at the end to a temporary file that is then
// renamed over the old one, so a crash leaves either the old or the new log,
// never a torn one. Only the entries of targets of the current makefile are
// written back, so the log holds at most one line per target.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

extern const char kWmLogHeader[];

struct WmCommandLog {
  std::string path;                                   // empty: no log kept
  bool loaded = false;                                // the file was read and well formed
  bool dirty = false;                                 // entries changed since it was read
  std::unordered_map<std::string, uint64_t> entries;  // target name -> command hash
};

// The log's name for a makefile: "<makefile>.cmdlog" in the same directory.
std::string WmLogPathFor(const char *makefile);

// Reads the log at log->path. A missing, unreadable or malformed file leaves
// no entries (every file target is then made once more); returns log->loaded.
bool WmLoadLog(WmCommandLog *log);

// Writes the entries whose names `keep` accepts (target names of the
// makefile) to a temporary file beside the log and renames it over the log.
// Returns false, leaving the old log, when it cannot; a log left out of date
// costs a rebuild, never a wrong build.
bool WmSaveLog(const WmCommandLog &log, const std::vector<std::string> &keep);

// 64-bit FNV-1a hash of `text`, continued from `hash` (start with kWmHashStart).
constexpr uint64_t kWmHashStart = 14695981039346656037ull;
uint64_t WmHash(uint64_t hash, const std::string &text);
