#include "driver/driver.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "util/classify.h"
#include "depends/dependency_pass.h"
#include "depends/fortran_depends.h"
#include "depends/scan_cache.h"
#include "depends/scan_record.h"
#include "driver/command_line.h"
#include "driver/compile_commands.h"
#include "util/host.h"
#include "driver/init_project.h"
#include "driver/launch.h"
#include "driver/preflight.h"
#include "driver/regeneration.h"
#include "index/index_db.h"
#include "index/index_files.h"
#include "makefile/makefile.h"
#include "makefile/module_checks.h"
#include "settings/compiler_family.h"
#include "view/names.h"
#include "view/build_view.h"
#include "view/subprojects.h"
#include "project/project.h"
#include "project/project_check.h"
#include "project/project_io.h"
#include "settings/compiler_options.h"
#include "settings/settings.h"
#include "util/build_lock.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/host_interface.h"
#include "util/input_log.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/process.h"
#include "util/stop.h"

namespace {

// What the command line's options hand to the make tool.
struct MakeToolOptions {
  int jobs = 0;  // -j N; 0: the make tool's own choice
  bool verbose = false;
  bool keep_going = false;
};

// The loaded project: process lifetime, never freed. The run holds it too;
// this pointer keeps it reachable after the run has ended, to the process's
// end, where leak checkers look.
Project *loaded_project = nullptr;

// One run of the driver: what its steps carry from one to the next. Made by
// DriverMain (or by a step called on its own) and passed down. The project
// and the build locks outlive it: they last until the process exits.
struct DriverRun {
  DriverRun() = default;
  DriverRun(const DriverRun &) = delete;
  DriverRun &operator=(const DriverRun &) = delete;
  ~DriverRun() { ClearSimpleNodes(named_module_files); }

