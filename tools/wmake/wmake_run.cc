#include "wmake_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cache/compile_cache.h"
#include "wmake_echo.h"
#include "util/command_words.h"
#include "wmake_jobs.h"
#include "wmake_launch.h"
#include "wmake_log.h"
#include "wmake_os.h"
#include "wmake_plan.h"
#include "wmake_reads.h"
#include "record/read_record.h"

namespace {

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

bool Exists(const WmIdentity &identity) { return identity.size >= 0; }

// A target's command list while it runs.
struct Job {
  int32_t target = -1;
  WmRemake remake;          // what its commands need, from the plan
  size_t next_command = 0;  // index of the next command line to run
  pid_t pid = -1;           // the running shell, or -1
  std::string line;         // the command line the shell runs
  // A line the shell would only split into words runs without it: its
  // words, and the program found for the first on PATH (empty: the shell).
  std::vector<std::string> words;
  std::string program;
  bool ignore_status = false;
  int out_fd = -1, err_fd = -1;  // collected output, or -1: straight to ours
  bool merged = false;           // err_fd writes into out_fd's file, in order
  WmIdentity before;             // the target's file when the job started
  int64_t number = 0;            // its place among the jobs started
  bool progress_shown = false;   // its "[n/N]" was written
  WmCacheJobPtr cache;           // compile cache: its compile as the cache sees it
  bool cache_hit = false;        // a compile of it came from the cache: it read nothing
  std::string record;            // its read record file, or empty: not recorded
  std::vector<std::string> written;  // files its built-in echoes wrote
  int64_t started_at = 0;        // jobs started by then, itself included (wmake_reads.h)
  timespec start_time{};         // when it started, on the coarse clock (that of file times)
  // The job launcher (wmake_launch.h), for a job whose commands are a compile.
  std::string compile;               // the compile line, or empty: not a compile
  std::string source;                // its source, for messages
  bool launched = false;             // the running command is the compile, through the launcher
  int launch_tries = 0;
  int launch_err = -1;               // the launched command's standard error, or -1
  std::vector<std::string> outputs;  // the object, then its module files
  WmIdentity object_before;          // the object before the first launch
  timespec deadline{};               // CLOCK_MONOTONIC: when the launched compile is ended
  int stop_stage = 0;                // 1: SIGTERM sent at the time limit, 2: SIGKILL after it
  std::string launch_error;          // said after the compile's own output when it failed
};

struct Runner {
  WmPlan *plan = nullptr;
  std::map<std::string, bool> runs_itself;  // programs looked at: execve runs them itself
  const WmRunOptions *options = nullptr;
  bool collect = false;                // output of jobs collected (more than one job at once)
  std::vector<uint8_t> group_running;  // by rule serial: a job of that shared command list runs
  std::vector<std::unique_ptr<Job>> running;
  int64_t jobs_started = 0;
  bool launcher_lost = false;  // the launcher failed twice: no new job starts
};

const WmTarget &TargetOf(const Runner &r, int32_t id) { return r.plan->mf->targets[static_cast<size_t>(id)]; }

WmNode &NodeOf(Runner &r, int32_t id) { return r.plan->nodes[static_cast<size_t>(id)]; }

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

void DrainOutput(Runner &r, Job &job) {
  // One file for both: all of it to our standard output, in the order it
  // was written, so that a message stays inside the frame of the sub-build
  // that printed it.
  if (job.merged && job.err_fd >= 0) {
    close(job.err_fd);
    job.err_fd = -1;
  }
  Drain(&job.out_fd, r.options->out);
  Drain(&job.err_fd, r.options->err);
}

// An unnamed temporary file for a job's output.
int TemporaryFile() {
  const char *directory = WmOsEnvironment("TMPDIR");
  if (!directory || !*directory) directory = "/tmp";
  return WmOsUnnamedTemporary(directory);
}

// Starts /bin/sh -c `line` in a process group of its own (so that a signal
// reaches everything it started), its output to the job's files if any.
pid_t Spawn(const Job &job) {
  fflush(nullptr);
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, s);
  std::vector<const char *> argv;
  if (job.program.empty()) {
    argv = {"sh", "-c", job.line.c_str()};
  } else {
    for (const std::string &word : job.words) argv.push_back(word.c_str());
  }
  argv.push_back(nullptr);
  SpawnRequest request;
  request.argv = argv.data();
  request.program = job.program.empty() ? "/bin/sh" : job.program.c_str();
  if (job.out_fd >= 0) request.output = job.out_fd;
  if (job.err_fd >= 0) request.error = job.err_fd;
  if (job.launched && job.launch_err >= 0) request.error = job.launch_err;
  request.own_group = true;
  request.mask = &empty;
  request.defaults = &defaults;
  return WmOsSpawn(request, nullptr);
}

