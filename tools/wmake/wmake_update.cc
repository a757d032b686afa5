#include "wmake_update.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "compile_cache.h"
#include "wmake_echo.h"
#include "wmake_log.h"
#include "wmake_macros.h"

extern char **environ;

namespace {

enum State : uint8_t { kFresh, kBusy, kDone };

// Set by the signal handlers; the pipe wakes the scheduler's poll().
volatile sig_atomic_t g_signal = 0;
int g_wake[2] = {-1, -1};

void OnSignal(int signal_number) {
  int saved = errno;
  if (signal_number != SIGCHLD) g_signal = signal_number;
  if (g_wake[1] >= 0) {
    ssize_t ignored = write(g_wake[1], "x", 1);
    (void)ignored;
  }
  errno = saved;
}

const int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGCHLD};

// Installs the handlers for the time of one run and restores the old ones.
struct SignalGuard {
  struct sigaction old[4];
  bool installed = false;
  SignalGuard() {
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_wake[0] = g_wake[1] = -1;
      return;
    }
    g_signal = 0;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < 4; i++) sigaction(kHandledSignals[i], &action, &old[i]);
    installed = true;
  }
  ~SignalGuard() {
    if (installed) {
      for (size_t i = 0; i < 4; i++) sigaction(kHandledSignals[i], &old[i], nullptr);
    }
    for (int &fd : g_wake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  SignalGuard(const SignalGuard &) = delete;
  SignalGuard &operator=(const SignalGuard &) = delete;
};

// What tells whether a command wrote a file (wmake_log.h): time stamps of
// the contents and of the inode (the latter catches a rewrite within the
// time stamp granularity of a coarse file system), inode number and size.
WmIdentity StateOf(const std::string &name) { return WmIdentityOf(name.c_str()); }

bool Exists(const WmIdentity &identity) { return identity.size >= 0; }

// A target's command list while it runs.
struct Job {
  int32_t target = -1;
  size_t next_command = 0;  // index of the next command line to run
  WmSpecials specials;
  pid_t pid = -1;           // the running shell, or -1
  std::string line;         // the command line the shell runs
  bool ignore_status = false;
  int out_fd = -1, err_fd = -1;  // collected output, or -1: straight to ours
  WmIdentity before;             // the target's file when the job started
  bool has_hash = false;
  uint64_t hash = 0;
  std::vector<WmIdentity> dependent_identities;  // when the commands started (logged targets)
  bool interrupted = false;
  int64_t number = 0;          // its place among the jobs started
  bool progress_shown = false;  // its "[n/N]" was written
  WmCacheJobPtr cache;          // compile cache: its compile as the cache sees it
};

struct Updater {
  WmMakefile *mf = nullptr;
  const WmRunOptions *options = nullptr;
  bool collect = false;              // output of jobs collected (more than one job at once)
  std::vector<uint8_t> state;
  std::vector<uint8_t> made;         // commands changed its file, or a symbolic target was out of date
  std::vector<uint8_t> goal;         // named on the command line, or the default target
  std::vector<uint8_t> as_symbolic;  // a goal without commands, taken as a name
  std::vector<uint8_t> warned_future;
  // File times already looked up, valid while `times_known[id]` equals
  // `generation`. Any command may write any file (a compile also writes the
  // module files), so each finished command starts a new generation. An
  // up-to-date tree is thus looked at once per file rather than once per
  // rule that names it (measured by bench/run.sh: the no-op build).
  uint32_t generation = 1;
  std::vector<uint32_t> times_known;
  std::vector<WmIdentity> identities;
  // The schedule.
  std::vector<int32_t> pending;                // dependents not done yet
  std::vector<std::vector<int32_t>> parents;   // targets that name this one as a dependent
  std::vector<int64_t> priority;               // lower first
  std::priority_queue<std::pair<int64_t, int32_t>, std::vector<std::pair<int64_t, int32_t>>,
                      std::greater<std::pair<int64_t, int32_t>>>
      ready;
  std::vector<int32_t> group;          // rule serial of a shared command list, or -1
  std::vector<uint8_t> group_running;  // by rule serial
  std::vector<std::unique_ptr<Job>> running;
  int status = kWmSuccess;             // the first failure
  WmCommandLog log;
  bool log_usable = false;             // entries decide; else times alone
  bool log_warned = false;
  // Progress: jobs started, and targets with commands not yet looked at.
  int64_t jobs_started = 0;
  int64_t jobs_ahead = 0;
  std::vector<uint8_t> expected;  // counted in jobs_ahead
};

void Say(const Updater &u, const char *format, ...) __attribute__((format(printf, 2, 3)));

void Say(const Updater &u, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(u.options->err, format, args);
  va_end(args);
  fputc('\n', u.options->err);
  fflush(u.options->err);
}

bool IsSymbolic(const Updater &u, int32_t id) {
  return (u.mf->targets[static_cast<size_t>(id)].attributes & kWmSymbolic) ||
         u.as_symbolic[static_cast<size_t>(id)];
}

// The identity of a file target (wmake_log.h; size -1 when it does not
// exist). Symbolic targets are never looked up. Identities are kept until a
// command runs: one stat per file serves the time comparison and the log. A
// time in the future is reported once per file.
const WmIdentity &GetIdentity(Updater &u, int32_t id) {
  static const WmIdentity kNone;
  if (IsSymbolic(u, id)) return kNone;
  size_t index = static_cast<size_t>(id);
  if (u.times_known[index] != u.generation) {
    u.identities[index] = StateOf(u.mf->targets[index].name);
    if (Exists(u.identities[index]) && !u.warned_future[index]) {
      timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      if (u.identities[index].modified > static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) {
        u.warned_future[index] = 1;
        Say(u, "Warning: File %s has modification time in the future", u.mf->targets[index].name.c_str());
      }
    }
    u.times_known[index] = u.generation;
  }
  return u.identities[index];
}

// Modification time of a file target in nanoseconds; false when it does not
// exist (or is symbolic).
bool GetTime(Updater &u, int32_t id, int64_t *time) {
  const WmIdentity &identity = GetIdentity(u, id);
  if (!Exists(identity)) return false;
  *time = identity.modified;
  return true;
}

// Forgets every file time looked up so far.
void ForgetTimes(Updater &u) {
  if (++u.generation == 0) {  // wrapped: no entry may look current
    std::fill(u.times_known.begin(), u.times_known.end(), 0);
    u.generation = 1;
  }
}

bool Exists(Updater &u, int32_t id) { return Exists(GetIdentity(u, id)); }

std::string TrimEnd(const std::string &text) {
  size_t last = text.find_last_not_of(" \t");
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

void Fail(Updater &u, int status) {
  if (u.status == kWmSuccess) u.status = status;
}

void ReportNotMade(Updater &u, const WmTarget &target) {
  Say(u, "Error(F38): (%s) does not exist and cannot be made from existing files", target.name.c_str());
  Fail(u, kWmFatalFailure);
}

// A command line split from its prefixes.
struct CommandLine {
  bool silent = false;
  bool ignore_status = false;
  std::string text;
};

void SplitPrefixes(const std::string &expanded, CommandLine *line) {
  size_t at = 0;
  for (; at < expanded.size(); at++) {
    char c = expanded[at];
    if (c == '@') {
      line->silent = true;
    } else if (c == '-') {
      line->ignore_status = true;
    } else if (c != '!' && c != '*' && c != ' ' && c != '\t') {
      break;
    }
  }
  line->text = TrimEnd(expanded.substr(at));
}

// Whether the command log speaks for this target: a file target with
// commands that is remade for its contents, not only when missing or always.
bool Logged(const Updater &u, int32_t id) {
  const WmTarget &target = u.mf->targets[static_cast<size_t>(id)];
  return u.log_usable && !target.commands.empty() && !IsSymbolic(u, id) &&
         !(target.attributes & (kWmExistsOnly | kWmAlways));
}

// A log that cannot be written any more: said once; the entries already
// made still count for this run.
void LogFailed(Updater &u, const std::string &reason) {
  WmCloseLog(&u.log);
  if (u.log_warned) return;
  u.log_warned = true;
  Say(u, "Warning: Cannot write the command log %s: %s", u.log.path.c_str(), reason.c_str());
}

void ForgetEntry(Updater &u, int32_t id) {
  std::string reason;
  if (!WmLogEntryGone(&u.log, u.mf->targets[static_cast<size_t>(id)].name, &reason)) LogFailed(u, reason);
}

// Whether the log's entry of a target still holds: the same dependents, each
// as it was when the commands ran (a symbolic one not out of date), and the
// target as its commands left it. Identities are those looked up already
// (no status call of its own).
bool EntryHolds(Updater &u, int32_t id, const WmLogEntry &entry) {
  const WmTarget &target = u.mf->targets[static_cast<size_t>(id)];
  if (entry.dependents.size() != target.dependents.size()) return false;
  if (!WmSameIdentity(u.log.identities[entry.target], GetIdentity(u, id))) return false;
  for (size_t i = 0; i < target.dependents.size(); i++) {
    int32_t dependent = target.dependents[i];
    uint32_t record = entry.dependents[i];
    if (u.log.names[record] != u.mf->targets[static_cast<size_t>(dependent)].name) return false;
    if (IsSymbolic(u, dependent)) {
      if (u.made[static_cast<size_t>(dependent)]) return false;
    } else if (!WmSameIdentity(u.log.identities[record], GetIdentity(u, dependent))) {
      return false;
    }
  }
  return true;
}

// Records the entry of a target whose commands succeeded: `identity` is its
// file now, the dependents' identities those from when the commands started.
void RecordEntry(Updater &u, int32_t id, uint64_t hash, const WmIdentity &identity,
                 const std::vector<WmIdentity> &dependent_identities) {
  const WmTarget &target = u.mf->targets[static_cast<size_t>(id)];
  std::vector<const std::string *> names;
  names.reserve(target.dependents.size());
  for (int32_t dependent : target.dependents)
    names.push_back(&u.mf->targets[static_cast<size_t>(dependent)].name);
  std::string reason;
  if (!WmLogEntryMade(&u.log, target.name, hash, identity, names, dependent_identities, &reason))
    LogFailed(u, reason);
}

// Hash of the expanded command list; $? counts as every dependent, so that the
// hash does not depend on which of them happen to be newer.
bool HashCommands(Updater &u, int32_t id, const WmSpecials &specials, uint64_t *hash) {
  WmSpecials stable = specials;
  stable.newer = stable.dependents;
  uint64_t h = kWmHashStart;
  for (const std::string &command : u.mf->targets[static_cast<size_t>(id)].commands) {
    std::string expanded, error;
    WmExpandStatus status = WmExpandText(u.mf, command.c_str(), &stable, &expanded, &error);
    if (status != kWmExpanded) {
      Say(u, "%s", error.c_str());
      Fail(u, status == kWmExpandFatal ? kWmFatalFailure : kWmFailure);
      return false;
    }
    h = WmHash(h, expanded);
    h = WmHash(h, "\n");
  }
  *hash = h;
  return true;
}


// Copies a job's collected output to `to` and closes it.
void Drain(int *fd, FILE *to) {
  if (*fd < 0) return;
  if (lseek(*fd, 0, SEEK_SET) == 0) {
    char buffer[65536];
    ssize_t got;
    while ((got = read(*fd, buffer, sizeof buffer)) != 0) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      fwrite(buffer, 1, static_cast<size_t>(got), to);
    }
    fflush(to);
  }
  close(*fd);
  *fd = -1;
}

// An unnamed temporary file for a job's output.
int TemporaryFile() {
  const char *directory = getenv("TMPDIR");
  if (!directory || !*directory) directory = "/tmp";
  int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = std::string(directory) + "/wmake-XXXXXX";
  fd = mkostemp(&name[0], O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

// Starts /bin/sh -c `line` in a process group of its own (so that a signal
// reaches everything it started), its output to the job's files if any.
pid_t Spawn(const Job &job) {
  fflush(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  bool ready = true;
  if (job.out_fd >= 0) ready = posix_spawn_file_actions_adddup2(&actions, job.out_fd, 1) == 0;
  if (job.err_fd >= 0) ready = ready && posix_spawn_file_actions_adddup2(&actions, job.err_fd, 2) == 0;
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, s);
  ready = ready && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                                             POSIX_SPAWN_SETSIGMASK) == 0 &&
          posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
          posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
          posix_spawnattr_setsigmask(&attributes, &empty) == 0;
  pid_t pid = -1;
  if (ready) {
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(job.line.c_str()),
                    nullptr};
    if (posix_spawn(&pid, "/bin/sh", &actions, &attributes, argv, environ) != 0) pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Reports a failed command of `job` and deletes its target under -e.
void CommandFailed(Updater &u, Job &job, int wait_status) {
  const WmTarget &target = u.mf->targets[static_cast<size_t>(job.target)];
  if (wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 127)
    Say(u, "Error(E14): Cannot execute (%s): command not found", job.line.c_str());
  Say(u, "Error(E42): Last command making (%s) returned a bad status", target.name.c_str());
  Fail(u, kWmFailure);
  if (u.options->erase_on_error && !IsSymbolic(u, job.target) && !(target.attributes & kWmPrecious)) {
    struct stat info;
    if (stat(target.name.c_str(), &info) == 0 && unlink(target.name.c_str()) != 0) {
      Say(u, "Error(F43): Deleting (%s): %s", target.name.c_str(), strerror(errno));
      u.status = kWmFatalFailure;
    }
  }
}

enum Progress { kJobRunning, kJobFinished, kJobFailed };

// Whether a target counts among the jobs a run expects: it has commands and
// is not a module file, which its object's compile makes.
bool CountsAhead(const WmTarget &target) {
  return !target.commands.empty() && !(target.attributes & kWmExistsOnly);
}

// Which jobs the run expects, for the progress count, walking `order`
// (dependents first) with the file times as they are: a target with
// commands is expected when it is .ALWAYS, missing or symbolic without
// dependents, or when a dependent is newer or expected to change (a module
// file is expected to change with its object). The command log and restat
// are left to the run: N grows when an unexpected job starts and shrinks
// when an expected one turns out up to date.
void ExpectJobs(Updater &u, const std::vector<int32_t> &order) {
  std::vector<uint8_t> changes(u.mf->targets.size(), 0);
  u.expected.assign(u.mf->targets.size(), 0);
  for (int32_t id : order) {
    const size_t index = static_cast<size_t>(id);
    const WmTarget &target = u.mf->targets[index];
    if (target.dependents.empty() && target.commands.empty()) continue;
    int64_t own = 0;
    const bool exists = GetTime(u, id, &own);
    bool change = (target.attributes & kWmAlways) || (!exists && !IsSymbolic(u, id)) ||
                  (target.dependents.empty() && IsSymbolic(u, id));
    for (int32_t dependent : target.dependents) {
      int64_t time = 0;
      change = change || changes[static_cast<size_t>(dependent)] ||
               (GetTime(u, dependent, &time) && exists && time > own);
    }
    changes[index] = change;
    if (change && CountsAhead(target) && !((target.attributes & kWmExistsOnly) && exists)) {
      u.expected[index] = 1;
      u.jobs_ahead++;
    }
  }
}

// "[n/N] " for the first line the job writes when progress is shown, else "".
std::string ProgressPrefix(Updater &u, Job &job) {
  if (!u.options->progress || job.progress_shown) return std::string();
  job.progress_shown = true;
  return "[" + std::to_string(job.number) + "/" + std::to_string(u.jobs_started + u.jobs_ahead) + "] ";
}

// Runs the job's next command lines: built-in echoes at once, up to the
// first one for the shell, which is started.
Progress Advance(Updater &u, Job &job) {
  const WmTarget &target = u.mf->targets[static_cast<size_t>(job.target)];
  while (job.next_command < target.commands.size()) {
    const std::string &command = target.commands[job.next_command++];
    std::string expanded, error;
    WmExpandStatus status = WmExpandText(u.mf, command.c_str(), &job.specials, &expanded, &error);
    if (status != kWmExpanded) {
      Say(u, "%s", error.c_str());
      Fail(u, status == kWmExpandFatal ? kWmFatalFailure : kWmFailure);
      return kJobFailed;
    }
    CommandLine line;
    SplitPrefixes(expanded, &line);
    if (line.text.empty()) continue;
    // compile cache: a compile found there is not run (its files are written), its echo says so
    if (WmCacheBeforeCommand(&job.cache, u.mf, job.target, job.specials, &line.text, &job.err_fd)) continue;
    if (!line.silent || u.options->verbose) {
      std::string echoed = ProgressPrefix(u, job) + (u.options->no_tab ? "" : "\t") + line.text + "\n";
      if (job.out_fd >= 0) {
        WmWriteAll(job.out_fd, echoed.data(), echoed.size());
      } else {
        fputs(echoed.c_str(), u.options->out);
        fflush(u.options->out);
      }
    }
    WmEchoCommand echo;
    if (WmParseEcho(line.text, &echo)) {
      if (echo.redirect == kWmEchoStdout) echo.text = ProgressPrefix(u, job) + echo.text;
      if (job.out_fd < 0) fflush(nullptr);
      if (WmRunEcho(echo, job.out_fd >= 0 ? job.out_fd : 1)) {
        if (echo.redirect != kWmEchoStdout) ForgetTimes(u);
        continue;
      }
    }
    job.line = WmCacheCommandToRun(job.cache.get(), line.text);  // compile cache: with its list of reads
    job.ignore_status = line.ignore_status;
    job.pid = Spawn(job);
    if (job.pid < 0) {
      CommandFailed(u, job, -1);
      return kJobFailed;
    }
    return kJobRunning;
  }
  return kJobFinished;
}

void MarkDone(Updater &u, int32_t id) {
  u.state[static_cast<size_t>(id)] = kDone;
  for (int32_t parent : u.parents[static_cast<size_t>(id)]) {
    if (--u.pending[static_cast<size_t>(parent)] == 0)
      u.ready.push({u.priority[static_cast<size_t>(parent)], parent});
  }
}

// The commands of an .EXISTSONLY target ran (its module file was missing):
// they are the compile of the object it depends on, which they wrote again.
// Each logged dependent whose commands are the same gets its entry anew, as
// if its own commands had run; else it would be made once more next time.
void RecordSharedCommands(Updater &u, const Job &job) {
  uint64_t hash = 0;
  if (!HashCommands(u, job.target, job.specials, &hash)) return;
  for (int32_t dependent : u.mf->targets[static_cast<size_t>(job.target)].dependents) {
    if (!Logged(u, dependent)) continue;
    const WmTarget &object = u.mf->targets[static_cast<size_t>(dependent)];
    WmSpecials specials;
    specials.target = object.name;
    std::vector<WmIdentity> identities;
    for (int32_t source : object.dependents) {
      specials.dependents.push_back(u.mf->targets[static_cast<size_t>(source)].name);
      identities.push_back(GetIdentity(u, source));
    }
    uint64_t object_hash = 0;
    if (!HashCommands(u, dependent, specials, &object_hash) || object_hash != hash) continue;
    const WmIdentity &identity = GetIdentity(u, dependent);
    if (Exists(identity)) RecordEntry(u, dependent, hash, identity, identities);
  }
}

// The job's commands are over (or failed): output, restat, log, parents.
void EndJob(Updater &u, Job &job, bool succeeded) {
  Drain(&job.out_fd, u.options->out);
  Drain(&job.err_fd, u.options->err);
  ForgetTimes(u);
  int32_t id = job.target;
  size_t index = static_cast<size_t>(id);
  const WmTarget &target = u.mf->targets[index];
  if (target.command_rule >= 0 && u.group[index] >= 0) u.group_running[static_cast<size_t>(u.group[index])] = 0;
  if (!succeeded) {
    // A target whose commands failed is made again next time.
    if (Logged(u, id)) ForgetEntry(u, id);
    return;
  }
  if (!IsSymbolic(u, id)) {
    // One status call for the restat, the log and the check below.
    u.identities[index] = StateOf(target.name);
    u.times_known[index] = u.generation;
  }
  const WmIdentity &after = GetIdentity(u, id);
  // Restat: commands that left the file as it was do not outdate its parents.
  u.made[index] = IsSymbolic(u, id) || !WmSameIdentity(job.before, after);
  if (job.has_hash && Exists(after)) RecordEntry(u, id, job.hash, after, job.dependent_identities);
  if ((target.attributes & kWmExistsOnly) && u.log_usable && Exists(after)) RecordSharedCommands(u, job);
  if (!IsSymbolic(u, id) && !Exists(u, id)) {
    ReportNotMade(u, target);
    return;
  }
  MarkDone(u, id);
}

// Looks at a target whose dependents are all done: marks it done, or starts
// its job. Returns false on an error (u.status set).
bool Consider(Updater &u, int32_t id) {
  size_t index = static_cast<size_t>(id);
  const WmTarget &target = u.mf->targets[index];
  if (u.expected[index]) u.jobs_ahead--;

  // Nothing to run: a source file, or a name.
  if (target.dependents.empty() && target.commands.empty()) {
    if (!IsSymbolic(u, id) && !Exists(u, id)) {
      ReportNotMade(u, target);
      return false;
    }
    MarkDone(u, id);
    return true;
  }

  int64_t own_time = 0;
  bool exists = GetTime(u, id, &own_time);
  auto job = std::make_unique<Job>();
  WmSpecials &specials = job->specials;
  specials.target = target.name;
  bool out_of_date = target.dependents.empty() && (!exists || IsSymbolic(u, id));
  for (int32_t dependent : target.dependents) {
    const WmTarget &d = u.mf->targets[static_cast<size_t>(dependent)];
    specials.dependents.push_back(d.name);
    int64_t time = 0;
    bool dependent_exists = GetTime(u, dependent, &time);
    bool newer = dependent_exists && (!exists || time > own_time);
    if (newer) specials.newer.push_back(d.name);
    if ((d.attributes & kWmExistsOnly) && dependent_exists && exists) {
      // A module file is rewritten only when its interface changes: its date
      // alone tells whether the users must be remade.
      out_of_date = out_of_date || newer;
    } else {
      out_of_date = out_of_date || newer || u.made[static_cast<size_t>(dependent)];
    }
  }
  if (target.attributes & kWmAlways) {
    out_of_date = true;
  } else if ((target.attributes & kWmExistsOnly) && exists) {
    out_of_date = false;
  }
  if (Logged(u, id)) {
    // The log decides: made again without an entry, else exactly when the
    // commands, the dependents or any of the files differ from the entry,
    // whatever the times say.
    if (!HashCommands(u, id, specials, &job->hash)) return false;
    job->has_hash = true;
    auto found = u.log.entries.find(target.name);
    out_of_date = found == u.log.entries.end() || found->second.hash != job->hash ||
                  !EntryHolds(u, id, found->second);
    if (out_of_date) {
      job->dependent_identities.reserve(target.dependents.size());
      for (int32_t dependent : target.dependents)
        job->dependent_identities.push_back(GetIdentity(u, dependent));
    }
  }

  if (!out_of_date) {
    if (!IsSymbolic(u, id) && !exists) {
      ReportNotMade(u, target);
      return false;
    }
    MarkDone(u, id);
    return true;
  }
  if (target.commands.empty()) {
    if (u.goal[index]) {
      u.as_symbolic[index] = 1;
    } else if (!IsSymbolic(u, id)) {
      Say(u, "Error(F41): No DEFAULT commands for making (%s)", target.name.c_str());
      Fail(u, kWmFatalFailure);
      return false;
    }
    u.made[index] = 1;
    MarkDone(u, id);
    return true;
  }

  // Start the job.
  job->target = id;
  job->number = ++u.jobs_started;
  if (!IsSymbolic(u, id)) job->before = GetIdentity(u, id);
  if (u.collect) {
    job->out_fd = TemporaryFile();
    job->err_fd = TemporaryFile();
  }
  if (u.group[index] >= 0) u.group_running[static_cast<size_t>(u.group[index])] = 1;
  Progress progress = Advance(u, *job);
  if (progress == kJobRunning) {
    u.running.push_back(std::move(job));
    return true;
  }
  EndJob(u, *job, progress == kJobFinished);
  return progress == kJobFinished;
}

// A command of a running job ended with `wait_status`: runs its next
// commands or ends the job. Returns true while the job goes on. The commands
// of a job go on after another job failed, as with GNU make.
bool CommandEnded(Updater &u, Job &job, int wait_status) {
  job.pid = -1;
  ForgetTimes(u);
  bool succeeded = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  WmCacheCommandEnded(job.cache.get(), succeeded, job.err_fd);  // compile cache: stored when it succeeded
  if (!succeeded && !job.ignore_status) {
    Drain(&job.out_fd, u.options->out);
    Drain(&job.err_fd, u.options->err);
    CommandFailed(u, job, wait_status);
    EndJob(u, job, false);
    return false;
  }
  Progress progress = Advance(u, job);
  if (progress == kJobRunning) return true;
  EndJob(u, job, progress == kJobFinished);
  return false;
}

// Whether another job may start now; takes a token from the pool if needed.
bool SlotFree(Updater &u) {
  size_t running = u.running.size();
  if (running == 0) return true;
  WmJobPool *pool = u.options->pool;
  if (pool && pool->active) {
    if (pool->tokens_held >= static_cast<int>(running)) return true;  // a spare token
    return WmTakeToken(pool);
  }
  return static_cast<int>(running) < u.options->jobs;
}

// Gives back tokens beyond those the running jobs use.
void GiveSpareTokens(Updater &u) {
  WmJobPool *pool = u.options->pool;
  if (!pool || !pool->active) return;
  int needed = u.running.empty() ? 0 : static_cast<int>(u.running.size()) - 1;
  while (pool->tokens_held > needed) WmGiveToken(pool);
}

// Waits until a command ends, a token may be free or a signal came.
void Wait(Updater &u, bool want_token) {
  GiveSpareTokens(u);
  WmJobPool *pool = u.options->pool;
  pollfd fds[2];
  nfds_t count = 0;
  if (g_wake[0] >= 0) fds[count++] = {g_wake[0], POLLIN, 0};
  if (want_token && pool && pool->active) fds[count++] = {pool->read_fd, POLLIN, 0};
  // Without the wake pipe, look a few times a second.
  if (g_signal == 0) poll(fds, count, g_wake[0] >= 0 ? -1 : 100);
  if (g_wake[0] >= 0) {
    char buffer[64];
    while (read(g_wake[0], buffer, sizeof buffer) > 0) {
    }
  }
}

// Handles every command that ended.
void Reap(Updater &u) {
  for (size_t i = 0; i < u.running.size();) {
    Job &job = *u.running[i];
    int wait_status = 0;
    pid_t got = waitpid(job.pid, &wait_status, WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR)) {
      i++;
      continue;
    }
    if (got < 0) wait_status = 1 << 8;  // lost: taken as a failure
    if (CommandEnded(u, job, wait_status)) {
      i++;
      continue;
    }
    u.running.erase(u.running.begin() + static_cast<long>(i));
  }
}

// A signal came: passes it to the running commands, waits for them, and
// deletes the targets whose files they changed.
void Interrupt(Updater &u) {
  int signal_number = g_signal;
  for (auto &job : u.running) {
    if (job->pid > 0 && kill(-job->pid, signal_number) != 0) kill(job->pid, signal_number);
  }
  for (auto &job : u.running) {
    while (job->pid > 0) {
      int wait_status;
      pid_t got = waitpid(job->pid, &wait_status, 0);
      if (got == job->pid || (got < 0 && errno != EINTR)) job->pid = -1;
      if (g_signal != signal_number && job->pid > 0) {  // another signal: pass it on too
        signal_number = g_signal;
        kill(-job->pid, signal_number);
      }
    }
    Drain(&job->out_fd, u.options->out);
    Drain(&job->err_fd, u.options->err);
    const WmTarget &target = u.mf->targets[static_cast<size_t>(job->target)];
    if (Logged(u, job->target)) ForgetEntry(u, job->target);
    if (IsSymbolic(u, job->target) || (target.attributes & kWmPrecious)) continue;
    WmIdentity now = StateOf(target.name);
    if (!Exists(now) || WmSameIdentity(job->before, now)) continue;
    if (unlink(target.name.c_str()) == 0) {
      Say(u, "Deleted (%s): its commands were interrupted", target.name.c_str());
    } else {
      Say(u, "Error(F43): Deleting (%s): %s", target.name.c_str(), strerror(errno));
    }
  }
  u.running.clear();
  Say(u, "Error: Interrupted by %s", strsignal(signal_number));
  u.status = kWmFailure;
}

// Puts the targets reachable from `goals` in depth-first order, dependents
// left to right. Returns false (F37 reported) on a target that depends on itself.
bool Schedule(Updater &u, const std::vector<int32_t> &goals, std::vector<int32_t> *order) {
  // state kBusy: on the stack; a priority of 0 or more: walked.
  std::vector<std::pair<int32_t, size_t>> stack;
  for (int32_t goal : goals) {
    if (u.priority[static_cast<size_t>(goal)] >= 0) continue;
    u.state[static_cast<size_t>(goal)] = kBusy;
    stack.push_back({goal, 0});
    while (!stack.empty()) {
      int32_t id = stack.back().first;
      const std::vector<int32_t> &dependents = u.mf->targets[static_cast<size_t>(id)].dependents;
      if (stack.back().second < dependents.size()) {
        int32_t dependent = dependents[stack.back().second++];
        size_t index = static_cast<size_t>(dependent);
        if (u.state[index] == kBusy) {
          Say(u, "Error(F37): Target (%s) is defined recursively", u.mf->targets[index].name.c_str());
          return false;
        }
        if (u.priority[index] < 0) {
          u.state[index] = kBusy;
          stack.push_back({dependent, 0});
        }
        continue;
      }
      size_t index = static_cast<size_t>(id);
      u.state[index] = kFresh;
      u.priority[index] = static_cast<int64_t>(order->size());
      u.pending[index] = static_cast<int32_t>(dependents.size());
      order->push_back(id);
      stack.pop_back();
    }
  }
  return true;
}

// With more than one job, ready targets are taken longest remaining chain
// first: the number of jobs on the longest path from the target up to a goal
// (every target with commands counts one, except an .EXISTSONLY module file,
// which its object's compile makes), then in walk order. A deep USE chain
// thus starts early instead of waiting behind independent sources that come
// first in the makefile; one job keeps the walk order exactly. `order` is
// the walk order, dependents before the targets that name them.
void PreferLongChains(Updater &u, const std::vector<int32_t> &order) {
  std::vector<int64_t> to_goal(u.mf->targets.size(), 0);
  int64_t scale = static_cast<int64_t>(order.size()) + 1;
  for (size_t i = order.size(); i-- > 0;) {
    size_t index = static_cast<size_t>(order[i]);
    const WmTarget &target = u.mf->targets[index];
    int64_t longest = 0;
    for (int32_t parent : u.parents[index]) longest = std::max(longest, to_goal[static_cast<size_t>(parent)]);
    bool job = !target.commands.empty() && !(target.attributes & kWmExistsOnly);
    to_goal[index] = longest + (job ? 1 : 0);
    u.priority[index] = -to_goal[index] * scale + u.priority[index];
  }
}

}  // namespace

int WmRunShell(const char *command) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(command),
                    nullptr};
    execv("/bin/sh", argv);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int WmMakeGoals(WmMakefile *mf, const char *const *goals, int count, const WmRunOptions *options) {
  for (const auto &variable : mf->environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);

  Updater u;
  u.mf = mf;
  u.options = options;
  std::vector<int32_t> ids;
  if (count <= 0) {
    if (mf->first_target < 0) {
      Say(u, "Error: No targets to make");
      return kWmFailure;
    }
    ids.push_back(mf->first_target);
  }
  for (int i = 0; i < count; i++) {
    int32_t id = WmFindTarget(mf, goals[i]);
    if (id < 0) {
      Say(u, "Warning(W39): Target (%s) not mentioned in any makefile", goals[i]);
      id = WmGetTarget(mf, goals[i]);
    }
    ids.push_back(id);
  }
  size_t n = mf->targets.size();
  u.state.assign(n, kFresh);
  u.made.assign(n, 0);
  u.goal.assign(n, 0);
  u.as_symbolic.assign(n, 0);
  u.warned_future.assign(n, 0);
  u.times_known.assign(n, 0);
  u.identities.assign(n, WmIdentity{});
  u.pending.assign(n, 0);
  u.priority.assign(n, -1);
  u.parents.assign(n, {});
  u.group.assign(n, -1);
  u.expected.assign(n, 0);
  for (int32_t id : ids) u.goal[static_cast<size_t>(id)] = 1;
  u.collect = options->jobs > 1 || (options->pool && options->pool->active);

  // Walk the graph (cycles reported before anything runs), then decide the
  // order in which ready targets are taken.
  std::vector<int32_t> order;
  if (!Schedule(u, ids, &order)) return kWmFatalFailure;
  std::vector<int32_t> rule_users(static_cast<size_t>(mf->rule_count) + 1, 0);
  for (int32_t id : order) {
    const WmTarget &target = mf->targets[static_cast<size_t>(id)];
    for (int32_t dependent : target.dependents) u.parents[static_cast<size_t>(dependent)].push_back(id);
    if (!target.commands.empty() && target.command_rule >= 0 &&
        static_cast<size_t>(target.command_rule) < rule_users.size())
      rule_users[static_cast<size_t>(target.command_rule)]++;
  }
  for (int32_t id : order) {
    const WmTarget &target = mf->targets[static_cast<size_t>(id)];
    if (!target.commands.empty() && target.command_rule >= 0 &&
        static_cast<size_t>(target.command_rule) < rule_users.size() &&
        rule_users[static_cast<size_t>(target.command_rule)] > 1)
      u.group[static_cast<size_t>(id)] = target.command_rule;
  }
  u.group_running.assign(rule_users.size(), 0);
  if (options->shuffle == kWmShuffleNone && u.collect) PreferLongChains(u, order);
  if (options->shuffle != kWmShuffleNone) {
    std::vector<int64_t> keys(order.size());
    for (size_t i = 0; i < keys.size(); i++) keys[i] = static_cast<int64_t>(i);
    if (options->shuffle == kWmShuffleRandom) {
      std::mt19937_64 random(options->shuffle_seed);
      std::shuffle(keys.begin(), keys.end(), random);
    } else {
      std::reverse(keys.begin(), keys.end());
    }
    for (size_t i = 0; i < order.size(); i++) u.priority[static_cast<size_t>(order[i])] = keys[i];
  }
  for (int32_t id : order) {
    if (u.pending[static_cast<size_t>(id)] == 0) u.ready.push({u.priority[static_cast<size_t>(id)], id});
  }
  if (options->progress) ExpectJobs(u, order);

  if (options->command_log) {
    // A log that cannot be read or written is of no use this run: said
    // once, and targets are compared by time alone.
    u.log.path = options->command_log;
    std::string reason;
    u.log_usable = WmOpenLog(&u.log, mf, &reason);
    if (!u.log_usable) {
      u.log_warned = true;
      Say(u, "Warning: Cannot use the command log %s: %s; targets are compared by time", u.log.path.c_str(),
          reason.c_str());
    }
  }

  {
    SignalGuard signals;
    std::vector<int32_t> deferred;  // ready, but a target of the same command list runs
    while (true) {
      if (g_signal != 0) {
        Interrupt(u);
        break;
      }
      bool want_token = false;
      while ((u.status == kWmSuccess || options->keep_going) && !u.ready.empty() && g_signal == 0) {
        if (!SlotFree(u)) {
          want_token = options->pool && options->pool->active;
          break;
        }
        int32_t id = u.ready.top().second;
        u.ready.pop();
        if (u.group[static_cast<size_t>(id)] >= 0 &&
            u.group_running[static_cast<size_t>(u.group[static_cast<size_t>(id)])]) {
          deferred.push_back(id);
          continue;
        }
        Consider(u, id);
      }
      for (int32_t id : deferred) u.ready.push({u.priority[static_cast<size_t>(id)], id});
      deferred.clear();
      if (u.running.empty()) {
        if (g_signal != 0) continue;
        break;
      }
      Wait(u, want_token);
      if (g_signal != 0) continue;
      Reap(u);
    }
  }
  GiveSpareTokens(u);

  WmCloseLog(&u.log);
  if (u.status != kWmSuccess && options->shuffle == kWmShuffleRandom)
    Say(u, "Note: the targets were taken in the order of --shuffle=%llu",
        static_cast<unsigned long long>(options->shuffle_seed));
  return u.status;
}
