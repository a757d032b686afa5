/*
 * Collects the modules that a project uses from its sub-projects and writes the makefile text that
 * refers to them. PrepareSubprojectModules walks the project's enabled files, loads each
 * sub-project file, scans the sub-project's sources with its own options, and keeps every
 * sub-project that provides modules the project needs. For each one it stores the target and the
 * absolute module directory. The kept list and kept_project live at file scope. The writers and
 * IsSubprojectModuleDirectory act only when they are given the same project file name and the list
 * is not empty, so PrepareSubprojectModules must run before them, and ForgetSubprojectModules
 * resets them.
 */
#include "makefile/subprojects.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "makefile/build_roles.h"
#include "depends/dependency_pass.h"
#include "depends/fortran_depends.h"
#include "index/index_db.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "makefile/directory_texts.h"
#include "makefile/names.h"
#include "makefile/quoting.h"
#include "project/project.h"
#include "project/project_io.h"
#include "util/heap.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/text_list.h"

namespace {


// A sub-project whose modules the project uses.
struct KeptSubproject {
  std::string target;            // as the sub-project's own rule names it
  std::string module_directory;  // absolute
  std::vector<std::string> modules;  // used module names, sorted
};

std::string kept_project;  // file name of the project they belong to
std::vector<KeptSubproject> kept;
// ForgetSubprojectModules leaves this list alone, so it keeps growing over repeated preparations.
std::vector<Project *> loaded;  // sub-projects loaded into the index; never freed

// The names of the modules (not submodules) the enabled files of `project`
// provide.
std::set<std::string> ProvidedModules(int32_t project) {
  std::set<std::string> names;
  int count = 0;
  // A null id array leaves the loop without any pass, and the set comes back empty.
  HeapIds ids(HIndexingGetProjectFiles(project, &count));
  for (int i = 0; ids && i < count; i++) {
    int32_t file = ids.get()[i];
    if (!IndexingIsFileEnabled(file, project)) continue;
    TextList provided = HIndexingGetProvidedModules(file);
    for (TextNode *node = provided; node; node = node->next)
      if (node->text && !strchr(node->text, ':')) names.insert(node->text);
    ClearSimpleHeapNodes(provided);
  }
  return names;
}

// `path` made absolute against the working directory, as text, without
// "." and ".." steps and a trailing slash.
std::string Absolute(const char *path) {
  std::filesystem::path absolute(path);
  // `path` must not be null; an empty path is treated as relative.
  if (path[0] != '/') {
    char cwd[VR_PATH_MAX];
    // When getcwd fails, the path stays relative.
    if (getcwd(cwd, sizeof cwd)) absolute = std::filesystem::path(cwd) / absolute;
  }
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool IsKeptProject(const char *project_filename) {
  // An empty kept list counts as no match, even when the file name equals kept_project.
  return project_filename && !kept.empty() && kept_project == project_filename;
}

const KeptSubproject *Find(const char *project_filename, const std::string &directory) {
  if (!IsKeptProject(project_filename)) return nullptr;
  for (const KeptSubproject &sub : kept)
    if (sub.module_directory == directory) return &sub;
  return nullptr;
}

}  // namespace

void ForgetSubprojectModules() {
  kept.clear();
  kept_project.clear();
}

void PrepareSubprojectModules(Project *project) {
  // The earlier state is dropped first, so every early return below leaves nothing kept.
  ForgetSubprojectModules();
  if (!project || project->project_id < 0 || !project->filename) return;
  int count = 0;
  HeapIds ids(HIndexingGetProjectFiles(project->project_id, &count));
  if (!ids) return;
  // The project files among the enabled files, read in one transaction: no
  // other thread writes the index here.
  std::vector<std::string> subprojects;
  IndexingBeginTransaction();
  for (int i = 0; i < count; i++) {
    int32_t file = ids.get()[i];
    if (!IndexingIsFileEnabled(file, project->project_id)) continue;
    MallocText path(IndexingGetFileName(file));
    if (path && GetBuildRole(path.get()) == ROLE_PROJECT_FILE) subprojects.push_back(path.get());
  }
  IndexingCommitTransaction();

  std::set<std::string> own;  // modules the project provides itself
  bool own_known = false;
  for (const std::string &subproject : subprojects) {
    MallocText path(strdup(subproject.c_str()));
    if (!path) continue;
    // The project's own modules are read once, and only when there is at least one sub-project to
    // look at.
    if (!own_known) {
      own = ProvidedModules(project->project_id);
      own_known = true;
    }
    Project *sub = LoadProject(path.get(), nullptr);
    if (!sub) continue;
    loaded.push_back(sub);
    // A sub-project without an id or file options stays loaded but is not scanned or kept.
    if (sub->project_id < 0 || !sub->options || !sub->options->file_options) continue;

    // Scanned like the project's own sources, with the sub-project's options.
    SetDependencyProjectOptions(sub->project_id, sub->options, sub->filename);
    int sub_count = 0;
    HeapIds sub_ids(
        HIndexingGetProjectFiles(sub->project_id, &sub_count));
    if (sub_ids) run_dependencies(sub_ids.get(), sub_count);

    KeptSubproject entry;
    for (const std::string &name : ProvidedModules(sub->project_id))
      if (!own.count(name) && IndexingIsModuleRequired(project->project_id, name.c_str()) > 0)
        entry.modules.push_back(name);
    // A sub-project that supplies no needed module is dropped before its target and directory are
    // looked up.
    if (entry.modules.empty()) continue;

    MallocText target(GetProjectTargetFromProjectFile(path.get()));
    MallocText directory(GetPathFromFilename(path.get()));
    const char *modules = sub->options->file_options->module_directory;
    if (!target || !directory || !modules) continue;
    // A relative module directory is joined to the directory of the sub-project file, then made
    // absolute below.
    MallocText module_directory(modules[0] == '/' ? strdup(modules)
                                               : CombinePaths(directory.get(), modules));
    if (!module_directory) continue;
    entry.target = target.get();
    entry.module_directory = Absolute(module_directory.get());
    kept.push_back(std::move(entry));
  }
  // This is set even when nothing was kept; IsKeptProject still answers false in that case.
  kept_project = project->filename;
}

int WriteSubprojectModulePrerequisites(const char *project_filename,
                                       const std::vector<std::string> &uses, FILE *stream) {
  if (!stream || !IsKeptProject(project_filename)) return 0;
  int written = 0;
  for (const KeptSubproject &sub : kept) {
    for (const std::string &name : sub.modules) {
      // Only modules the file's `uses` list names are written, and the return value counts the
      // ones written.
      if (std::find(uses.begin(), uses.end(), name) == uses.end()) continue;
      MallocText module_file(GetModuleFilename(name.c_str(), sub.module_directory.c_str()));
      MallocText quoted(QuoteMakefileName(module_file.get(), NAME_IN_RULE));
      if (!quoted) continue;
      fprintf(stream, " \"%s\"", quoted.get());
      written++;
    }
  }
  return written;
}

void WriteSubprojectModuleRules(const Project *project, FILE *stream) {
  if (!project || !stream || !IsKeptProject(project->filename)) return;
  for (const KeptSubproject &sub : kept) {
    MallocText target(QuoteMakefileName(sub.target.c_str(), NAME_IN_RULE));
    if (!target) continue;
    for (const std::string &name : sub.modules) {
      MallocText module_file(GetModuleFilename(name.c_str(), sub.module_directory.c_str()));
      MallocText quoted(QuoteMakefileName(module_file.get(), NAME_IN_RULE));
      if (quoted) fprintf(stream, "\"%s\": \"%s\" .EXISTSONLY\n", quoted.get(), target.get());
    }
  }
  // A blank line closes the rules whenever any sub-project is kept.
  if (!kept.empty()) fputc('\n', stream);
}

int IsSubprojectModuleDirectory(const char *project_filename, const char *directory) {
  if (!directory) return 0;
  // The directory is made absolute the same way the kept directories were, so that both sides
  // compare alike.
  return Find(project_filename, Absolute(directory)) ? 1 : 0;
}

void WriteSubprojectModuleDirectories(const char *project_filename, const char *const *written,
                                      int count, FILE *stream) {
  if (!stream || !IsKeptProject(project_filename)) return;
  std::set<std::string> done;
  for (int i = 0; written && i < count; i++)
    if (written[i]) done.insert(Absolute(written[i]));
  for (const KeptSubproject &sub : kept) {
    // Inserting into `done` also writes a directory shared by two sub-projects only once.
    if (!done.insert(sub.module_directory).second) continue;
    CreateDirectorySwitch("I", sub.module_directory.c_str(), nullptr, 0, stream);
  }
}