// A log that cannot be written any more: said once; the entries already
// made still count for this run.
void LogFailed(Runner &r, const std::string &reason) {
  WmPlan &plan = *r.plan;
  WmCloseLog(&plan.log);
  if (plan.log_warned) return;
  plan.log_warned = true;
  WmSay(&plan, "Warning: Cannot write the command log %s: %s", plan.log.path.c_str(), reason.c_str());
}

// A target whose commands failed or were interrupted is made again next time.
void ForgetEntry(Runner &r, int32_t id) {
  std::string reason;
  if (!WmLogEntryGone(&r.plan->log, TargetOf(r, id).name, &reason)) LogFailed(r, reason);
}

// Records the entry of a target whose commands succeeded: `identity` is its
// file now, the dependents' identities those from when the commands started,
// `recorded` what the commands' read record names (null: none).
void RecordEntry(Runner &r, int32_t id, uint64_t hash, const WmIdentity &identity,
                 const std::vector<WmIdentity> &dependent_identities, const WmRecordedFiles *recorded) {
  const WmTarget &target = TargetOf(r, id);
  std::vector<const std::string *> names;
  names.reserve(target.dependents.size());
  for (int32_t dependent : target.dependents) names.push_back(&TargetOf(r, dependent).name);
  std::string reason;
  if (!WmLogEntryMade(&r.plan->log, target.name, hash, identity, names, dependent_identities, recorded, &reason))
    LogFailed(r, reason);
}

// The commands of an .EXISTSONLY target ran (its module file was missing):
// they are the compile of the object it depends on, which they wrote again.
// Each logged dependent whose commands are the same gets its entry anew, as
// if its own commands had run; else it would be made once more next time.
void RecordSharedCommands(Runner &r, const Job &job, const WmRecordedFiles *recorded) {
  WmPlan *plan = r.plan;
  uint64_t hash = 0;
  if (!WmHashCommands(plan, job.target, job.remake.specials, &hash)) return;
  for (int32_t dependent : TargetOf(r, job.target).dependents) {
    if (!WmIsLogged(plan, dependent)) continue;
    const WmTarget &object = TargetOf(r, dependent);
    WmSpecials specials;
    specials.target = object.name;
    std::vector<WmIdentity> identities;
    for (int32_t source : object.dependents) {
      specials.dependents.push_back(TargetOf(r, source).name);
      identities.push_back(WmGetIdentity(plan, source));
    }
    uint64_t object_hash = 0;
    if (!WmHashCommands(plan, dependent, specials, &object_hash) || object_hash != hash) continue;
    const WmIdentity &identity = WmGetIdentity(plan, dependent);
    if (Exists(identity)) RecordEntry(r, dependent, hash, identity, identities, recorded);
  }
}

// Notes, for each module file a logged target's commands provide (its
// .EXISTSONLY parents), the file as they left it: an entry of the module
// file's name without dependents, against which the next run tells a file
// put back from elsewhere (ProductsHold in the plan).
void RecordProducts(Runner &r, int32_t id) {
  for (int32_t parent : NodeOf(r, id).parents) {
    const WmTarget &product = TargetOf(r, parent);
    if (!(product.attributes & kWmExistsOnly) || WmIsSymbolic(r.plan, parent)) continue;
    WmLookAgain(r.plan, parent);
    const WmIdentity &identity = WmGetIdentity(r.plan, parent);
    std::string reason;
    if (Exists(identity) && !WmLogEntryMade(&r.plan->log, product.name, 0, identity, {}, {}, nullptr, &reason))
      LogFailed(r, reason);
  }
}

