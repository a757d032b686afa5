// wmake: the make tool for the makefiles that vrprjtk writes.
//   wmake [-h] [-e] [-k] [-v] [-j N] [--shuffle[=SEED]] [-f makefile]... [NAME=value]... [target]...
//   wmake --cache-stats | --cache-clear

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cache/compile_cache.h"
#include "wmake_jobs.h"
#include "wmake_launch.h"
#include "wmake_log.h"
#include "wmake_model.h"
#include "wmake_os.h"
#include "wmake_parser.h"
#include "wmake_update.h"

namespace {

const char kUsage[] =
    "Usage: wmake [options] [NAME=value ...] [target ...]\n"
    "Brings the targets (default: the first target of the makefile) up to date.\n"
    "Options:\n"
    "  -h         no banner; echo commands without a leading tab\n"
    "  -e         delete the target file when one of its commands fails\n"
    "  -k         after a failure, go on making what does not depend on it\n"
    "  -v         echo every command, those marked @ too\n"
    "  -f FILE    read FILE (may be repeated; default: makefile, then Makefile)\n"
    "  -j N       run up to N command lists at once (default: WMAKE_JOBS, else\n"
    "             the number of online processors; under a make tool's job pool,\n"
    "             as many as the pool grants); with more than one, the ready\n"
    "             target with the longest chain of jobs above it starts first\n"
    "  --shuffle[=SEED|random|reverse|none]\n"
    "             start independent targets in a random (or reversed) order\n"
    "  --cache-stats  show the compile cache's store, hits, misses, entries and size\n"
    "  --cache-clear  remove every entry of the compile cache's store\n"
    "             (both read VRPRJTK_CACHE and VRPRJTK_CACHE_READONLY, no makefile)\n"
    "  -?         show this text\n"
    "Reads the subset of the Open Watcom make dialect that vrprjtk writes. It differs\n"
    "from Open Watcom wmake: time stamps are compared with the full precision of the\n"
    "file system, not in whole seconds; an existing .EXISTSONLY dependent of an\n"
    "existing target is compared by its time stamp instead of being ignored, so that\n"
    "a module file that the compiler rewrote makes its users out of date in the same\n"
    "run; command lists run in parallel (-j), sharing a GNU make job pool with nested\n"
    "make tools; <makefile>.cmdlog remembers what made each file (its commands,\n"
    "its dependents, and every file's identity) and a target is made again when any\n"
    "of it changed, whatever the time stamps say; commands\n"
    "that leave their target's time stamp alone do not outdate its users; a plain\n"
    "echo runs without a shell, every other line through /bin/sh -c; on SIGINT,\n"
    "SIGTERM or SIGHUP the targets of interrupted commands are deleted (status 2).\n";

void PrintDiagnostics(const WmMakefile &mf) {
  for (const WmDiagnostic &diagnostic : mf.diagnostics) fprintf(stderr, "%s\n", diagnostic.text.c_str());
  fflush(stderr);
}

int Terminate(int status) {
  fprintf(stderr, "Error(E02): Make execution terminated\n");
  return status;
}

// A job count: a whole number from 1 to 1024; 0 when `text` is none.
int ParseJobs(const char *text) {
  if (!text || *text < '0' || *text > '9') return 0;
  char *end = nullptr;
  long value = strtol(text, &end, 10);
  return *end == '\0' && value >= 1 && value <= 1024 ? static_cast<int>(value) : 0;
}

int Invalid(const char *arg) {
  fprintf(stderr, "Option %s invalid\n%s", arg, kUsage);
  return kWmFailure;
}

// Prints "wmake: Entering directory '<cwd>'" when made and the Leaving line
// when it goes away, when `nested`.
struct DirectoryLines {
  explicit DirectoryLines(bool nested) {
    if (!nested) return;
    if (!WmOsWorkingDirectory(&directory)) directory = ".";
    printf("wmake: Entering directory '%s'\n", directory.c_str());
    fflush(stdout);
  }
  ~DirectoryLines() {
    if (directory.empty()) return;
    fflush(stderr);
    printf("wmake: Leaving directory '%s'\n", directory.c_str());
    fflush(stdout);
  }
  DirectoryLines(const DirectoryLines &) = delete;
  DirectoryLines &operator=(const DirectoryLines &) = delete;
  std::string directory;
};

const char kNoCache[] = "No compile cache is selected (set VRPRJTK_CACHE or the setting \"Compile Cache\")";

// wmake --cache-stats (clear false) or --cache-clear: one `name: value` a
// line, or what was removed.
int CacheCommand(bool clear) {
  WmCacheReport report;
  WmCacheAdmin status = clear ? WmCacheClear(&report) : WmCacheGetStats(&report);
  switch (status) {
    case kWmCacheNone:
      fprintf(clear ? stderr : stdout, "%s\n", kNoCache);
      return clear ? kWmCacheFailure : kWmSuccess;
    case kWmCacheReadOnly:
      fprintf(stderr, "Error: The compile cache %s is read-only (VRPRJTK_CACHE_READONLY): nothing removed\n",
              report.store.c_str());
      return kWmCacheFailure;
    case kWmCacheFailed:
      fprintf(stderr, "Error: Cannot use the compile cache %s: %s\n", report.store.c_str(), report.reason.c_str());
      return kWmCacheFailure;
    case kWmCacheDone:
      break;
  }
  if (clear) {
    printf("Removed %lld entries and %lld blobs (%lld bytes) from %s\n", static_cast<long long>(report.entries),
           static_cast<long long>(report.blobs), static_cast<long long>(report.size), report.store.c_str());
  } else {
    printf("store: %s\nhits: %lld\nmisses: %lld\nentries: %lld\nsize: %lld\n", report.store.c_str(),
           static_cast<long long>(report.hits), static_cast<long long>(report.misses),
           static_cast<long long>(report.entries), static_cast<long long>(report.size));
  }
  return fflush(stdout) == 0 && !ferror(stdout) ? kWmSuccess : kWmCacheFailure;
}

}  // namespace