  const char *project_path = nullptr;  // the last word, as given
  Project *project = nullptr;          // loaded once, never freed
  MakeToolOptions make_tool;
  // The build locks, taken once (descriptors open until the process ends)
  // and handed to the make tool while it runs.
  bool locks_settled = false;
  int held_locks[BUILD_LOCK_MAX] = {};
  int held_lock_count = 0;
  // As the last regeneration found them: the module files its makefile
  // names (owned), whether their list still waits for the build directory,
  // whether an enabled C source is compiled, and the listed files that are
  // missing.
  TextList named_module_files = nullptr;
  bool module_list_pending = false;
  bool project_has_c_sources = false;
  std::vector<std::string> listed_file_problems;
};

// Appends the options of the command line for the make tool to `argv`;
// `jobs_text` holds the job count's digits.
void AddMakeToolOptions(const MakeToolOptions &options, std::vector<const char *> *argv, std::string *jobs_text) {
  if (options.jobs > 0) {
    *jobs_text = std::to_string(options.jobs);
    argv->push_back("-j");
    argv->push_back(jobs_text->c_str());
  }
  if (options.verbose) argv->push_back("-v");
  if (options.keep_going) argv->push_back("-k");
}

void PrintBanner() { printf("Vendrel Project Toolkit Version %s\n", VRPRJTK_VERSION); }

bool AutoMakefile(const Project *project) {
  return project->options && project->options->build_options &&
         project->options->build_options->auto_makefile == 1;
}

// Prints a progress line that must appear before any child's output.
void Progress(const char *format, const char *project_path) {
  printf(format, project_path);
  fflush(stdout);
}

struct WaitNote {
  const char *project_path;
};

void SayWaiting(void *context) {
  Progress("Waiting for another build of %s to finish\n", static_cast<WaitNote *>(context)->project_path);
}

// Takes the project's build locks once, before its makefile is written or
// built, and keeps them until the process ends: its makefile's, its build
// directory's and its module directory's; while another build holds one,
// says so once and waits.
void HoldBuildLock(DriverRun *run) {
  if (run->locks_settled) return;
  run->locks_settled = true;
  Project *project = run->project;
  MallocText makefile(GetMakefileNameAsGiven(project));
  MallocText build_directory(GetProjectAbsBuildDir(project));
  const FileOptions *files = project->options ? project->options->file_options : nullptr;
  MallocText module_directory(files && files->module_directory
                                  ? CombineWithDirectoryOf(project->filename, files->module_directory)
                                  : nullptr);
  const char *directories[2];
  int count = 0;
  if (build_directory) directories[count++] = build_directory.get();
  if (module_directory) directories[count++] = module_directory.get();
  WaitNote note{run->project_path};
  run->held_lock_count = HoldBuildLocks(makefile.get(), directories, count, SayWaiting, &note, run->held_locks);
}

// The project files of the runs building this one, outermost first:
// "<device>:<inode>:<base name>" entries separated by '/' (which no base
// name holds). Nested runs (sub-projects, through the make tool) inherit it;
// it is apart from the held locks, since a sub-project may share its
// parent's makefile and lock.
#define PROJECT_CHAIN_VARIABLE "VRPRJTK_PROJECT_CHAIN"

// Before a build: false (after printing the cycle) when a run that is
// building an ancestor builds this very project file; else names it in the
// chain that nested runs inherit.
bool EnterProjectChain(const char *project_path) {
  struct stat info;
  if (HostStatus(project_path, &info) != 0) return true;
  const std::string identity = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                               std::to_string(static_cast<unsigned long long>(info.st_ino)) + ":";
  const std::string own = identity + GetBaseName(project_path);
  const char *inherited = HostControlVariable(PROJECT_CHAIN_VARIABLE);
  const std::string chain = inherited != nullptr ? inherited : "";
  std::string cycle;
  size_t at = 0;
  while (at < chain.size()) {
    size_t end = chain.find('/', at);
    if (end == std::string::npos) end = chain.size();
    const std::string entry = chain.substr(at, end - at);
    if (cycle.empty() && entry.compare(0, identity.size(), identity) == 0) cycle = " ";
    if (!cycle.empty()) {
      size_t name = entry.find(':', entry.find(':') + 1);
      cycle += (cycle.size() > 1 ? " -> " : "") + entry.substr(name == std::string::npos ? 0 : name + 1);
    }
    at = end + 1;
  }
  if (!cycle.empty()) {
    printf("ERROR: Sub-project cycle:%s -> %s\n", cycle.c_str(), GetBaseName(project_path));
    return false;
  }
  setenv(PROJECT_CHAIN_VARIABLE, chain.empty() ? own.c_str() : (chain + "/" + own).c_str(), 1);
  return true;
}

// The settings "Compile Cache" and "Compile Cache Size" reach the make
// tool's compile cache in its environment, and "Job Launcher" and "Job
// Launcher Time Limit" its job launcher, unless the variables name their
// own (set and not empty): the variable wins. The makefile is the same
// either way.
void HandCacheSettingsToMakeTool() {
  if (!opts) return;
  const struct {
    const char *variable;
    const char *setting;
  } pairs[] = {{"VRPRJTK_CACHE", opts->compile_cache},
               {"VRPRJTK_CACHE_SIZE", opts->compile_cache_size},
               {"VRPRJTK_LAUNCHER", opts->job_launcher},
               {"VRPRJTK_LAUNCHER_TIME_LIMIT", opts->job_launcher_time_limit}};
  for (const auto &pair : pairs) {
    const char *current = HostControlVariable(pair.variable);
    if ((!current || current[0] == '\0') && pair.setting && pair.setting[0] != '\0')
      setenv(pair.variable, pair.setting, 1);
  }
}

// --cache-stats and --cache-clear: the make tool owns the cache and answers
// them. Its exit code is the run's.
int RunCacheCommands(const CommandLine &line) {
  opts = InitializeCompilerOptions();
  if (!opts || !opts->make_location) return DRIVER_EXIT_INIT_FAILED;
  HandCacheSettingsToMakeTool();
  int status = 0;
  const char *const options[] = {line.cache_stats ? "--cache-stats" : nullptr,
                                 line.cache_clear ? "--cache-clear" : nullptr};
  for (const char *option : options) {
    if (!option || status != 0) continue;
    const char *argv[] = {opts->make_location, option, nullptr};
    fflush(stdout);
    status = RunProgramPassingStops(argv, nullptr);
  }
  return status == 0 ? DRIVER_EXIT_OK : status > 0 && status < 256 ? status : DRIVER_EXIT_BUILD_FAILED;
}

}  // namespace