std::string TrimEnd(const std::string &text) {
  size_t last = text.find_last_not_of(" \t");
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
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

// Reports a failed command of `job` and deletes its target under -e.
void CommandFailed(Runner &r, Job &job, int wait_status) {
  WmPlan *plan = r.plan;
  const WmTarget &target = TargetOf(r, job.target);
  if (wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 127)
    WmSay(plan, "Error(E14): Cannot execute (%s): command not found", job.line.c_str());
  WmSay(plan, "Error(E42): Last command making (%s) returned a bad status", target.name.c_str());
  WmFail(plan, kWmFailure);
  if (r.options->erase_on_error && !WmIsSymbolic(plan, job.target) && !(target.attributes & kWmPrecious)) {
    struct stat info;
    if (WmOsStatus(target.name.c_str(), &info) == 0 && WmOsRemove(target.name.c_str()) != 0) {
      WmSay(plan, "Error(F43): Deleting (%s): %s", target.name.c_str(), strerror(errno));
      plan->status = kWmFatalFailure;
    }
  }
}

// "[n/N] " for the first line the job writes when progress is shown, else "".
std::string ProgressPrefix(Runner &r, Job &job) {
  if (!r.options->progress || job.progress_shown) return std::string();
  job.progress_shown = true;
  return "[" + std::to_string(job.number) + "/" + std::to_string(r.jobs_started + r.plan->jobs_ahead) + "] ";
}

// Echoes a command line before it runs (`@` lines only under -v).
void EchoCommand(Runner &r, Job &job, const CommandLine &line) {
  if (line.silent && !r.options->verbose) return;
  std::string echoed = ProgressPrefix(r, job) + (r.options->no_tab ? "" : "\t") + line.text + "\n";
  if (job.out_fd >= 0) {
    WmWriteAll(job.out_fd, echoed.data(), echoed.size());
  } else {
    fputs(echoed.c_str(), r.options->out);
    fflush(r.options->out);
  }
}

// Does a plain echo without the shell. False when the shell must do it.
bool RanBuiltInEcho(Runner &r, Job &job, const CommandLine &line) {
  WmEchoCommand echo;
  if (!WmParseEcho(line.text, &echo)) return false;
  if (echo.redirect == kWmEchoStdout) echo.text = ProgressPrefix(r, job) + echo.text;
  if (job.out_fd < 0) fflush(nullptr);
  if (!WmRunEcho(echo, job.out_fd >= 0 ? job.out_fd : 1)) return false;
  if (echo.redirect != kWmEchoStdout) {  // it wrote a file: an output of the job
    WmForgetTimes(r.plan);
    job.written.push_back(echo.file);
  }
  return true;
}

// Whether execve runs `program` itself: an ELF file or a "#!" script (a
// script without "#!" is the shell's to run). Looked at once per run.
bool RunsItself(Runner &r, const std::string &program) {
  auto found = r.runs_itself.find(program);
  if (found != r.runs_itself.end()) return found->second;
  char head[4] = {};
  ssize_t got = 0;
  int fd = WmOsOpen(program.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd >= 0) {
    got = read(fd, head, sizeof head);
    close(fd);
  }
  const bool runs = (got >= 2 && head[0] == '#' && head[1] == '!') ||
                    (got == 4 && memcmp(head, "\177ELF", 4) == 0);
  r.runs_itself.emplace(program, runs);
  return runs;
}

enum Progress { kJobRunning, kJobFinished, kJobFailed };

timespec Later(timespec from, int64_t seconds) {
  from.tv_sec += static_cast<time_t>(seconds);
  return from;
}

bool Before(const timespec &a, const timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Starts the job's compile `job.line` through the job launcher: its
// standard error to a file of its own (the launcher's lines are told from
// the compiler's when it ends), its read record's preload handed to the
// compile. False (reported) when it cannot start.
bool Launch(Runner &r, Job &job) {
  const WmLauncher &launcher = *r.options->launcher;
  std::vector<std::string> compile;
  if (!SplitCommandWords(job.line.c_str(), kWordsShell, &compile) || compile.empty()) {
    WmSay(r.plan, "Error: %s: the compile cannot be split into words for %s", job.source.c_str(),
          launcher.name.c_str());
    return false;
  }
  if (job.launch_tries == 0) {
    job.object_before = WmIdentityOf(job.outputs.front().c_str());
  } else if (!job.record.empty()) {
    job.record = WmNewRecordFile(r.plan);  // the failed try's record says its compile never ran
  }
  job.launch_tries++;
  job.launched = true;
  job.stop_stage = 0;
  // srun hands the preload to the compile, which is announced; another
  // launcher runs under the preload itself and starts the compile.
  std::string preload;
  if (!job.record.empty()) {
    std::string compiler = launcher.slurm ? WmOsFindCommand(compile[0].c_str()) : std::string();
    if (launcher.slurm && compiler.empty()) compiler = compile[0];
    WmJobEnvironment(r.plan, job.record.c_str(), launcher.slurm ? compiler.c_str() : launcher.program.c_str());
    const char *value = WmOsEnvironment("LD_PRELOAD");
    preload = value ? value : "";
  }
  bool handed = false;
  job.words = WmLaunchWords(launcher, compile, preload, &handed);
  job.program = launcher.program;
  if (handed) WmOsUnsetEnvironment("LD_PRELOAD");
  if (job.launch_err >= 0) close(job.launch_err);
  job.launch_err = TemporaryFile();
  if (!job.program.empty() && job.launch_err >= 0) job.pid = Spawn(job);
  if (!job.record.empty()) WmJobEnvironment(r.plan, nullptr, nullptr);
  if (job.program.empty()) {
    WmSay(r.plan, "Error(E14): Cannot execute (%s): the job launcher is not found", job.words.front().c_str());
    return false;
  }
  if (job.launch_err < 0 || job.pid < 0) {
    if (job.launch_err >= 0) close(job.launch_err);
    job.launch_err = -1;
    WmSay(r.plan, "Error: %s: cannot start %s", job.source.c_str(), launcher.name.c_str());
    return false;
  }
  job.deadline = Later(WmOsNow(CLOCK_MONOTONIC), launcher.time_limit);
  return true;
}

// Runs the job's next command lines: built-in echoes at once, up to the
// first one for the shell, which is started.
Progress Advance(Runner &r, Job &job) {
  const WmTarget &target = TargetOf(r, job.target);
  while (job.next_command < target.commands.size()) {
    const std::string &command = target.commands[job.next_command++];
    std::string expanded, error;
    WmExpandStatus status = WmExpandText(r.plan->mf, command.c_str(), &job.remake.specials, &expanded, &error);
    if (status != kWmExpanded) {
      WmSay(r.plan, "%s", error.c_str());
      WmFail(r.plan, status == kWmExpandFatal ? kWmFatalFailure : kWmFailure);
      return kJobFailed;
    }
    CommandLine line;
    SplitPrefixes(expanded, &line);
    if (line.text.empty()) continue;
    // compile cache: a compile found there is not run (its files are written), its echo says so
    if (WmCacheBeforeCommand(&job.cache, r.plan->mf, job.target, job.remake.specials, !job.record.empty(),
                             &line.text, &job.err_fd)) {
      line.text += "  # cached";  // echoed commands show the compile a hit stands for
      job.cache_hit = true;
      EchoCommand(r, job, line);
      continue;
    }
    EchoCommand(r, job, line);
    if (RanBuiltInEcho(r, job, line)) continue;
    job.line = WmCacheCommandToRun(job.cache.get(), line.text);  // compile cache: with its list of reads
    job.ignore_status = line.ignore_status;
    // The compile through the job launcher, when there is one.
    job.launched = false;
    if (!job.compile.empty() && line.text == job.compile) {
      if (Launch(r, job)) return kJobRunning;
      CommandFailed(r, job, -1);
      return kJobFailed;
    }
    // Without the shell when it would only split the line into words and the
    // program is there: one process less for every compile. A program that
    // is not found is left to the shell, whose message the user knows.
    job.program.clear();
    if (WmSplitPlainCommand(job.line, &job.words)) {
      job.program = WmOsFindCommand(job.words.front().c_str());
      if (!job.program.empty() && !RunsItself(r, job.program)) job.program.clear();
    }
    if (!job.record.empty())
      WmJobEnvironment(r.plan, job.record.c_str(), job.program.empty() ? "/bin/sh" : job.program.c_str());
    job.pid = Spawn(job);
    if (!job.record.empty()) WmJobEnvironment(r.plan, nullptr, nullptr);
    if (job.pid < 0) {
      CommandFailed(r, job, -1);
      return kJobFailed;
    }
    return kJobRunning;
  }
  return kJobFinished;
}

// After a job's commands succeeded: the restat that tells its parents
// whether it changed, and its log entry (with `recorded`, what its read
// record names, when it was taken). False (F38 reported) when its file is
// missing after them.
bool NoteMade(Runner &r, const Job &job, const WmRecordedFiles *recorded) {
  WmPlan *plan = r.plan;
  int32_t id = job.target;
  const WmTarget &target = TargetOf(r, id);
  // One status call for the restat, the log and the check below.
  WmLookAgain(plan, id);
  const WmIdentity &after = WmGetIdentity(plan, id);
  // Restat: commands that left the file as it was do not outdate its parents.
  NodeOf(r, id).made = WmIsSymbolic(plan, id) || !WmSameIdentity(job.before, after);
  if (job.remake.has_hash && Exists(after)) {
    RecordEntry(r, id, job.remake.hash, after, job.remake.dependent_identities, recorded);
    RecordProducts(r, id);
  }
  if ((target.attributes & kWmExistsOnly) && plan->log_usable && Exists(after)) {
    RecordSharedCommands(r, job, recorded);
    for (int32_t dependent : target.dependents)
      if (WmIsLogged(plan, dependent)) RecordProducts(r, dependent);
  }
  if (!WmIsSymbolic(plan, id) && !Exists(WmGetIdentity(plan, id))) {
    WmReportNotMade(plan, id);
    return false;
  }
  return true;
}

// The job's commands are over (or failed): output, restat, log, parents.
// A failed target is never marked done, so nothing that depends on it runs.
void EndJob(Runner &r, Job &job, bool succeeded) {
  DrainOutput(r, job);
  WmForgetTimes(r.plan);
  int32_t group = NodeOf(r, job.target).group;
  if (TargetOf(r, job.target).command_rule >= 0 && group >= 0) r.group_running[static_cast<size_t>(group)] = 0;
  // What the job wrote is looked up again; what it read is kept with its
  // entry. A job without a record may have written anything.
  WmRecordedFiles files;
  bool recorded = false;
  if (job.record.empty() || job.cache_hit) WmForgetSeen(r.plan);
  if (!job.record.empty())
    recorded = WmTakeJobRecord(r.plan, job.target, job.record, job.written, job.started_at, job.start_time,
                               succeeded && !job.cache_hit, &files);
  if (!succeeded) {
    if (WmIsLogged(r.plan, job.target)) ForgetEntry(r, job.target);
    return;
  }
  if (NoteMade(r, job, recorded ? &files : nullptr)) WmMarkDone(r.plan, job.target);
}

// Starts the commands of a target the plan found out of date.
void StartJob(Runner &r, int32_t id, WmRemake *remake) {
  auto job = std::make_unique<Job>();
  job->remake = std::move(*remake);
  job->target = id;
  job->number = ++r.jobs_started;
  if (!WmIsSymbolic(r.plan, id)) job->before = WmGetIdentity(r.plan, id);
  WmJobStarted(r.plan, id, &job->started_at);
  job->start_time = WmOsNow(CLOCK_REALTIME_COARSE);
  if (WmRecordsJob(r.plan, id)) job->record = WmNewRecordFile(r.plan);
  const WmLauncher *launcher = r.options->launcher;
  std::vector<std::string> words;
  if (launcher && launcher->on && WmCompileOf(r.plan->mf, id, job->remake.specials, &job->compile, &words)) {
    job->source = words.back();
    job->outputs.push_back(TargetOf(r, id).name);
    for (int32_t parent : NodeOf(r, id).parents)
      if ((TargetOf(r, parent).attributes & kWmExistsOnly) && TargetOf(r, parent).dependents.size() == 1 &&
          !WmIsSymbolic(r.plan, parent))
        job->outputs.push_back(TargetOf(r, parent).name);
  }
  if (r.collect) {
    // Standard output and standard error into one file, as written.
    job->out_fd = TemporaryFile();
    job->err_fd = job->out_fd >= 0 ? fcntl(job->out_fd, F_DUPFD_CLOEXEC, 0) : -1;
    job->merged = job->err_fd >= 0;
    if (!job->merged) job->err_fd = TemporaryFile();
  }
  int32_t group = NodeOf(r, id).group;
  if (group >= 0) r.group_running[static_cast<size_t>(group)] = 1;
  Progress progress = Advance(r, *job);
  if (progress == kJobRunning) {
    r.running.push_back(std::move(job));
    return;
  }
  EndJob(r, *job, progress == kJobFinished);
}

// Looks at a target whose dependents are all done and starts its job when
// the plan says it is out of date.
void Consider(Runner &r, int32_t id) {
  WmRemake remake;
  if (WmDecide(r.plan, id, &remake) == kWmVerdictRemake) StartJob(r, id, &remake);
}

// Reads and closes the launched command's standard error.
std::string TakeLaunchError(Job &job) {
  std::string text;
  if (job.launch_err < 0) return text;
  if (lseek(job.launch_err, 0, SEEK_SET) == 0) {
    char buffer[65536];
    ssize_t got;
    while ((got = read(job.launch_err, buffer, sizeof buffer)) != 0) {
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      text.append(buffer, static_cast<size_t>(got));
    }
  }
  close(job.launch_err);
  job.launch_err = -1;
  return text;
}

// A launched compile's own messages, told from the launcher's, go where the
// job's standard error goes.
void PassCompileMessages(Runner &r, Job &job, const std::string &messages) {
  if (messages.empty()) return;
  if (job.err_fd >= 0) {
    WmWriteAll(job.err_fd, messages.data(), messages.size());
  } else {
    fwrite(messages.data(), 1, messages.size(), r.options->err);
    fflush(r.options->err);
  }
}

enum LaunchEnd { kLaunchSucceeded, kLaunchFailed, kLaunchedAgain };

// The launched compile of `job` ended with `wait_status`. The compile's own
// messages go where the job's standard error goes; the launcher's are kept
// to one line, said after them when the compile failed (job.launch_error).
// A launcher that failed for its own reasons is tried once more; one that
// says the compile succeeded is believed only when the object was written
// by it and every module file is there.
LaunchEnd LaunchEnded(Runner &r, Job &job, int wait_status) {
  const WmLauncher &launcher = *r.options->launcher;
  job.launched = false;
  WmLaunchOutput output;
  WmSplitLaunchOutput(launcher, TakeLaunchError(job), &output);
  PassCompileMessages(r, job, output.compiler);
  const std::string node = output.node.empty() ? launcher.nodes : output.node;
  const char *where = node.empty() ? "" : " on node ";
  char text[64];
  if (job.stop_stage > 0) {
    snprintf(text, sizeof text, "%lld s", static_cast<long long>(launcher.time_limit));
    job.launch_error = "Error: " + job.source + ": " + launcher.name + " did not finish within its time limit of " +
                       text + where + node + ": ended";
    return kLaunchFailed;
  }
  if (WmLauncherFailed(launcher, wait_status, output)) {
    std::string message = output.message;
    if (message.empty()) {
      if (WIFSIGNALED(wait_status))
        snprintf(text, sizeof text, "killed by signal %d", WTERMSIG(wait_status));
      else
        snprintf(text, sizeof text, "exited with status %d", WEXITSTATUS(wait_status));
      message = text;
    }
    if (job.launch_tries < 2 && g_signal == 0) {
      WmSay(r.plan, "Warning: %s: %s failed%s%s (%s): launching it again", job.source.c_str(), launcher.name.c_str(),
            where, node.c_str(), message.c_str());
      if (Launch(r, job)) return kLaunchedAgain;
    }
    job.launch_error = "Error: " + job.source + ": " + launcher.name + " failed" + where + node + ": " + message;
    r.launcher_lost = true;
    return kLaunchFailed;
  }
  if (!WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) return kLaunchFailed;
  // Success by the launcher's word: the object must be this run's, every
  // module file there.
  for (size_t i = 0; i < job.outputs.size(); i++) {
    const WmIdentity now = WmIdentityOf(job.outputs[i].c_str());
    if (Exists(now) && (i > 0 || !WmSameIdentity(now, job.object_before))) continue;
    job.launch_error = "Error: " + job.source + ": " + launcher.name + " reported success but " + job.outputs[i] +
                       " was not written" + where + node;
    return kLaunchFailed;
  }
  return kLaunchSucceeded;
}

// A launched compile that failed may have left a changed object behind:
// it is removed, as for an interrupted one, so that nothing half-written
// counts as built.
void RemoveUnfinishedObject(Runner &r, const Job &job) {
  const std::string &object = job.outputs.front();
  const WmIdentity now = WmIdentityOf(object.c_str());
  if (!Exists(now) || WmSameIdentity(now, job.object_before)) return;
  if (WmOsRemove(object.c_str()) == 0)
    WmSay(r.plan, "Deleted (%s): its compile did not finish", object.c_str());
}

// A command of a running job ended with `wait_status`: runs its next
// commands or ends the job. Returns true while the job goes on. The commands
// of a job go on after another job failed, as with GNU make.
bool CommandEnded(Runner &r, Job &job, int wait_status) {
  job.pid = -1;
  WmForgetTimes(r.plan);
  bool succeeded = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  if (job.launched) {
    LaunchEnd end = LaunchEnded(r, job, wait_status);
    if (end == kLaunchedAgain) return true;
    succeeded = end == kLaunchSucceeded;
    if (!succeeded && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) wait_status = 1 << 8;
  }
  // compile cache: stored when it succeeded, by what its read record holds
  WmReadRecord record;
  std::string error;
  const bool recorded = WmCacheStoresCompile(job.cache.get()) && !job.record.empty() &&
                        WmLoadReadRecord(job.record.c_str(), &record, &error);
  WmCacheCommandEnded(job.cache.get(), succeeded, job.err_fd, recorded ? &record : nullptr);
  if (!succeeded && !job.ignore_status) {
    DrainOutput(r, job);
    if (!job.launch_error.empty()) {
      WmSay(r.plan, "%s", job.launch_error.c_str());
      RemoveUnfinishedObject(r, job);
    }
    CommandFailed(r, job, wait_status);
    EndJob(r, job, false);
    return false;
  }
  Progress progress = Advance(r, job);
  if (progress == kJobRunning) return true;
  EndJob(r, job, progress == kJobFinished);
  return false;
}

// Whether another job may start now; takes a token from the pool if needed.
bool SlotFree(Runner &r) {
  size_t running = r.running.size();
  if (running == 0) return true;
  WmJobPool *pool = r.options->pool;
  if (pool && pool->active) {
    if (pool->tokens_held >= static_cast<int>(running)) return true;  // a spare token
    return WmTakeToken(pool);
  }
  return static_cast<int>(running) < r.options->jobs;
}

// Gives back tokens beyond those the running jobs use.
void GiveSpareTokens(Runner &r) {
  WmJobPool *pool = r.options->pool;
  if (!pool || !pool->active) return;
  int needed = r.running.empty() ? 0 : static_cast<int>(r.running.size()) - 1;
  while (pool->tokens_held > needed) WmGiveToken(pool);
}

// Whether a target of the same shared command list runs now.
bool GroupBusy(Runner &r, int32_t id) {
  int32_t group = NodeOf(r, id).group;
  return group >= 0 && r.group_running[static_cast<size_t>(group)];
}

// Starts ready targets while a slot is free (after a failure only under
// keep_going). Returns whether the run waits for a token of the pool.
bool StartReadyJobs(Runner &r) {
  WmPlan *plan = r.plan;
  std::vector<int32_t> deferred;  // ready, but a target of the same command list runs
  bool want_token = false;
  while ((plan->status == kWmSuccess || r.options->keep_going) && !r.launcher_lost && !plan->ready.empty() &&
         g_signal == 0) {
    if (!SlotFree(r)) {
      want_token = r.options->pool && r.options->pool->active;
      break;
    }
    int32_t id = plan->ready.top().second;
    plan->ready.pop();
    if (GroupBusy(r, id)) {
      deferred.push_back(id);
      continue;
    }
    Consider(r, id);
  }
  for (int32_t id : deferred) plan->ready.push({NodeOf(r, id).priority, id});
  return want_token;
}

// Waits until a command ends, a token may be free or a signal came.
void Wait(Runner &r, bool want_token) {
  GiveSpareTokens(r);
  WmJobPool *pool = r.options->pool;
  pollfd fds[2];
  nfds_t count = 0;
  if (g_wake[0] >= 0) fds[count++] = {g_wake[0], POLLIN, 0};
  if (want_token && pool && pool->active) fds[count++] = {pool->read_fd, POLLIN, 0};
  // Without the wake pipe, look a few times a second; a launched compile's
  // time limit wakes it too.
  int timeout = g_wake[0] >= 0 ? -1 : 100;
  const timespec now = WmOsNow(CLOCK_MONOTONIC);
  for (const auto &job : r.running) {
    if (!job->launched || job->stop_stage >= 2) continue;
    int64_t ms = (static_cast<int64_t>(job->deadline.tv_sec) - now.tv_sec) * 1000 +
                 (job->deadline.tv_nsec - now.tv_nsec) / 1000000 + 1;
    if (ms < 0) ms = 0;
    if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms > 1000000 ? 1000000 : ms);
  }
  if (g_signal == 0) poll(fds, count, timeout);
  if (g_wake[0] >= 0) {
    char buffer[64];
    while (read(g_wake[0], buffer, sizeof buffer) > 0) {
    }
  }
}

// Ends the launched compiles whose time limit passed: SIGTERM to the
// launcher's process group (srun cancels its step), SIGKILL 5 s later.
void EndOverdueLaunches(Runner &r) {
  const timespec now = WmOsNow(CLOCK_MONOTONIC);
  for (auto &job : r.running) {
    if (!job->launched || job->pid <= 0 || job->stop_stage >= 2 || Before(now, job->deadline)) continue;
    job->stop_stage++;
    WmOsSignalGroup(job->pid, job->stop_stage == 1 ? SIGTERM : SIGKILL);
    job->deadline = Later(now, 5);
  }
}

// Handles every command that ended.
void Reap(Runner &r) {
  for (size_t i = 0; i < r.running.size();) {
    Job &job = *r.running[i];
    int wait_status = 0;
    pid_t got = WmOsWait(job.pid, &wait_status, false);
    if (got == 0 || (got < 0 && errno == EINTR)) {
      i++;
      continue;
    }
    if (got < 0) wait_status = 1 << 8;  // lost: taken as a failure
    if (CommandEnded(r, job, wait_status)) {
      i++;
      continue;
    }
    r.running.erase(r.running.begin() + static_cast<long>(i));
  }
}

// Waits for an interrupted job's shell, passing on any further signal. A
// launcher that has not ended 5 s after it was told to is killed.
void WaitInterrupted(Job &job, int *signal_number) {
  const timespec kill_at = Later(WmOsNow(CLOCK_MONOTONIC), 5);
  while (job.launched && job.pid > 0) {
    int wait_status;
    pid_t got = WmOsWait(job.pid, &wait_status, false);
    if (got == job.pid || (got < 0 && errno != EINTR && errno != 0)) {
      job.pid = -1;
      break;
    }
    if (!Before(WmOsNow(CLOCK_MONOTONIC), kill_at)) {
      WmOsSignalGroup(job.pid, SIGKILL);
      break;
    }
    poll(nullptr, 0, 20);
  }
  while (job.pid > 0) {
    int wait_status;
    pid_t got = WmOsWait(job.pid, &wait_status, true);
    if (got == job.pid || (got < 0 && errno != EINTR)) job.pid = -1;
    if (g_signal != *signal_number && job.pid > 0) {  // another signal: pass it on too
      *signal_number = g_signal;
      WmOsSignalGroup(job.pid, *signal_number);
    }
  }
}

// An interrupted target whose file its commands changed is deleted: a
// half-written object would look up to date next time.
void DeleteInterrupted(Runner &r, const Job &job) {
  const WmTarget &target = TargetOf(r, job.target);
  if (WmIsLogged(r.plan, job.target)) ForgetEntry(r, job.target);
  if (WmIsSymbolic(r.plan, job.target) || (target.attributes & kWmPrecious)) return;
  WmIdentity now = WmIdentityOf(target.name.c_str());
  if (!Exists(now) || WmSameIdentity(job.before, now)) return;
  if (WmOsRemove(target.name.c_str()) == 0) {
    WmSay(r.plan, "Deleted (%s): its commands were interrupted", target.name.c_str());
  } else {
    WmSay(r.plan, "Error(F43): Deleting (%s): %s", target.name.c_str(), strerror(errno));
  }
}

// A signal came: passes it to the running commands, waits for them, and
// deletes the targets whose files they changed.
void Interrupt(Runner &r) {
  int signal_number = g_signal;
  for (auto &job : r.running) {
    // srun cancels its step on SIGTERM (one SIGINT only asks it for its status
    // unless --quit-on-interrupt, which another launcher may not know).
    if (job->pid > 0) WmOsSignalGroup(job->pid, job->launched ? SIGTERM : signal_number);
  }
  for (auto &job : r.running) {
    WaitInterrupted(*job, &signal_number);
    if (job->launch_err >= 0) {  // the interrupted compile's messages, without the launcher's
      WmLaunchOutput output;
      WmSplitLaunchOutput(*r.options->launcher, TakeLaunchError(*job), &output);
      PassCompileMessages(r, *job, output.compiler);
    }
    DrainOutput(r, *job);
    DeleteInterrupted(r, *job);
  }
  r.running.clear();
  WmSay(r.plan, "Error: Interrupted by %s", strsignal(signal_number));
  r.plan->status = kWmFailure;
}

// The scheduler: start what may start, sleep until something ends, reap it.
void RunUntilDone(Runner &r) {
  SignalGuard signals;
  while (true) {
    if (g_signal != 0) {
      Interrupt(r);
      break;
    }
    bool want_token = StartReadyJobs(r);
    if (r.running.empty()) {
      if (g_signal != 0) continue;
      break;
    }
    Wait(r, want_token);
    if (g_signal != 0) continue;
    EndOverdueLaunches(r);
    Reap(r);
  }
}

}  // namespace

void WmRunPlan(WmPlan *plan) {
  Runner r;
  r.plan = plan;
  r.options = plan->options;
  r.collect = WmManyJobs(plan->options);
  r.group_running.assign(static_cast<size_t>(plan->mf->rule_count) + 1, 0);
  RunUntilDone(r);
  // The signal handlers are restored by now.
  GiveSpareTokens(r);
}

void WmOpenCommandLog(WmPlan *plan) {
  if (!plan->options->command_log) return;
  plan->log.path = plan->options->command_log;
  std::string reason;
  plan->log_usable = WmOpenLog(&plan->log, plan->mf, &reason);
  if (!plan->log_usable) {
    plan->log_warned = true;
    WmSay(plan, "Warning: Cannot use the command log %s: %s; targets are compared by time", plan->log.path.c_str(),
          reason.c_str());
  }
}
