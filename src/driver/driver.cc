#include "driver/driver.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "depends/dependency_pass.h"
#include "depends/fortran_depends.h"
#include "depends/scan_record.h"
#include "driver/host.h"
#include "driver/regeneration.h"
#include "index/index_db.h"
#include "index/index_files.h"
#include "makefile/external.h"
#include "makefile/makefile.h"
#include "makefile/module_checks.h"
#include "makefile/names.h"
#include "makefile/subprojects.h"
#include "project/project.h"
#include "project/project_io.h"
#include "settings/compiler_options.h"
#include "util/build_lock.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/input_log.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/process.h"
#include "util/stop.h"

// Process-lifetime state, never freed.
Project *loaded_project = nullptr;

namespace {

// What a command word does besides the makefile step that precedes it.
// Words that are not in the table only get the makefile step.
struct Command {
  const char *word;
  const char *usage;         // line of the usage text
  bool is_makefile;          // "makefile": generate, or touch when not automatic
  bool shows_banner;         // "version"
  bool creates_directories;  // "directories", "build"
  bool builds;               // "build"
};

// In the order of the usage text.
constexpr Command kCommands[] = {
    {"directories", "\tdirectories\tcreate necessary build directories", false, false, true, false},
    {"makefile", "\tmakefile   \tgenerate or touch a makefile", true, false, false, false},
    {"build", "\tbuild      \tbuild the specified project", false, false, true, true},
    {"version", "\tversion    \tshow the banner", false, true, false, false},
};

const Command *FindCommand(const char *word) {
  for (const Command &command : kCommands)
    if (strcasecmp(word, command.word) == 0) return &command;
  return nullptr;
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

// The build locks this run holds (descriptors open until the process
// ends), handed to the make tool while it runs.
int held_locks[BUILD_LOCK_MAX];
int held_lock_count = 0;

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
void HoldBuildLock(Project *project, const char *project_path) {
  static bool settled = false;
  if (settled) return;
  settled = true;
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
  WaitNote note{project_path};
  held_lock_count = HoldBuildLocks(makefile.get(), directories, count, SayWaiting, &note, held_locks);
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
  if (stat(project_path, &info) != 0) return true;
  const std::string identity = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                               std::to_string(static_cast<unsigned long long>(info.st_ino)) + ":";
  const std::string own = identity + GetBaseName(project_path);
  const char *inherited = getenv(PROJECT_CHAIN_VARIABLE);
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

}  // namespace

void usage(const char *program) {
  PrintBanner();
  printf("Usage: %s <command> [<command 2> <command 3> ...] <projectfile>\n", program);
  puts("\nCommands:\n");
  for (const Command &command : kCommands) puts(command.usage);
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
  RegisterInputAnswerer(INPUT_COMMAND, AnswerCommandInput);
  RegisterInputAnswerer(INPUT_TOOL, AnswerToolInput);
  RegisterInputAnswerer(INPUT_SCAN, AnswerScanInput);
  RegisterInputAnswerer(INPUT_PROBE, AnswerProbeInput);
  return true;
}

namespace {

// The module files the last regeneration's makefile names (owned; process
// lifetime), and whether their record still waits for the build directory.
TextList named_module_files = nullptr;
bool module_record_pending = false;

// Reports duplicate modules and USE cycles, and removes the module files of
// modules that no source provides any more, so that a stale module file can
// never satisfy a USE. False when the make tool must not run on the project:
// it would stop in its own words, naming no source, or loop.
bool CheckModulesAfterRegeneration(Project *project) {
  TextList errors = CheckRecordedModules();
  for (TextNode *node = errors; node; node = node->next)
    if (node->text) printf("ERROR: %s\n", node->text);
  const bool sound = errors == nullptr;
  ClearSimpleNodes(errors);
  ClearSimpleNodes(named_module_files);
  named_module_files = GetRecordedModuleFiles();
  module_record_pending = RemoveStaleModuleFiles(project, named_module_files) < 0;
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

}  // namespace

bool build_makefile(Project *project) {
  // Sources whose scan the record holds, with its evidence unchanged, are
  // not read again; the sub-projects' sources are served by it too.
  std::string record = ScanRecordName(project);
  OpenScanRecord(record.empty() ? nullptr : record.c_str());
  // A makefile that the last regeneration wrote from the same inputs stands
  // as it is: only the module files it no longer names are removed. It is
  // touched, as a regeneration would have left it new: makefile rules that
  // remake it from the project file compare their times.
  TextList standing_modules = nullptr;
  if (MakefileStillStands(project, &standing_modules)) {
    CloseScanRecord();
    MallocText makefile(GetMakefileNameAsGiven(project));
    if (makefile) utimensat(AT_FDCWD, makefile.get(), nullptr, 0);
    ClearSimpleNodes(named_module_files);
    named_module_files = standing_modules;
    module_record_pending = RemoveStaleModuleFiles(project, named_module_files) < 0;
    return true;
  }
  // A regeneration that shows a message is not kept: a standing makefile
  // would not show it again.
  const int messages = HostMessagesShown();
  LoadProjectFiles(project);
  int count = 0;
  int32_t *ids = HIndexingGetProjectFiles(project->project_id, &count);
  run_dependencies(ids, count);
  HeapFree(0, 0, ids);
  PrepareSubprojectModules(project);
  char reason[512];
  const int result = GenerateMakefile(project, opts, reason, sizeof reason);
  const bool written = result == MAKEFILE_OK || result == MAKEFILE_NO_FILES;
  const bool sound = !written || CheckModulesAfterRegeneration(project);
  if (result == MAKEFILE_OK && sound && HostMessagesShown() == messages)
    KeepMakefileRegeneration(project, named_module_files);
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
  else
    printf("ERROR: Creating the makefile failed (%d)\n", result);
  // A makefile without any accepted file is still whole.
  return result == MAKEFILE_NO_FILES && sound;
}

bool touch_makefile(Project *project) {
  MallocText makefile(GetFullMakefilePath(project));
  if (!makefile || !FileExists(makefile.get())) return false;
  // Both times become now; an existing file only, never a new one.
  utimensat(AT_FDCWD, makefile.get(), nullptr, 0);
  return true;
}

bool perform_build(Project *project) {
  // The build directory may only just have been made: the record of module
  // files is written there.
  if (module_record_pending)
    module_record_pending = RemoveStaleModuleFiles(project, named_module_files) < 0;
  WriteTargetMarker(project);
  if (!opts || !opts->make_location || !project->options || !project->options->build_options ||
      !project->options->build_options->makefile)
    return false;
  MallocText directory(GetProjectDir(project));
  if (!directory) return false;
  const char *argv[] = {opts->make_location, "-h", "-e", "-f", project->options->build_options->makefile, "all",
                        nullptr};
  // The make tool holds the locks too: a killed toolkit leaves them held
  // until the make run it started has ended.
  HandOverBuildLocks(held_locks, held_lock_count);
  const bool built = RunProgramPassingStops(argv, directory.get()) == 0;
  TakeBackBuildLocks(held_locks, held_lock_count);
  return built;
}

void CheckDirectories(const char *build_directory, const char *module_directory, const char *project_filename) {
  MallocText project_directory(GetPathFromFilename(project_filename));
  if (!project_directory) return;
  for (const char *name : {build_directory, module_directory}) {
    if (!name) continue;
    MallocText path(CombinePaths(project_directory.get(), name));
    if (path && access(path.get(), F_OK) != 0) mkdir(path.get(), 0700);
  }
}

int DriverMain(int argc, char **argv) {
  if (argc < 3) {
    usage(argc > 0 && argv[0] ? argv[0] : "vrprjtk");
    return DRIVER_EXIT_OK;
  }
  const char *project_path = argv[argc - 1];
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
  // A sub-project that an ancestor run is building would recurse without end.
  for (int i = 1; i < argc - 1; ++i) {
    const Command *command = FindCommand(argv[i]);
    if (!command || !command->builds) continue;
    if (!EnterProjectChain(project_path)) return DRIVER_EXIT_BUILD_FAILED;
    break;
  }
  if (!basic_init()) return DRIVER_EXIT_INIT_FAILED;
  // Everything the run asks of the world from here on is noted, so that the
  // next run can tell whether its makefile would come out the same.
  if (!ScanRecordSwitchedOff()) StartInputLog();

  // Lives until the process exits; loading and makefile generation read it.
  opts = InitializeCompilerOptions();

  // The project lives until the process exits and is never freed.
  loaded_project = LoadProjectLeavingFiles(project_path, nullptr);
  Project *project = loaded_project;
  if (!project) {
    printf("ERROR: The project '%s' failed to load\n", project_path);
    return DRIVER_EXIT_LOAD_FAILED;
  }
  // Sources are preprocessed before scanning with the project's own flags,
  // defines and include directories, as the compiler will see them.
  SetDependencyProjectOptions(project->project_id, project->options, project->filename);

  for (int i = 1; i < argc - 1; ++i) {
    const Command *command = FindCommand(argv[i]);
    if (command && command->shows_banner) PrintBanner();

    // From the makefile to the end of the make run, one build at a time.
    if (AutoMakefile(project) || (command && (command->is_makefile || command->builds)))
      HoldBuildLock(project, project_path);

    // False when the makefile step left no whole makefile to build with:
    // the make tool never runs on a makefile that failed.
    bool makefile_whole = true;
    if (AutoMakefile(project)) {
      Progress("Generating makefile for %s\n", project_path);
      makefile_whole = build_makefile(project);
    } else if (command && command->is_makefile) {
      Progress("Touching makefile for %s\n", project_path);
      if (!touch_makefile(project)) makefile_whole = build_makefile(project);
    }

    if (command && command->creates_directories) {
      Progress("Creating build directories for %s\n", project_path);
      FileOptions *files = project->options ? project->options->file_options : nullptr;
      if (files) CheckDirectories(files->build_directory, files->module_directory, project->filename);
    }

    if (command && command->builds) {
      if (!makefile_whole) {
        printf("ERROR: The project '%s' failed to build\n", project_path);
        return DRIVER_EXIT_BUILD_FAILED;
      }
      Progress("Building %s\n", project_path);
      if (!perform_build(project)) {
        printf("ERROR: The project '%s' failed to build\n", project_path);
        return DRIVER_EXIT_BUILD_FAILED;
      }
    }
  }
  return DRIVER_EXIT_OK;
}