void usage(const char *program) {
  PrintBanner();
  printf("Usage: %s <command> [<command 2> <command 3> ...] <projectfile>\n", program);
  puts("\nCommands:\n");
  for (const CommandWord &command : kCommandWords)
    if (command.usage) puts(command.usage);
  fputs(CommandLineUsageText(), stdout);
  puts("");
}

bool basic_init() {
  InitializeHeapMemory();
  // The dependency workers share the one index connection: the engine must be
  // serialized before it is initialised.
  if (sqlite3_config(SQLITE_CONFIG_SERIALIZED) != SQLITE_OK) {
    puts("ERROR: Could not initialize database engine");
    return false;
  }
  sqlite3_initialize();
  InitializeIndexing();
  InitializeDependencies();
  // The questions a regeneration asks that only their own layer can ask again.
  RegisterInputAnswerer(INPUT_TOOL, AnswerToolInput);
  RegisterInputAnswerer(INPUT_SCAN, AnswerScanInput);
  return true;
}

namespace {

// Reports duplicate modules and USE cycles, and removes the module files of
// modules that no source provides any more, so that a stale module file can
// never satisfy a USE. False when the make tool must not run on the project:
// it would stop in its own words, naming no source, or loop.
bool CheckModulesAfterRegeneration(DriverRun *run, Project *project, const BuildView &view) {
  TextList errors = CheckViewModules(view);
  for (TextNode *node = errors; node; node = node->next)
    if (node->text) printf("ERROR: %s\n", node->text);
  bool sound = errors == nullptr;
  ClearSimpleNodes(errors);
  // A module nobody provides: named before anything compiles. Sure only
  // when the compiler is gfortran or flang itself; a wrapper (mpifort) adds
  // directories of its own, so with one it is only a warning.
  TextList unprovided = FindUnprovidedModules(view, project->options);
  if (unprovided) {
    MallocText found(HostFindCommand(opts ? opts->fortran_location : nullptr));
    MallocText real(found ? RealPathOrCopy(found.get()) : nullptr);
    const std::string base = real ? GetBaseName(real.get()) : std::string();
    const bool sure = base.find("gfortran") != std::string::npos || base.find("flang") != std::string::npos;
    for (TextNode *node = unprovided; node; node = node->next) {
      if (!node->text) continue;
      if (sure)
        printf("ERROR: %s\n", node->text);
      else
        fprintf(stderr, "Warning: %s\n", node->text);
    }
    if (sure) sound = false;
    ClearSimpleNodes(unprovided);
  }
  ClearSimpleNodes(run->named_module_files);
  run->named_module_files = GetViewModuleFiles(view);
  run->module_list_pending = RemoveStaleModuleFiles(project, run->named_module_files) < 0;
  return sound;
}

// The scan record of `project`: the build directory (absolute) joined with
// the project file's base name and ".scan"; empty when either is missing.
std::string ScanRecordName(const Project *project) {
  MallocText build_directory(GetProjectAbsBuildDir(project));
  if (!build_directory || !project->filename) return std::string();
  std::string name = build_directory.get();
  if (!name.empty() && name.back() != '/') name += '/';
  return name + GetBaseName(project->filename) + ".scan";
}

// compile_commands.json beside the makefile, from the view the makefile
// was written from: it stands and is rewritten together with the makefile.
void WriteProjectCompileCommands(Project *project, const BuildView &view) {
  MallocText makefile(GetFullMakefilePath(project));
  MallocText directory(GetProjectDir(project));
  if (!makefile || !directory) return;
  MallocText absolute(RealPathOrCopy(directory.get()));
  WriteCompileCommands(makefile.get(), absolute ? absolute.get() : directory.get(), view);
}

}  // namespace