int main(int argc, char **argv) {
  // Memory a run frees (the makefile's text, the log's pieces) is kept for
  // its next allocations rather than handed back and asked for again: each
  // fresh page costs a fault, about a fifth of the processor time of a
  // no-op run over 2,000 sources on a virtual machine.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // Locks handed to us are ours until we end, and never our commands'.
  WmKeepHandedLocks();
  WmMakefile mf;
  WmRunOptions options;
  const char *verbose = WmOsEnvironment("WMAKE_VERBOSE");
  const char *keep_going = WmOsEnvironment("WMAKE_KEEP_GOING");
  options.verbose = verbose && strcmp(verbose, "1") == 0;
  options.keep_going = keep_going && strcmp(keep_going, "1") == 0;
  std::vector<const char *> files, goals;
  int jobs = 0;  // 0: not given
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (strcmp(arg, "--cache-stats") == 0 || strcmp(arg, "--cache-clear") == 0) {
      return CacheCommand(arg[8] == 'c');  // reads no makefile and makes nothing
    } else if (strncmp(arg, "--shuffle", 9) == 0 && (arg[9] == '\0' || arg[9] == '=')) {
      const char *mode = arg[9] == '=' ? arg + 10 : "random";
      char *end = nullptr;
      if (strcmp(mode, "random") == 0) {
        options.shuffle = kWmShuffleRandom;
        const timespec now = WmOsNow();
        options.shuffle_seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
      } else if (strcmp(mode, "reverse") == 0) {
        options.shuffle = kWmShuffleReverse;
      } else if (strcmp(mode, "none") == 0) {
        options.shuffle = kWmShuffleNone;
      } else if (*mode >= '0' && *mode <= '9' && (options.shuffle_seed = strtoull(mode, &end, 10), *end == '\0')) {
        options.shuffle = kWmShuffleRandom;
      } else {
        return Invalid(arg);
      }
    } else if ((arg[0] == '-' && (arg[1] == 'j' || arg[1] == 'J'))) {
      const char *count = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      jobs = ParseJobs(count);
      if (jobs == 0) return Invalid(arg);
    } else if (arg[0] == '-' && arg[1] != '\0') {
      char letter = arg[2] == '\0' ? arg[1] : '\0';
      if (letter == 'h' || letter == 'H') {
        options.no_tab = true;
      } else if (letter == 'e' || letter == 'E') {
        options.erase_on_error = true;
      } else if (letter == 'k' || letter == 'K') {
        options.keep_going = true;
      } else if (letter == 'v' || letter == 'V') {
        options.verbose = true;
      } else if ((letter == 'f' || letter == 'F') && i + 1 < argc) {
        files.push_back(argv[++i]);
      } else if (letter == '?') {
        fputs(kUsage, stdout);
        return 0;
      } else {
        return Invalid(arg);
      }
    } else if (strchr(arg, '=') && arg[0] != '=') {
      if (!WmDefineCommandLineMacro(&mf, arg)) {
        fprintf(stderr, "Error(E08): Invalid macro definition (%s)\n", arg);
        return Terminate(kWmFailure);
      }
    } else {
      goals.push_back(arg);
    }
  }

  // A make tool started by another one's commands names its directory
  // before and after everything it writes, so that the file names in its
  // output can be found (as GNU make does for recursive builds).
  const char *level_text = WmOsEnvironment("WMAKE_LEVEL");
  const long level = level_text ? strtol(level_text, nullptr, 10) : 0;
  WmOsSetEnvironment("WMAKE_LEVEL", std::to_string(level < 0 ? 1 : level + 1).c_str());
  DirectoryLines directory_lines(level > 0);

  bool loaded = true;
  std::string first_file;
  if (files.empty()) {
    // The default makefile: "makefile", then "Makefile".
    const char *name = WmOsAccess("makefile", F_OK) == 0 || WmOsAccess("Makefile", F_OK) != 0 ? "makefile"
                                                                                     : "Makefile";
    first_file = name;
    loaded = WmLoadMakefile(&mf, name);
  } else {
    first_file = files[0];
  }
  for (const char *file : files) {
    if (mf.fatal) break;
    loaded = WmLoadMakefile(&mf, file) && loaded;
  }
  PrintDiagnostics(mf);
  // Any error while reading means nothing is built.
  if (mf.fatal) return Terminate(kWmFatalFailure);
  if (!loaded || mf.error_count > 0) return Terminate(kWmFailure);

  // The compiles' job launcher (VRPRJTK_LAUNCHER), if any.
  WmLauncher launcher;
  WmSetUpLauncher(&launcher, stderr);
  options.launcher = &launcher;

  // Job slots: -j makes a pool of our own; without it, a make tool's pool we
  // were started under; else WMAKE_JOBS, the CPUs of the Slurm allocation
  // the compiles are launched in, or the online processors.
  WmJobPool pool;
  const char *makeflags = WmOsEnvironment("MAKEFLAGS");
  bool pool_offered = makeflags && (strstr(makeflags, "--jobserver-auth=") || strstr(makeflags, "--jobserver-fds="));
  if (jobs == 0 && pool_offered) {
    jobs = 1;
    if (WmJoinJobPool(&pool, makeflags)) {
      options.pool = &pool;
    } else {
      fprintf(stderr, "Warning: job pool of MAKEFLAGS unavailable: one job at a time\n");
    }
  } else {
    if (jobs == 0) jobs = ParseJobs(WmOsEnvironment("WMAKE_JOBS"));
    if (jobs == 0 && launcher.slurm) jobs = WmAllocationCpus();
    if (jobs == 0) {
      long online = sysconf(_SC_NPROCESSORS_ONLN);
      jobs = online < 1 ? 1 : online > 1024 ? 1024 : static_cast<int>(online);
    }
    if (jobs > 1 && WmCreateJobPool(&pool, jobs)) options.pool = &pool;
  }
  options.jobs = jobs;
  std::string log_path = WmLogPathFor(first_file.c_str());
  options.command_log = log_path.c_str();

  // -v and -k hold for the make tools our commands start too (a
  // sub-project's build), as GNU make hands its flags on in MAKEFLAGS.
  if (options.verbose) WmOsSetEnvironment("WMAKE_VERBOSE", "1");
  if (options.keep_going) WmOsSetEnvironment("WMAKE_KEEP_GOING", "1");
  // Progress counts only where a person watches.
  options.progress = isatty(STDOUT_FILENO) == 1;

  int status = WmMakeGoals(&mf, goals.data(), static_cast<int>(goals.size()), &options);
  WmCacheEndRun();
  WmCloseJobPool(&pool);
  return status == kWmSuccess ? status : Terminate(status);
}
