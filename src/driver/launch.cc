/*
 * Finds and starts a project's program, and runs its test programs. GetLaunchProgram picks the
 * file to run, and LaunchProject runs it in the foreground with the configured arguments followed
 * by the caller's extra ones. RunProjectTests gathers the enabled sub-projects and the project
 * itself whose launch options mark them as tests. It runs each with a time limit, prints a PASS or
 * FAIL line per test and a final count, and returns 0 only when none failed.
 */
#include "driver/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <time.h>

#include <cstdlib>

#include "format/project_options.h"
#include "project/project.h"
#include "project/project_io.h"
#include "util/command_words.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/process.h"

// The flag only chooses between the two word modes that SplitCommandWords is given.
std::vector<std::string> SplitArguments(const char *text, bool backslash_escapes) {
  std::vector<std::string> words;
  SplitCommandWords(text, backslash_escapes ? kWordsArgumentsEscaped : kWordsArguments, &words);
  return words;
}

std::string GetLaunchProgram(const Project *project) {
  const ProjectOptions *options = project ? project->options : nullptr;
  if (options == nullptr || project->filename == nullptr) return std::string();
  // A non-zero type can be run only through its launch "Executable"; an empty string tells the
  // caller that there is nothing to run.
  if (options->type != 0) {
    const LaunchOptions *launch = options->launch_options;
    if (launch == nullptr || launch->executable == nullptr || launch->executable[0] == '\0')
      return std::string();
    if (launch->executable[0] == '/') return launch->executable;
    // A relative executable is joined with the folder of the project file, not with the working
    // directory.
    MallocText joined(CombineWithDirectoryOf(project->filename, launch->executable));
    return joined ? joined.get() : std::string();
  }
  // Type 0 runs its own build target. The result is empty when no target can be derived from the
  // options.
  MallocText target(GetProjectTargetUsingOptions(project->filename, options));
  return target ? target.get() : std::string();
}

namespace {

// The argument vector and working directory of the program `program` of
// `project` as "run" starts it.
void LaunchWords(const Project *project, const std::string &program, std::vector<std::string> *words,
                 std::string *directory) {
  const LaunchOptions *launch = project->options->launch_options;
  MallocText project_directory(GetProjectDir(project));
  *directory = project_directory ? project_directory.get() : ".";
  // A set working directory is combined with the project directory. When the join fails, the
  // project directory is kept.
  if (launch && launch->working_directory && launch->working_directory[0] != '\0') {
    MallocText joined(CombinePaths(directory->c_str(), launch->working_directory));
    if (joined) *directory = joined.get();
  }
  *words = SplitArguments(launch ? launch->command_line_arguments : nullptr);
  // The program goes first, so `words` becomes the whole argument vector with the program as
  // argv[0].
  words->insert(words->begin(), program);
}

}  // namespace

int LaunchProject(const Project *project, std::string *reason, const std::vector<std::string> &extra) {
  std::string program = GetLaunchProgram(project);
  if (program.empty()) {
    *reason = "the project has no program to run (a library without a launch \"Executable\")";
    // -1 stands apart from any child result, and `reason` is filled only on failure.
    return -1;
  }
  const LaunchOptions *launch = project->options->launch_options;
  MallocText project_directory(GetProjectDir(project));
  std::string directory = project_directory ? project_directory.get() : ".";
  if (launch && launch->working_directory && launch->working_directory[0] != '\0') {
    MallocText joined(CombinePaths(directory.c_str(), launch->working_directory));
    if (joined) directory = joined.get();
  }
  std::vector<std::string> words = SplitArguments(launch ? launch->command_line_arguments : nullptr);
  std::vector<const char *> argv;
  argv.push_back(program.c_str());
  for (const std::string &word : words) argv.push_back(word.c_str());
  // Caller-supplied words follow the configured arguments. The pointers stay valid because
  // `program`, `words` and `extra` all outlive the call.
  for (const std::string &word : extra) argv.push_back(word.c_str());
  argv.push_back(nullptr);

  int error = 0;
  const int result = RunProgramInForeground(argv.data(), directory.c_str(), &error);
  // A negative result means the program could not be started, and `error` carries the errno that
  // explains why.
  if (result < 0) *reason = program + " (in " + directory + "): " + strerror(error);
  return result;
}