namespace {

// Whether the file `path` was modified after the file `than`.
bool IsNewerThan(const char *path, const char *than) {
  struct stat file, other;
  if (!path || !than || HostStatus(path, &file) != 0 || HostStatus(than, &other) != 0) return false;
  if (file.st_mtim.tv_sec != other.st_mtim.tv_sec) return file.st_mtim.tv_sec > other.st_mtim.tv_sec;
  return file.st_mtim.tv_nsec > other.st_mtim.tv_nsec;
}

// build_makefile, carrying what the regeneration found in `run`.
bool build_makefile(DriverRun *run, Project *project) {
  // Every rule and the scan's preprocessor run the Fortran compiler: without
  // one, nothing the makefile says could be done.
  if (!opts || !opts->fortran_location || opts->fortran_location[0] == '\0') {
    MallocText settings(GetRegistryPath(1, "Compiler"));
    printf("ERROR: No Fortran compiler is set (settings file %s)\n",
           settings ? settings.get() : "unknown");
    return false;
  }
  // Sources whose scan the record holds, with its evidence unchanged, are
  // not read again; the sub-projects' sources are served by it too.
  std::string record = ScanRecordName(project);
  OpenScanRecord(record.empty() ? nullptr : record.c_str());
  // A makefile that the last regeneration wrote from the same inputs stands
  // as it is: only the module files it no longer names are removed. One
  // that is not newer than its project file is touched, as a regeneration
  // would have left it new: makefile rules that remake it from the project
  // file compare their times. One that is newer keeps its time, so that the
  // make tool's log, which knows every file by its identity, does not see
  // it as written by something else on every build of its parent.
  TextList standing_modules = nullptr;
  bool compiles_c = false;
  if (MakefileStillStands(project, &standing_modules, &compiles_c)) {
    CloseScanRecord();
    MallocText makefile(GetMakefileNameAsGiven(project));
    if (makefile && !IsNewerThan(makefile.get(), project->filename))
      utimensat(AT_FDCWD, makefile.get(), nullptr, 0);
    // compile_commands.json stands with it: the regeneration kept its digest.
    run->project_has_c_sources = compiles_c;
    run->listed_file_problems.clear();
    ClearSimpleNodes(run->named_module_files);
    run->named_module_files = standing_modules;
    run->module_list_pending = RemoveStaleModuleFiles(project, run->named_module_files) < 0;
    return true;
  }
  // A regeneration that shows a message is not kept: a standing makefile
  // would not show it again.
  const int messages = HostMessagesShown();
  LoadProjectFiles(project);
  // A listed file that is missing would stop the make tool halfway: a
  // build says so before it starts (the makefile is written all the same,
  // and not kept, so that the next run looks again).
  run->listed_file_problems.clear();
  const bool listed_there = CheckListedFiles(project, &run->project_has_c_sources, &run->listed_file_problems);
  int count = 0;
  int32_t *ids = HIndexingGetProjectFiles(project->project_id, &count);
  // Sources are preprocessed before scanning with the project's own flags,
  // defines and include directories, as the compiler will see them.
  ScanOptions scan;
  GetProjectScanOptions(project, &scan);
  run_dependencies(ids, count, &scan);
  HeapFree(0, 0, ids);
  char reason[512];
  BuildView view;
  const int result = GenerateMakefile(project, opts, reason, sizeof reason, &view);
  const bool written = result == MAKEFILE_OK || result == MAKEFILE_NO_FILES;
  if (written) WriteProjectCompileCommands(project, view);
  const bool sound = !written || CheckModulesAfterRegeneration(run, project, view);
  if (result == MAKEFILE_OK && sound && listed_there && HostMessagesShown() == messages)
    KeepMakefileRegeneration(project, run->named_module_files);
  CloseScanRecord();
  if (result == MAKEFILE_OK) return sound;
  MallocText makefile(GetMakefileNameAsGiven(project));
  const char *name = makefile ? makefile.get() : "";
  if (result == MAKEFILE_CANNOT_OPEN && reason[0] != '\0')
    printf("ERROR: Could not open the makefile for writing: %s: %s\n", name, reason);
  else if (result == MAKEFILE_CANNOT_OPEN)
    puts("ERROR: Could not open the makefile for writing");
  else if (reason[0] != '\0')
    printf("ERROR: Creating the makefile failed (%d): %s: %s\n", result, name, reason);
  else {
    // The code alone does not say what a library is missing.
    const int type = project->options ? project->options->type : 0;
    if (result == MAKEFILE_NO_FILES && (type == 1 || type == 2))  // shared, static library
      printf("ERROR: %s: the project has no enabled sources to %s\n", project->filename,
             type == 2 ? "archive" : "link");
    printf("ERROR: Creating the makefile failed (%d)\n", result);
  }
  // A makefile without any accepted file is still whole.
  return result == MAKEFILE_NO_FILES && sound;
}

}  // namespace

