#pragma once
// The log of wmake: for each file target it made, what it was made from, so
// that a change is seen whatever the time stamps say.
//
// An entry holds, for a target whose commands succeeded, the hash of its
// expanded command list, its list of dependents, and the identity of the
// target and of each dependent (modification time and change time in
// nanoseconds, inode number, size) as they were when the commands ran. The
// updater (wmake_update.h) makes a logged target again when it has no entry,
// when the hash or the list of dependents differs, or when any of those
// identities differs from the file on disk now: an older copy of a source, a
// future time stamp, a new dependent that is older than the target, an
// object that something other than its commands wrote (a compile killed
// while the assembler wrote it). Without an entry, times are compared.
//
// The file, "<makefile>.cmdlog", is text, one record a line, after the
// header line kWmLogHeader:
//   f <mtime ns> <ctime ns> <inode> <size> <name>
//       a file as it was seen: record number k is the k-th f line (from 0);
//       size -1 means the file did not exist (inode and times then 0)
//   e <16 hex digits: command hash> <target record> [<dependent record> ...]
//     [+ [<read record> ...]]
//       an entry: the target is the name of its target record; dependents
//       in makefile order; a later entry for a name replaces an earlier one.
//       After "+", the files the commands' read record names (wmake_reads.h):
//       each file they read, each program they ran and shared object those
//       loaded (as the job left them), and each name they looked for and
//       did not find (size -1). Size -2 is a file whose identity is unknown
//       (it changed while the commands ran): it never matches, so the
//       target is made again. An entry without "+" (its record was
//       incomplete, not taken, or the log is of format 2) is decided by the
//       makefile's dependents alone.
//   d <name>
//       the entry of `name` is gone (its commands failed or were interrupted)
// A module file (an .EXISTSONLY target) has an entry of its own, with hash 0
// and no dependents, holding the file as the compile that provides it last
// left it: a module file put back from elsewhere then makes that compile
// run again (see wmake_update.h).
// Records are appended as targets are made (one write per target, so a
// killed run keeps what it finished); a line that a kill tore is passed
// over. Runs may share the log (a sub-project built with its parent's
// makefile, from inside the parent's run): each holds a shared flock on it
// while it has it open, appends under a write lock (fcntl) after taking
// the records the others appended meanwhile. When the file holds more than
// twice the bytes its live entries need (superseded entries, targets that
// are neither in the makefile nor on disk, a torn line), a run that has it
// alone compacts it before appending: writes it whole to a temporary file
// beside it and renames that over it, so it is always either the old or
// the new file.
//
// A log that cannot be used (a directory, no permission, a full disk) is
// given up for the run with one warning; targets are then compared by time.
// A log of format 2 (the same lines, no records after "+") is read as it
// stands, so that an upgrade remakes nothing, and written anew as format 3.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wmake_os.h"

struct WmMakefile;

extern const char kWmLogHeader[];

// A file's identity that matches no file: it changed while the commands
// that read it ran.
constexpr int64_t kWmUnknownSize = -2;

struct WmLogEntry {
  uint64_t hash = 0;
  uint32_t target = 0;                 // record of the target
  std::vector<uint32_t> dependents;    // records of the dependents, in order
  bool recorded = false;               // the commands' read record is kept: `reads`
  std::vector<uint32_t> reads;         // records of what the commands read, ran and missed
};

// What a read record makes known of a job: absolute names and identities.
typedef std::vector<std::pair<std::string, WmIdentity>> WmRecordedFiles;

struct WmCommandLog {
  std::string path;                   // empty: no log kept
  std::vector<std::string> names;     // records: file name
  std::vector<WmIdentity> identities; // records: the file as it was seen
  std::unordered_map<std::string, WmLogEntry> entries;  // target name -> entry
  size_t lines = 0;                   // records in the file after its header
  bool whole = false;                 // the file was read to its end without a fault
  int fd = -1;                        // open for appending, or -1
  int64_t consumed = 0;               // bytes of the file taken into the records
  // The latest record of each name made this run.
  std::unordered_map<std::string, uint32_t> made;
};

// The log's name for a makefile: "<makefile>.cmdlog" in the same directory.
std::string WmLogPathFor(const char *makefile);

// Opens the log at log->path (created when missing), reads its entries and
// makes it ready for WmLogEntryMade, compacting it first when it holds much
// more than the entries it keeps need (those of `mf`'s targets and of
// other files that exist) and no other run has it open. A file of another
// format counts as empty. False, with the reason, when it cannot be read
// or written (a directory, no permission): the log is then of no use for
// the run.
bool WmOpenLog(WmCommandLog *log, const WmMakefile *mf, std::string *reason);

// Records (in memory and, when open, in the file) the entry of `target`:
// its command hash, its identity and those of its dependents, and the files
// of its read record (null: none was taken). False, with the reason, when
// the file could not be written; the entry is kept in memory all the same.
bool WmLogEntryMade(WmCommandLog *log, const std::string &target, uint64_t hash, const WmIdentity &identity,
                    const std::vector<const std::string *> &dependents,
                    const std::vector<WmIdentity> &dependent_identities, const WmRecordedFiles *recorded,
                    std::string *reason);

// Forgets the entry of `target` (in memory and in the file); false, with the
// reason, when the file could not be written.
bool WmLogEntryGone(WmCommandLog *log, const std::string &target, std::string *reason);

// Closes the file of the log.
void WmCloseLog(WmCommandLog *log);

// Writes the log whole: the entries whose targets `mf` names or whose files
// exist (all of them for null), to a temporary file beside it renamed over
// it. False, with the reason, when it cannot; the old log stays.
bool WmSaveLog(WmCommandLog *log, const WmMakefile *mf, std::string *reason);

// 64-bit FNV-1a hash of `text`, continued from `hash` (start with kWmHashStart).
constexpr uint64_t kWmHashStart = 14695981039346656037ull;
uint64_t WmHash(uint64_t hash, const std::string &text);
