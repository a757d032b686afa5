#pragma once
// The read record of a job: what the processes of one command list opened,
// wrote, removed and executed, as the preload libwmake_record.so
// (read_record_preload.c) notes it, and the reader of its file.
//
// A job runs with LD_PRELOAD=<libwmake_record.so> and
// WMAKE_RECORD=<record file> in its environment. Every process of the job
// that loads the preload appends to that one file (opened with O_APPEND,
// created if missing), one whole line per write(), each shorter than
// PIPE_BUF, so lines of concurrent processes never mix. Names are absolute,
// made so against the process's working directory at the time of the call
// (or against openat's directory descriptor), with "." components and
// repeated slashes dropped (".." is kept). Names under /proc, /sys and /dev
// are not noted. The lines, in any order between processes:
//   s <token> <executable>
//       a process image started under the preload (its constructor); token
//       is the one its exec'ing process announced, "-" when none did (the
//       job's first process, or an exec that bypassed the wrappers)
//   o <shared object>
//       an object loaded in the process (dl_iterate_phdr at start; all of
//       them again at exit when something was loaded since, e.g. ld's plugin)
//   r <name>      an open for reading only that succeeded
//   m <name>      an open (not creating) that failed with ENOENT: a miss
//   w <name>      an open that may write (O_WRONLY, O_RDWR, O_CREAT,
//                 O_TRUNC; fopen modes other than "r"), a creat, a mkstemp
//                 name, or a rename's new name
//   d <name>      an unlink, unlinkat or remove, or a rename's old name
//   x <token> <program>
//       the process is about to exec `program` (absolute; a bare name when
//       no directory of PATH holds it); the new image gets the token in
//       WMAKE_RECORD_TOKEN and writes the matching "s" line
//   n <token>     that exec failed: no image is to report
//   i <reason>    something could not be noted (a name too long for a line,
//                 a name holding a line break, a working directory that
//                 could not be read): the record is incomplete
// Opens of directories (O_DIRECTORY, O_PATH, O_TMPFILE) and stat/access
// probes are not noted.
//
// The exec wrappers (execve, execv, execvp, execvpe, execl, execle, execlp,
// posix_spawn, posix_spawnp) put LD_PRELOAD and WMAKE_RECORD back into an
// environment that lacks them (env -i); an environment that names another
// record (a nested wmake's job) is left alone and not announced. An "x"
// line without its "s" line (and without an "n" line) is a program that
// never reported: statically linked, setuid, or it could not load the
// preload. Its reads are unknown and the record is incomplete.
//
// A job's reads are the names read or missed that the job did not also
// write, create, rename onto or remove: a compile that reads the module file
// it is about to replace, or looks for it before writing it, has it as an
// output only. (gfortran keeps a module file it found unchanged: it then
// only read it, and the rule that makes it must know it as its own product.)

#include <string>
#include <vector>

// The environment variables the preload reads.
extern const char kWmRecordVariable[];       // "WMAKE_RECORD": the record file
extern const char kWmRecordTokenVariable[];  // "WMAKE_RECORD_TOKEN": the announced exec

// What a record says, each list sorted without duplicates.
struct WmReadRecord {
  std::vector<std::string> reads;       // read, and not an output of the job
  std::vector<std::string> misses;      // looked for and not found, not an output
  std::vector<std::string> outputs;     // written, created, renamed onto or removed
  std::vector<std::string> programs;    // executables whose images reported
  std::vector<std::string> objects;     // shared objects those images loaded
  std::vector<std::string> unreported;  // programs exec'd whose images never reported
  std::vector<std::string> faults;      // "i" reasons, torn or unknown lines
  bool incomplete = false;              // unreported or faults is not empty
};

// The executable an exec of `program` starts, as the "s" line of its image
// names it; empty when any image may report for it (a script: its
// interpreter reports).
typedef std::string (*WmExecutableOf)(const std::string &program);

// Parses the text of a record file into `record` (replacing what it held).
// With `executable_of`, an exec whose token was reported by another image
// than the program's (a statically linked program that passed its
// environment on to a program it exec'd) counts as never reported.
void WmParseReadRecord(const std::string &text, WmReadRecord *record, WmExecutableOf executable_of = nullptr);

// Reads and parses the record file `path`, each exec's program checked
// against the image that reported for it (resolved on disk: symbolic links
// followed; a script is reported by its interpreter); false with `err` set
// when it cannot be read (a missing file is an empty record: no process
// reported).
bool WmLoadReadRecord(const char *path, WmReadRecord *record, std::string *err);

// For a spawner that starts a job's first program itself: appends
// "x <token> <program>" to the record `path` and returns the environment
// entry "WMAKE_RECORD_TOKEN=<token>" for the program, so that a first
// program that never reports is seen as well. Empty when the record could
// not be written.
std::string WmAnnounceExec(const char *path, const char *program);