bool build_makefile(Project *project) {
  DriverRun run;
  return build_makefile(&run, project);
}

bool touch_makefile(Project *project) {
  MallocText makefile(GetFullMakefilePath(project));
  if (!makefile || !FileExists(makefile.get())) return false;
  // Both times become now; an existing file only, never a new one.
  utimensat(AT_FDCWD, makefile.get(), nullptr, 0);
  return true;
}

namespace {

// perform_build with the locks and the module list of `run`.
bool perform_build(DriverRun *run, Project *project) {
  // The build directory may only just have been made: the list of module
  // files is written there.
  if (run->module_list_pending)
    run->module_list_pending = RemoveStaleModuleFiles(project, run->named_module_files) < 0;
  WriteTargetMarker(project);
  if (!opts || !opts->make_location || !project->options || !project->options->build_options ||
      !project->options->build_options->makefile)
    return false;
  MallocText directory(GetProjectDir(project));
  if (!directory) return false;
  std::vector<const char *> argv = {opts->make_location, "-h", "-e"};
  std::string jobs;
  AddMakeToolOptions(run->make_tool, &argv, &jobs);
  for (const char *word : {"-f", static_cast<const char *>(project->options->build_options->makefile), "all"})
    argv.push_back(word);
  argv.push_back(nullptr);
  // The make tool holds the locks too: a killed toolkit leaves them held
  // until the make run it started has ended.
  HandOverBuildLocks(run->held_locks, run->held_lock_count);
  HandCacheSettingsToMakeTool();
  // The scan has said that the store cannot be used: the build says it once.
  if (ScanCacheWarned()) setenv("VRPRJTK_CACHE_WARNED", "1", 1);
  const bool built = RunProgramPassingStops(argv.data(), directory.get()) == 0;
  TakeBackBuildLocks(run->held_locks, run->held_lock_count);
  return built;
}

}  // namespace

bool perform_build(Project *project) {
  DriverRun run;
  return perform_build(&run, project);
}

void CheckDirectories(const char *build_directory, const char *module_directory, const char *project_filename) {
  MallocText project_directory(GetPathFromFilename(project_filename));
  if (!project_directory) return;
  for (const char *name : {build_directory, module_directory}) {
    if (!name) continue;
    // As text: the directory is made, not asked about, so the run's input
    // log never holds a path that did not resolve yet.
    MallocText path(name[0] == '/' ? strdup(name) : JoinPathsAsText(project_directory.get(), name));
    if (!path || HostAccess(path.get(), F_OK) == 0) continue;
    // Its missing parents too ("out/gfortran/obj"); one that exists is left
    // as it is.
    std::string text = path.get();
    for (size_t slash = text.find('/', 1); slash != std::string::npos; slash = text.find('/', slash + 1))
      mkdir(text.substr(0, slash).c_str(), 0700);
    mkdir(path.get(), 0700);
  }
}

