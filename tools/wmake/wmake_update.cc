#include "wmake_update.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wmake_macros.h"

namespace {

enum State : uint8_t { kFresh, kBusy, kDone };

struct Updater {
  WmMakefile *mf;
  const WmRunOptions *options;
  std::vector<uint8_t> state;
  std::vector<uint8_t> made;         // commands ran, or a symbolic target was out of date
  std::vector<uint8_t> goal;         // named on the command line, or the default target
  std::vector<uint8_t> as_symbolic;  // a goal without commands, taken as a name
  // File times already looked up, valid while `times_known[id]` equals
  // `generation`. Any command may write any file (a compile also writes the
  // module files), so running one starts a new generation. An up-to-date
  // tree is thus looked at once per file rather than once per rule that
  // names it (measured by bench/run.sh: the no-op build).
  uint32_t generation = 1;
  std::vector<uint32_t> times_known;
  std::vector<uint8_t> time_exists;
  std::vector<timespec> times;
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

// Modification time of a file target; false when it does not exist. Symbolic
// targets are never looked up. Times are kept until a command runs.
bool GetTime(Updater &u, int32_t id, timespec *time) {
  if (IsSymbolic(u, id)) return false;
  size_t index = static_cast<size_t>(id);
  if (u.times_known[index] != u.generation) {
    struct stat info;
    u.time_exists[index] = stat(u.mf->targets[index].name.c_str(), &info) == 0;
    if (u.time_exists[index]) u.times[index] = info.st_mtim;
    u.times_known[index] = u.generation;
  }
  if (!u.time_exists[index]) return false;
  *time = u.times[index];
  return true;
}

// Forgets every file time looked up so far.
void ForgetTimes(Updater &u) {
  if (++u.generation == 0) {  // wrapped: no entry may look current
    std::fill(u.times_known.begin(), u.times_known.end(), 0);
    u.generation = 1;
  }
}

bool Exists(Updater &u, int32_t id) {
  timespec ignored;
  return GetTime(u, id, &ignored);
}

bool Later(const timespec &a, const timespec &b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

std::string TrimEnd(const std::string &text) {
  size_t last = text.find_last_not_of(" \t");
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

int ReportNotMade(const Updater &u, const WmTarget &target) {
  Say(u, "Error(F38): (%s) does not exist and cannot be made from existing files", target.name.c_str());
  return kWmFatalFailure;
}

int RunCommands(Updater &u, int32_t id, const WmSpecials &specials) {
  const WmTarget &target = u.mf->targets[static_cast<size_t>(id)];
  for (const std::string &command : target.commands) {
    std::string expanded, error;
    WmExpandStatus status = WmExpandText(u.mf, command.c_str(), &specials, &expanded, &error);
    if (status != kWmExpanded) {
      Say(u, "%s", error.c_str());
      return status == kWmExpandFatal ? kWmFatalFailure : kWmFailure;
    }
    bool silent = false, ignore_status = false;
    size_t at = 0;
    for (; at < expanded.size(); at++) {
      char c = expanded[at];
      if (c == '@') {
        silent = true;
      } else if (c == '-') {
        ignore_status = true;
      } else if (c != '!' && c != '*' && c != ' ' && c != '\t') {
        break;
      }
    }
    std::string line = TrimEnd(expanded.substr(at));
    if (line.empty()) continue;
    if (!silent) {
      fprintf(u.options->out, "%s%s\n", u.options->no_tab ? "" : "\t", line.c_str());
      fflush(u.options->out);
    }
    int wait_status = WmRunShell(line.c_str());
    ForgetTimes(u);
    bool succeeded = wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
    if (succeeded || ignore_status) continue;

    if (wait_status != -1 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 127)
      Say(u, "Error(E14): Cannot execute (%s): command not found", line.c_str());
    Say(u, "Error(E42): Last command making (%s) returned a bad status", target.name.c_str());
    if (u.options->erase_on_error && !IsSymbolic(u, id) && !(target.attributes & kWmPrecious)) {
      struct stat info;
      if (stat(target.name.c_str(), &info) == 0 && unlink(target.name.c_str()) != 0) {
        Say(u, "Error(F43): Deleting (%s): %s", target.name.c_str(), strerror(errno));
        return kWmFatalFailure;
      }
    }
    return kWmFailure;
  }
  return kWmSuccess;
}

int Update(Updater &u, int32_t id) {
  size_t index = static_cast<size_t>(id);
  if (u.state[index] == kDone) return kWmSuccess;
  const WmTarget &target = u.mf->targets[index];
  if (u.state[index] == kBusy) {
    Say(u, "Error(F37): Target (%s) is defined recursively", target.name.c_str());
    return kWmFatalFailure;
  }
  u.state[index] = kBusy;

  // Nothing to run: a source file, or a name.
  if (target.dependents.empty() && target.commands.empty()) {
    if (!IsSymbolic(u, id) && !Exists(u, id)) return ReportNotMade(u, target);
    u.state[index] = kDone;
    return kWmSuccess;
  }

  for (int32_t dependent : target.dependents) {
    int status = Update(u, dependent);
    if (status != kWmSuccess) return status;
  }

  timespec own_time{};
  bool exists = GetTime(u, id, &own_time);
  WmSpecials specials;
  specials.target = target.name;
  bool out_of_date = target.dependents.empty() && (!exists || IsSymbolic(u, id));
  for (int32_t dependent : target.dependents) {
    const WmTarget &d = u.mf->targets[static_cast<size_t>(dependent)];
    specials.dependents.push_back(d.name);
    timespec time{};
    bool dependent_exists = GetTime(u, dependent, &time);
    bool newer = dependent_exists && (!exists || Later(time, own_time));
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

  if (out_of_date) {
    if (!target.commands.empty()) {
      int status = RunCommands(u, id, specials);
      if (status != kWmSuccess) return status;
    } else if (u.goal[index]) {
      u.as_symbolic[index] = 1;
    } else if (!IsSymbolic(u, id)) {
      Say(u, "Error(F41): No DEFAULT commands for making (%s)", target.name.c_str());
      return kWmFatalFailure;
    }
    u.made[index] = 1;
  }
  if (!IsSymbolic(u, id) && !Exists(u, id)) return ReportNotMade(u, target);
  u.state[index] = kDone;
  return kWmSuccess;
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

  Updater u{mf, options, {}, {}, {}, {}, 1, {}, {}, {}};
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
  u.times_known.assign(n, 0);
  u.time_exists.assign(n, 0);
  u.times.assign(n, timespec{});
  for (int32_t id : ids) u.goal[static_cast<size_t>(id)] = 1;
  for (int32_t id : ids) {
    int status = Update(u, id);
    if (status != kWmSuccess) return status;
  }
  return kWmSuccess;
}
