/*
 * Implements the preflight checks by looking up programs, targets and listed files through the
 * host and index layers and reporting each problem as an "ERROR:" line. CheckBuildTools and
 * CheckCCompiler both go through CheckProgram, which uses FindProgram for the lookup and its
 * reason. Those tool checks read the global compiler options `opts` and pass when it is null.
 * CheckListedFiles collects its lines in a vector instead of printing them, so PrintProblems can
 * show them later.
 */
#include "driver/preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/classify.h"
#include "index/index_files.h"
#include "view/names.h"
#include "project/project.h"
#include "project/project_io.h"
#include "settings/compiler_options.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/host_interface.h"
#include "util/owned.h"

namespace {

// "ERROR: Cannot run the <what> '<command>': <reason>" unless it can be found.
bool CheckProgram(const char *what, const char *command) {
  // A null or empty command passes here, since the place that uses the command reports it.
  if (command == nullptr || command[0] == '\0') return true;  // reported where it is used
  std::string reason;
  if (!FindProgram(command, &reason).empty()) return true;
  printf("ERROR: Cannot run the %s '%s': %s\n", what, command, reason.c_str());
  return false;
}

}  // namespace

std::string FindProgram(const char *command, std::string *reason) {
  MallocText found(HostFindCommand(command));
  if (found) return found.get();
  // A command with no slash was searched for on PATH; with a slash, stat tells a missing path (the
  // errno text) from one that exists but is not executable.
  if (strchr(command, '/') != nullptr) {
    struct stat info;
    *reason = HostStatus(command, &info) != 0 ? strerror(errno) : "not an executable file";
  } else {
    *reason = "not found on PATH";
  }
  return std::string();
}

bool CheckBuildTools() {
  if (opts == nullptr) return true;
  bool found = CheckProgram("make tool", opts->make_location);
  // The Fortran check runs even when the make tool is missing, so each missing tool prints its own
  // line.
  return CheckProgram("Fortran compiler", opts->fortran_location) && found;
}

bool MakefileCompilesC(const char *path) {
  MallocText text(path ? LoadTextFile(path) : nullptr);
  // A null path or an unreadable makefile counts as not compiling C.
  return text && strstr(text.get(), "$(CC) -c") != nullptr;
}

bool CheckCCompiler() { return opts == nullptr || CheckProgram("C compiler", opts->c_location); }

bool CheckTargetPath(const Project *project) {
  if (project == nullptr || project->filename == nullptr) return true;
  MallocText target(GetProjectTargetUsingOptions(project->filename, project->options));
  // Only a target that names an existing directory fails; a target that cannot be worked out
  // passes.
  if (!target || HostIsDirectory(target.get()) != 1) return true;
  printf("ERROR: %s: the target '%s' is an existing directory; choose another \"Target\"\n",
         project->filename, project->options->target);
  return false;
}

bool CheckListedFiles(const Project *project, bool *has_c_sources, std::vector<std::string> *problems) {
  *has_c_sources = false;
  if (project == nullptr) return true;
  int count = 0;
  int32_t *ids = HIndexingGetProjectFiles(project->project_id, &count);
  bool all_there = true;
  for (int i = 0; i < count; i++) {
    // Disabled files, nameless ones, and names that are neither compiled sources nor project files
    // are skipped.
    if (!IndexingIsFileEnabled(ids[i], project->project_id)) continue;
    MallocText name(IndexingGetFileName(ids[i]));
    if (!name) continue;
    const bool compiled = IsCompiledSourceName(name.get()) == 1;
    if (!compiled && IsProjectFilename(name.get()) != 1) continue;
    if (compiled && IsCFile(name.get()) == 1) *has_c_sources = true;
    struct stat info;
    if (HostStatus(name.get(), &info) == 0) continue;
    // errno is saved before the index call and the string building can change it.
    const int error = errno;
    MallocText listed(IndexingGetRelativeFileName(ids[i]));
    // The name as listed in the project is shown; when it is empty, the full name is shown.
    const char *shown = listed && listed.get()[0] != '\0' ? listed.get() : name.get();
    std::string line = std::string("ERROR: ") + project->filename + ": the listed file '" + shown + "' ";
    line += error == ENOENT ? std::string("does not exist") : std::string("cannot be used: ") + strerror(error);
    problems->push_back(line);
    all_there = false;
  }
  HeapFree(0, 0, ids);
  return all_there;
}

void PrintProblems(const std::vector<std::string> &problems) {
  // With 25 problems, 20 lines print, then "ERROR: ... and 5 more".
  const size_t shown = problems.size() > 20 ? 20 : problems.size();
  for (size_t i = 0; i < shown; i++) puts(problems[i].c_str());
  if (problems.size() > shown) printf("ERROR: ... and %zu more\n", problems.size() - shown);
}