namespace {

// Runs the make tool's clean rule on the project's makefile, then
// "vrprjtk clean" on each enabled sub-project. False when any of them failed.
bool perform_clean(DriverRun *run, Project *project) {
  if (!opts || !opts->make_location || !project->options || !project->options->build_options ||
      !project->options->build_options->makefile)
    return false;
  MallocText full(GetFullMakefilePath(project));
  if (!full || !FileExists(full.get())) build_makefile(run, project);
  MallocText directory(GetProjectDir(project));
  if (!directory) return false;
  std::vector<const char *> argv = {opts->make_location, "-h"};
  std::string jobs;
  AddMakeToolOptions(run->make_tool, &argv, &jobs);
  for (const char *word : {"-f", static_cast<const char *>(project->options->build_options->makefile), "clean"})
    argv.push_back(word);
  argv.push_back(nullptr);
  bool cleaned = RunProgramPassingStops(argv.data(), directory.get()) == 0;

  // Sub-projects clean with their own makefiles, through this same program.
  LoadProjectFiles(project);
  MallocText self(GetExecutablePath());
  int count = 0;
  int32_t *ids = HIndexingGetProjectFiles(project->project_id, &count);
  for (int i = 0; i < count && self; i++) {
    if (!IndexingIsFileEnabled(ids[i], project->project_id)) continue;
    MallocText name(IndexingGetFileName(ids[i]));
    if (!name || IsProjectFilename(name.get()) != 1) continue;
    std::vector<const char *> sub = {self.get()};
    std::string sub_jobs;
    AddMakeToolOptions(run->make_tool, &sub, &sub_jobs);
    sub.push_back("clean");
    sub.push_back(name.get());
    sub.push_back(nullptr);
    if (RunProgramPassingStops(sub.data(), nullptr) != 0) cleaned = false;
  }
  HeapFree(0, 0, ids);
  return cleaned;
}

// The edits (one character added, removed, changed, or two swapped) that
// make `a` of `b`, counted up to 3.
int EditDistance(const std::string &a, const std::string &b) {
  std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = static_cast<int>(i);
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); i++)
    for (size_t j = 1; j <= b.size(); j++) {
      const int change = tolower(a[i - 1]) == tolower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && tolower(a[i - 1]) == tolower(b[j - 2]) && tolower(a[i - 2]) == tolower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return std::min(d[a.size()][b.size()], 3);
}

// "unknown command word 'biuld' (did you mean 'build'?)"
std::string UnknownWordText(const char *word) {
  std::string text = std::string("unknown command word '") + word + "'";
  const char *nearest = nullptr;
  int best = 3;
  for (const CommandWord &command : kCommandWords) {
    const int distance = EditDistance(word, command.word);
    if (distance < best) {
      best = distance;
      nearest = command.word;
    }
  }
  if (strcasecmp(word, "init") != 0 && EditDistance(word, "init") < best) nearest = "init";
  if (nearest) text += std::string(" (did you mean '") + nearest + "'?)";
  return text;
}

int UsageError(const char *program, const std::string &text) {
  fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", program, text.c_str(), program);
  return DRIVER_EXIT_USAGE;
}

}  // namespace

