#include "driver/launch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "project/project.h"
#include "project/project_io.h"
#include "util/owned.h"
#include "util/paths.h"

extern char **environ;

std::vector<std::string> SplitArguments(const char *text, bool backslash_escapes) {
  std::vector<std::string> words;
  if (text == nullptr) return words;
  std::string word;
  bool in_word = false;
  for (const char *c = text; *c != '\0'; c++) {
    if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (*c == '"') {
      for (c++; *c != '\0' && *c != '"'; c++) {
        if (*c == '\\' && c[1] != '\0' && strchr("\"\\$`", c[1]) != nullptr) c++;
        word.push_back(*c);
      }
      if (*c == '\0') break;
    } else if (*c == '\\' && backslash_escapes && c[1] != '\0') {
      c++;
      word.push_back(*c);
    } else if (*c == '\'') {
      for (c++; *c != '\0' && *c != '\''; c++) word.push_back(*c);
      if (*c == '\0') break;
    } else {
      word.push_back(*c);
    }
  }
  if (in_word) words.push_back(word);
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

int LaunchProject(const Project *project, std::string *reason) {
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
  argv.push_back(nullptr);

  // The program owns the terminal's stop keys while it runs; the toolkit
  // only waits for it.
  const int stops[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
  struct sigaction ignore = {}, saved[4];
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int i = 0; i < 4; i++) sigaction(stops[i], &ignore, &saved[i]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal_number : stops) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  fflush(stdout);
  pid_t child = -1;
  int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes,
                            const_cast<char *const *>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  int result = -1;
  if (spawned != 0) {
    *reason = program + " (in " + directory + "): " + strerror(spawned);
  } else {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  for (int i = 0; i < 4; i++) sigaction(stops[i], &saved[i], nullptr);
  return result;
}