namespace {

struct TestProgram {
  std::string shown;  // the project file as the line names it
  Project project{};  // its file name and options (owned here)
};

// Monotonic elapsed time, for example from {5 s, 900000000 ns} to {7 s, 100000000 ns}: 2 +
// (-800000000)/1e9 = 1.2 s; a negative nanosecond difference is absorbed this way.
double Seconds(const timespec &from) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - from.tv_sec) + (now.tv_nsec - from.tv_nsec) / 1e9;
}

}  // namespace

int RunProjectTests(const Project *project) {
  if (!project || !project->filename) return 1;
  std::vector<TestProgram> tests;
  MallocText top_directory(GetProjectDir(project));
  MallocText top_absolute(top_directory ? RealPathOrCopy(top_directory.get()) : nullptr);
  const std::string prefix = top_absolute ? std::string(top_absolute.get()) + "/" : std::string();
  // `add` owns the options it is given. It frees them when they are not a test, except the top
  // project's own options, which belong to the caller.
  auto add = [&](const char *path, ProjectOptions *options) {
    if (!options) return;
    if (!options->launch_options || options->launch_options->test != 1) {
      if (options != project->options) FreeProjectOptions(options);
      return;
    }
    TestProgram test;
    test.shown = path;
    // Paths below the top project's real directory are shown relative to it, for example
    // "/work/proj/tests/a.prj" with prefix "/work/proj/" becomes "tests/a.prj".
    if (!prefix.empty() && test.shown.compare(0, prefix.size(), prefix) == 0) test.shown.erase(0, prefix.size());
    test.project.filename = strdup(path);
    test.project.options = options;
    tests.push_back(std::move(test));
  };
  TextList subprojects = GetEnabledSubprojectFiles(project->filename);
  for (TextNode *node = subprojects; node; node = node->next)
    if (node->text) add(node->text, LoadProjectOptionsOnlyFromFile(node->text));
  ClearSimpleNodes(subprojects);
  // The top project is added last, so it runs after its sub-projects.
  add(project->filename, project->options);

  int passed = 0, failed = 0;
  for (TestProgram &test : tests) {
    std::string program = GetLaunchProgram(&test.project);
    std::vector<std::string> words;
    std::string directory;
    LaunchWords(&test.project, program, &words, &directory);
    std::vector<const char *> argv;
    for (const std::string &word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    // A limit that is not positive falls back to 300 seconds.
    const int limit = test.project.options->launch_options->test_time_limit > 0
                          ? test.project.options->launch_options->test_time_limit
                          : 300;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool timed_out = false;
    int error = 0;
    // An empty program is not started; its status of -1 counts it as a failure.
    const int status =
        program.empty() ? -1 : RunProgramWithTimeLimit(argv.data(), directory.c_str(), limit, &timed_out, &error);
    const double took = Seconds(start);
    if (status == 0 && !timed_out) {
      passed++;
      printf("PASS %s (%.2f s)\n", test.shown.c_str(), took);
    } else {
      failed++;
      if (timed_out)
        printf("FAIL %s (time limit of %d s)\n", test.shown.c_str(), limit);
      else if (program.empty())
        printf("FAIL %s (no program to run)\n", test.shown.c_str());
      else if (status < 0)
        printf("FAIL %s (cannot run %s: %s)\n", test.shown.c_str(), program.c_str(), strerror(error));
      else if (status > 128)
        printf("FAIL %s (signal %d, %.2f s)\n", test.shown.c_str(), status - 128, took);
      else
        printf("FAIL %s (exit status %d, %.2f s)\n", test.shown.c_str(), status, took);
    }
    fflush(stdout);
    free(test.project.filename);
    // Each test's file name and loaded options are released after its run. The top project's
    // options stay with the caller.
    if (test.project.options != project->options) FreeProjectOptions(test.project.options);
  }
  if (tests.empty())
    puts("No tests: an executable sub-project is a test when its \"Launch Options\" hold \"Test\": \"true\"");
  printf("%d passed, %d failed\n", passed, failed);
  // With no tests, failed stays 0, so the result is 0.
  return failed == 0 ? 0 : 1;
}
