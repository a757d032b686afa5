#include "driver/launch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "project/project.h"
#include "project/project_io.h"
#include "util/command_words.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/process.h"

std::vector<std::string> SplitArguments(const char *text, bool backslash_escapes) {
  std::vector<std::string> words;
  SplitCommandWords(text, backslash_escapes ? kWordsArgumentsEscaped : kWordsArguments, &words);
  return words;
}

std::string GetLaunchProgram(const Project *project) {
  const ProjectOptions *options = project ? project->options : nullptr;
  if (options == nullptr || project->filename == nullptr) return std::string();
  if (options->type != 0) {
    const LaunchOptions *launch = options->launch_options;
    if (launch == nullptr || launch->executable == nullptr || launch->executable[0] == '\0')
      return std::string();
    if (launch->executable[0] == '/') return launch->executable;
    MallocText joined(CombineWithDirectoryOf(project->filename, launch->executable));
    return joined ? joined.get() : std::string();
  }
  MallocText target(GetProjectTargetUsingOptions(project->filename, options));
  return target ? target.get() : std::string();
}

int LaunchProject(const Project *project, std::string *reason, const std::vector<std::string> &extra) {
  std::string program = GetLaunchProgram(project);
  if (program.empty()) {
    *reason = "the project has no program to run (a library without a launch \"Executable\")";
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
  for (const std::string &word : extra) argv.push_back(word.c_str());
  argv.push_back(nullptr);

  int error = 0;
  const int result = RunProgramInForeground(argv.data(), directory.c_str(), &error);
  if (result < 0) *reason = program + " (in " + directory + "): " + strerror(error);
  return result;
}
