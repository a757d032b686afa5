/*
 * Turns the launcher settings in the environment into per-compile argument lists and reads srun's
 * standard error afterwards. WmSetUpLauncher fills a WmLauncher once, and WmLaunchWords prepends
 * its words, plus any preload export for srun, to each compile. After a compile ends,
 * WmSplitLaunchOutput separates srun's lines from the compiler's, and WmLauncherFailed combines
 * that split with the wait status to tell a launcher failure from a compile failure.
 * WmAllocationCpus reads Slurm's variables independently of the launcher.
 */
#include "wmake_launch.h"

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "util/command_words.h"
#include "wmake_os.h"

namespace {

bool StartsWith(const std::string &text, const char *prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// A whole number, 1 or more (seconds, CPUs); 0 for anything else.
int64_t ParsePositive(const char *text) {
  // The first character must be a digit, since strtoll alone would accept blanks or a sign; the
  // whole text must be digits, so "30s" gives 0.
  if (!text || *text < '0' || *text > '9') return 0;
  char *end = nullptr;
  long long value = strtoll(text, &end, 10);
  return *end == '\0' && value >= 1 && value <= 100000000 ? value : 0;
}

}  // namespace

void WmSetUpLauncher(WmLauncher *launcher, FILE *err) {
  *launcher = WmLauncher();
  const char *setting = WmOsEnvironment("VRPRJTK_LAUNCHER");
  if (!setting || !*setting) return;
  std::vector<std::string> words;
  if (!SplitCommandWords(setting, kWordsShell, &words)) {
    fprintf(err, "Warning: VRPRJTK_LAUNCHER (%s) cannot be split into words: compiling on this machine\n", setting);
    return;
  }
  if (words.empty()) return;
  const char *limit = WmOsEnvironment("VRPRJTK_LAUNCHER_TIME_LIMIT");
  if (limit && *limit) {
    launcher->time_limit = ParsePositive(limit);
    // A bad limit falls back to the default with a warning, while an unset or empty variable keeps
    // the default silently.
    if (launcher->time_limit == 0) {
      fprintf(err, "Warning: VRPRJTK_LAUNCHER_TIME_LIMIT (%s) is not a number of seconds: %lld taken\n", limit,
              static_cast<long long>(kWmLaunchTimeLimit));
      launcher->time_limit = kWmLaunchTimeLimit;
    }
  }
  // Only the single word "srun" selects Slurm; "srun --mem=1G" is run as a generic launcher with
  // exactly those words.
  if (words.size() == 1 && words[0] == "srun") {
    const char *job = WmOsEnvironment("SLURM_JOB_ID");
    if (!job || !*job) {
      fprintf(err, "wmake: no Slurm allocation (SLURM_JOB_ID is not set): compiling on this machine\n");
      fflush(err);
      return;
    }
    launcher->slurm = true;
    const char *nodes = WmOsEnvironment("SLURM_JOB_NODELIST");
    launcher->nodes = nodes && *nodes ? nodes : "?";
    // srun's limits are whole minutes; wmake keeps the exact one.
    const int64_t minutes = (launcher->time_limit + 59) / 60;
    words = {"srun",
             "--quiet",
             "--quit-on-interrupt",
             "--ntasks=1",
             "--nodes=1",
             "--cpus-per-task=1",
             "--exact",
             "--time=" + std::to_string(minutes)};
  }
  launcher->name = words[0];
  launcher->program = WmOsFindCommand(words[0].c_str());
  launcher->words = words;
  launcher->on = true;
}

int WmAllocationCpus() {
  const char *job = WmOsEnvironment("SLURM_JOB_ID");
  if (!job || !*job) return 0;
  // "4(x2),2": 4 CPUs on each of two nodes, 2 on a third.
  const char *per_node = WmOsEnvironment("SLURM_JOB_CPUS_PER_NODE");
  if (per_node && *per_node) {
    long total = 0;
    const char *at = per_node;
    bool valid = true;
    while (*at && valid) {
      char *end = nullptr;
      long cpus = strtol(at, &end, 10);
      long times = 1;
      // Each entry is a positive count, optionally followed by "(xK)", so "4(x2),2" adds 4*2 and
      // then 2, giving 10. One malformed entry invalidates the whole value, and the fallbacks
      // below are used.
      valid = end != at && cpus > 0;
      at = end;
      if (valid && strncmp(at, "(x", 2) == 0) {
        times = strtol(at + 2, &end, 10);
        valid = end != at + 2 && *end == ')' && times > 0;
        at = end + 1;
      }
      if (valid) total += cpus * times;
      if (valid && *at == ',') at++;
      // The running total is capped at 1024.
      if (total > 1024) total = 1024;
    }
    if (valid && total > 0) return static_cast<int>(total);
  }
  for (const char *name : {"SLURM_CPUS_ON_NODE", "SLURM_NPROCS"}) {
    const char *text = WmOsEnvironment(name);
    int64_t count = ParsePositive(text);
    // The first fallback variable with a positive whole number wins, and it is capped at 1024 too.
    if (count > 0) return count > 1024 ? 1024 : static_cast<int>(count);
  }
  return 0;
}

void WmSplitLaunchOutput(const WmLauncher &launcher, const std::string &text, WmLaunchOutput *output) {
  *output = WmLaunchOutput();
  if (!launcher.slurm) {
    output->compiler = text;
    return;
  }
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // Each line keeps its '\n', so the compiler's text is reassembled unchanged; a last line
    // without a newline runs to the end.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    start = end;
    if (!StartsWith(line, "srun: ")) {
      output->compiler += line;
      continue;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // "srun: error: <node>: task <n>: Exited with exit code <N>" (or the
    // signal's name): the task ran and ended so; its status is the compile's.
    size_t task = line.find(": task ");
    if (StartsWith(line, "srun: error: ") && task != std::string::npos) {
      output->task_ended = true;
      // The 13 skips "srun: error: ", so "srun: error: node1: task 0: Exited with exit code 1"
      // gives the node "node1".
      output->node = line.substr(13, task - 13);
      continue;
    }
    // Only the first message is kept, and abort or termination notices never become it; the 6
    // strips "srun: ".
    if (output->message.empty()) {
      if (StartsWith(line, "srun: error: "))
        output->message = line.substr(13);
      else if (!StartsWith(line, "srun: Job step aborted") && !StartsWith(line, "srun: Force Terminated"))
        output->message = line.substr(6);
    }
  }
}

bool WmLauncherFailed(const WmLauncher &launcher, int wait_status, const WmLaunchOutput &output) {
  if (!launcher.slurm) return false;
  // Any nonzero exit or any signal counts as a failure, which is the launcher's only when srun
  // printed no task-ending line.
  const bool succeeded = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  return !succeeded && !output.task_ended;
}

std::vector<std::string> WmLaunchWords(const WmLauncher &launcher, const std::vector<std::string> &compile,
                                       const std::string &preload, bool *preload_handed) {
  std::vector<std::string> words = launcher.words;
  *preload_handed = false;
  if (launcher.slurm) {
    // srun passes its environment on to the task: the preload is named for
    // the task alone (a comma would end --export's entry: then srun loads
    // it too, and its own reads are recorded with the compile's).
    if (!preload.empty() && preload.find(',') == std::string::npos) {
      words.push_back("--export=ALL,LD_PRELOAD=" + preload);
      *preload_handed = true;
    }
  }
  // The compile's own words follow the launcher's. When *preload_handed stays false (no srun, or a
  // comma in the preload), the caller gives the preload to the launcher as usual.
  words.insert(words.end(), compile.begin(), compile.end());
  return words;
}