int DriverMain(int argc, char **argv) {
  const char *program = argc > 0 && argv[0] ? argv[0] : "vrprjtk";
  std::vector<char *> words(argc > 0 ? static_cast<size_t>(argc) : 1);
  CommandLine line;
  if (!ParseCommandLine(argc, argv, words.data(), &line)) return UsageError(program, line.error);
  DriverRun run;
  if (line.help) {
    usage(program);
    return DRIVER_EXIT_OK;
  }
  if (line.version) {
    PrintBanner();
    return DRIVER_EXIT_OK;
  }
  if (line.cache_stats || line.cache_clear) {
    if (line.word_count > 0) return UsageError(program, "--cache-stats and --cache-clear take no command words");
    return RunCacheCommands(line);
  }
  // "init [DIRECTORY]" needs no project file.
  if (line.word_count >= 1 && strcasecmp(line.words[0], "init") == 0) {
    if (line.word_count > 2) return UsageError(program, "init takes at most one directory");
    const char *directory = line.word_count == 2 ? line.words[1] : ".";
    return (line.update ? UpdateProject(directory) : InitProject(directory)) ? DRIVER_EXIT_OK
                                                                             : DRIVER_EXIT_INIT_REFUSED;
  }
  if (line.update) return UsageError(program, "--update goes with init");
  if (line.word_count == 0) {
    usage(program);
    return DRIVER_EXIT_OK;
  }
  // A word that is no command would do nothing and succeed: a script with a
  // typo must not pass. Every word but the last is a command word.
  if (line.word_count == 1) {
    const char *word = line.words[0];
    const CommandWord *command = FindCommandWord(word);
    if (command && command->shows_banner) {
      PrintBanner();
      return DRIVER_EXIT_OK;
    }
    if (command) return UsageError(program, "missing project file");
    if (IsProjectFilename(word) == 1 || FileExists(word) == 1) return UsageError(program, "missing command word");
    return UsageError(program, UnknownWordText(word));
  }
  for (int i = 0; i < line.word_count - 1; ++i)
    if (!FindCommandWord(line.words[i])) return UsageError(program, UnknownWordText(line.words[i]));
  if (line.has_program_arguments) {
    bool runs = false;
    for (int i = 0; i < line.word_count - 1; ++i) runs = runs || FindCommandWord(line.words[i])->runs;
    if (!runs) return UsageError(program, "the words after -- are arguments for the program of 'run'");
  }
  run.make_tool.jobs = line.jobs;
  run.make_tool.verbose = line.verbose;
  run.make_tool.keep_going = line.keep_going;
  const char *project_path = line.words[line.word_count - 1];
  run.project_path = project_path;
  // Whole lines reach a reader at once, and nothing is left in a buffer
  // when a stop ends the run from the signal handler.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A stop while no make tool runs ends the run as a failed build would.
  {
    const char format[] = "ERROR: The project '%s' failed to build\n";
    std::string stop_line(strlen(format) + strlen(project_path), '\0');
    snprintf(stop_line.data(), stop_line.size(), format, project_path);
    InstallStopHandlers(stop_line.c_str(), DRIVER_EXIT_BUILD_FAILED);
  }
  // A cycle of sub-projects would build or clean without end: it is
  // refused before anything is loaded, compiled or removed. The chain of
  // the runs building this one catches what the project files alone do not
  // show (a cycle made while the build runs).
  for (int i = 0; i < line.word_count - 1; ++i) {
    const CommandWord *command = FindCommandWord(line.words[i]);
    if (!command || (!command->builds && !command->cleans)) continue;
    const std::string cycle = FindSubprojectCycle(project_path);
    if (!cycle.empty()) {
      printf("ERROR: Sub-project cycle: %s\n", cycle.c_str());
      return DRIVER_EXIT_BUILD_FAILED;
    }
    if (!EnterProjectChain(project_path)) return DRIVER_EXIT_BUILD_FAILED;
    break;
  }
  if (!basic_init()) return DRIVER_EXIT_INIT_FAILED;
  // Everything the run asks of the world from here on is noted, so that the
  // next run can tell whether its makefile would come out the same.
  if (!ScanRecordSwitchedOff()) HostStartInputLog();

  // Lives until the process exits; loading and makefile generation read it.
  opts = InitializeCompilerOptions();
  // The scan keeps the answers of preprocessed sources in the compile cache
  // the make tool uses: the settings reach both the same way.
  HandCacheSettingsToMakeTool();

  // The project lives until the process exits and is never freed.
  run.project = loaded_project = LoadProjectLeavingFiles(project_path, nullptr);
  Project *project = run.project;
  if (!project) {
    MallocText reason(GetProjectLoadFailureReason(project_path));
    if (reason) printf("ERROR: %s\n", reason.get());
    printf("ERROR: The project '%s' failed to load\n", project_path);
    return DRIVER_EXIT_LOAD_FAILED;
  }
  // A target that names an existing folder could never be linked: said in
  // one line before anything is scanned, written or locked.
  for (int i = 0; i < line.word_count - 1; ++i) {
    const CommandWord *command = FindCommandWord(line.words[i]);
    if (command && command->builds && !CheckTargetPath(project)) return DRIVER_EXIT_BUILD_FAILED;
    if (command && command->builds) break;
  }
  // The scan record lives in the build directory: a run that may write the
  // makefile and finds none makes it and the module directory, as a build
  // would, before anything asks about them. The first regeneration is then kept as well, and the
  // first build does not change what it was made from.
  bool regenerates = AutoMakefile(project);
  for (int i = 0; i < line.word_count - 1 && !regenerates; ++i) {
    const CommandWord *command = FindCommandWord(line.words[i]);
    regenerates = command && command->is_makefile;
  }
  if (regenerates && project->options && project->options->file_options && !ScanRecordSwitchedOff())
    CheckDirectories(project->options->file_options->build_directory,
                     project->options->file_options->module_directory, project->filename);
  {
    MallocText makefile(GetMakefileNameAsGiven(project));
    if (makefile) NoteOutput(makefile.get());
  }
  // What the file seems to mean and the loader reads otherwise; the load
  // itself is not changed by it.
  TextList warnings = CheckProjectFile(project_path);
  for (TextNode *node = warnings; node; node = node->next) fprintf(stderr, "%s\n", node->text);
  ClearSimpleNodes(warnings);
  int exit_code = DRIVER_EXIT_OK;
  for (int i = 0; i < line.word_count - 1; ++i) {
    const CommandWord *command = FindCommandWord(line.words[i]);
    if (command && command->shows_banner) PrintBanner();

    // The tools a build needs are there before anything is scanned or run.
    if (command && (command->builds || command->cleans) && !CheckBuildTools()) {
      printf("ERROR: The project '%s' failed to build\n", project_path);
      return DRIVER_EXIT_BUILD_FAILED;
    }

    // From the makefile to the end of the make run, one build at a time.
    if (AutoMakefile(project) || (command && (command->is_makefile || command->builds || command->cleans)))
      HoldBuildLock(&run);

    // False when the makefile step left no whole makefile to build with:
    // the make tool never runs on a makefile that failed.
    bool makefile_whole = true;
    if (AutoMakefile(project)) {
      Progress("Generating makefile for %s\n", project_path);
      makefile_whole = build_makefile(&run, project);
    } else if (command && command->is_makefile) {
      Progress("Touching makefile for %s\n", project_path);
      if (!touch_makefile(project)) makefile_whole = build_makefile(&run, project);
    }

    // Flags the options ask for that the Fortran compiler's family does not
    // take were left out of the makefile: each is named once.
    {
      TextList refused = TakeFamilyWarnings();
      for (TextNode *node = refused; node; node = node->next) fprintf(stderr, "Warning: %s\n", node->text);
      ClearSimpleNodes(refused);
    }

    if (command && command->creates_directories) {
      Progress("Creating build directories for %s\n", project_path);
      FileOptions *files = project->options ? project->options->file_options : nullptr;
      if (files) CheckDirectories(files->build_directory, files->module_directory, project->filename);
    }

    if (command && command->builds) {
      if (makefile_whole && !run.listed_file_problems.empty()) {
        PrintProblems(run.listed_file_problems);
        makefile_whole = false;
      }
      if (makefile_whole && !CheckTargetPath(project)) makefile_whole = false;
      if (makefile_whole && run.project_has_c_sources && !CheckCCompiler()) makefile_whole = false;
      if (!makefile_whole) {
        printf("ERROR: The project '%s' failed to build\n", project_path);
        return DRIVER_EXIT_BUILD_FAILED;
      }
      Progress("Building %s\n", project_path);
      if (!perform_build(&run, project)) {
        printf("ERROR: The project '%s' failed to build\n", project_path);
        return DRIVER_EXIT_BUILD_FAILED;
      }
    }

    if (command && command->cleans) {
      Progress("Cleaning %s\n", project_path);
      if (!perform_clean(&run, project)) {
        printf("ERROR: The project '%s' failed to clean\n", project_path);
        return DRIVER_EXIT_BUILD_FAILED;
      }
    }

    if (command && command->tests) {
      // A failed test ends the run with 1, as a failed program ends "run".
      exit_code = RunProjectTests(project);
      if (exit_code != 0) return exit_code;
    }

    if (command && command->runs) {
      std::string program_path = GetLaunchProgram(project);
      Progress("Running %s\n", program_path.empty() ? project_path : program_path.c_str());
      std::string reason;
      exit_code = LaunchProject(project, &reason, line.program_arguments);
      if (exit_code < 0) {
        printf("ERROR: Cannot run the program of '%s': %s\n", project_path, reason.c_str());
        return DRIVER_EXIT_BUILD_FAILED;
      }
      // A program that failed ends the run with its status.
      if (exit_code != 0) return exit_code;
    }
  }
  return exit_code;
}
