#include "view/subprojects.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "depends/dependency_pass.h"
#include "depends/fortran_depends.h"
#include "index/index_db.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "project/project.h"
#include "project/project_io.h"
#include "util/classify.h"
#include "util/heap.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/text_list.h"

namespace {


// Sub-projects loaded into the index, in load order; never freed (the
// index holds their files for the rest of the process).
std::vector<Project *> loaded;

// The names of the modules (not submodules) the enabled files of `project`
// provide.
std::set<std::string> ProvidedModules(int32_t project) {
  std::set<std::string> names;
  int count = 0;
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

// Values of ProjectOptions.type.
enum { TYPE_EXECUTABLE = 0, TYPE_SHARED_LIBRARY = 1, TYPE_STATIC_LIBRARY = 2 };

// A sub-project's project file found on the walk below a project, and the
// target of the project's own sub-project it was found under (empty for
// those).
struct Reached {
  std::string path;
  std::string made_by;
};

// What the walk learnt of a sub-project.
struct WalkedSubproject {
  std::string target;                 // empty when none could be made
  bool is_library = false;            // its target is a library
  bool is_static = false;             // a static library
  std::vector<std::string> children;  // its enabled sub-projects' project files
};

// The enabled project files among the files of the project `project_id`, in
// the index's order.
std::vector<std::string> EnabledSubprojects(int32_t project_id) {
  std::vector<std::string> subprojects;
  int count = 0;
  HeapIds ids(HIndexingGetProjectFiles(project_id, &count));
  if (!ids) return subprojects;
  // Read in one transaction: no other thread writes the index here.
  IndexingBeginTransaction();
  for (int i = 0; i < count; i++) {
    int32_t file = ids.get()[i];
    if (!IndexingIsFileEnabled(file, project_id)) continue;
    MallocText path(IndexingGetFileName(file));
    if (path && GetBuildRole(path.get()) == ROLE_PROJECT_FILE) subprojects.push_back(path.get());
  }
  IndexingCommitTransaction();
  return subprojects;
}

// The libraries a link names through the library sub-projects among
// `direct` (the project's own sub-projects), from what the walk learnt:
// those sub-projects, and below every static library among the libraries so
// reached, its own library sub-projects, to any depth. A shared library was
// linked with its own. Breadth first, each library once. Empty when no
// library so reached links with another: the link then stays as the project
// lists it.
std::vector<ViewLibrary> LinkedLibraries(const std::vector<std::string> &direct,
                                         const std::map<std::string, WalkedSubproject> &walked) {
  std::vector<ViewLibrary> libraries;
  std::vector<const WalkedSubproject *> sources;  // beside `libraries`
  std::set<std::string> seen;                     // project files
  std::set<std::string> named;                    // targets
  auto reach = [&](const std::string &path, const std::string &made_by) {
    auto found = walked.find(path);
    if (found == walked.end() || !found->second.is_library || !seen.insert(path).second) return;
    if (!named.insert(found->second.target).second) return;
    libraries.push_back({found->second.target, made_by, {}});
    sources.push_back(&found->second);
  };
  for (const std::string &path : direct) reach(path, "");
  bool linked = false;
  for (size_t next = 0; next < libraries.size(); next++) {
    const WalkedSubproject *source = sources[next];
    if (!source->is_static) continue;
    const std::string made_by =
        libraries[next].made_by.empty() ? libraries[next].library : libraries[next].made_by;
    for (const std::string &child : source->children) {
      auto found = walked.find(child);
      if (found == walked.end() || !found->second.is_library) continue;
      reach(child, made_by);
      std::vector<std::string> &uses = libraries[next].uses;
      if (std::find(uses.begin(), uses.end(), found->second.target) == uses.end())
        uses.push_back(found->second.target);
      linked = true;
    }
  }
  if (!linked) libraries.clear();
  return libraries;
}

// `path` made absolute against the working directory, as text, without
// "." and ".." steps and a trailing slash.
std::string Absolute(const char *path) {
  std::filesystem::path absolute(path);
  if (path[0] != '/') {
    char cwd[VR_PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) absolute = std::filesystem::path(cwd) / absolute;
  }
  std::string text = absolute.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

void GetProjectScanOptions(const Project *project, ScanOptions *scan) {
  if (!project || !scan) return;
  SetScanProject(scan, project->project_id, project->options, project->filename);
  for (const Project *sub : loaded)
    if (sub->project_id >= 0 && sub->options)
      SetScanProject(scan, sub->project_id, sub->options, sub->filename);
}

void PrepareSubprojectModules(Project *project, SubprojectModules *found) {
  if (!found) return;
  *found = SubprojectModules();
  if (!project || project->project_id < 0 || !project->filename) return;
  ScanOptions scan;
  GetProjectScanOptions(project, &scan);

  // Every sub-project below the project, breadth first, each project file
  // once (the project's own among them: a cycle of sub-projects ends here).
  std::set<std::string> visited;
  MallocText own_file(RealPathOrCopy(project->filename));
  if (own_file) visited.insert(own_file.get());
  std::vector<Reached> queue;
  for (const std::string &path : EnabledSubprojects(project->project_id))
    queue.push_back({path, ""});
  std::map<std::string, WalkedSubproject> walked;

  std::set<std::string> own;  // modules the project provides itself
  bool own_known = false;
  std::set<std::string> kept_names;  // modules kept so far
  for (size_t next = 0; next < queue.size(); next++) {
    const Reached reached = queue[next];  // the queue grows below
    if (!visited.insert(reached.path).second) continue;
    MallocText path(strdup(reached.path.c_str()));
    if (!path) continue;
    if (!own_known) {
      own = ProvidedModules(project->project_id);
      own_known = true;
    }
    Project *sub = LoadProject(path.get(), nullptr);
    if (!sub) continue;
    loaded.push_back(sub);
    if (sub->project_id < 0 || !sub->options || !sub->options->file_options) continue;

    // Scanned like the project's own sources, with the sub-project's options.
    SetScanProject(&scan, sub->project_id, sub->options, sub->filename);
    int sub_count = 0;
    HeapIds sub_ids(HIndexingGetProjectFiles(sub->project_id, &sub_count));
    if (sub_ids) run_dependencies(sub_ids.get(), sub_count, &scan);

    MallocText target(GetProjectTargetFromProjectFile(path.get()));
    WalkedSubproject &record = walked[reached.path];
    record.children = EnabledSubprojects(sub->project_id);
    if (target) {
      record.target = target.get();
      record.is_library = GetBuildRole(target.get()) == ROLE_LIBRARY_FILE;
      record.is_static = sub->options->type == TYPE_STATIC_LIBRARY;
      // Below the project's own sub-projects, the one whose build makes
      // them all stands for them in the project's makefile.
      const std::string &made_by = reached.made_by.empty() ? record.target : reached.made_by;
      for (const std::string &child : record.children) queue.push_back({child, made_by});
    }

    SubprojectModuleSet entry;
    for (const std::string &name : ProvidedModules(sub->project_id))
      if (!own.count(name) && IndexingIsModuleRequired(project->project_id, name.c_str()) > 0 &&
          (reached.made_by.empty() || !kept_names.count(name)))
        entry.modules.push_back(name);
    if (entry.modules.empty()) continue;

    MallocText directory(GetPathFromFilename(path.get()));
    const char *modules = sub->options->file_options->module_directory;
    if (!target || !directory || !modules) continue;
    MallocText module_directory(modules[0] == '/' ? strdup(modules)
                                               : CombinePaths(directory.get(), modules));
    if (!module_directory) continue;
    entry.target = reached.made_by.empty() ? target.get() : reached.made_by;
    entry.module_directory = Absolute(module_directory.get());
    kept_names.insert(entry.modules.begin(), entry.modules.end());
    found->used.push_back(std::move(entry));
  }

  const int32_t type = project->options ? project->options->type : -1;
  if (type == TYPE_EXECUTABLE || type == TYPE_SHARED_LIBRARY)
    found->libraries = LinkedLibraries(EnabledSubprojects(project->project_id), walked);
}

int IsSubprojectModuleDirectory(const SubprojectModules &found, const char *directory) {
  if (!directory) return 0;
  const std::string absolute = Absolute(directory);
  for (const SubprojectModuleSet &sub : found.used)
    if (sub.module_directory == absolute) return 1;
  return 0;
}

std::vector<std::string> OtherSubprojectModuleDirectories(const SubprojectModules &found,
                                                          const std::vector<std::string> &written) {
  std::set<std::string> done;
  for (const std::string &path : written) done.insert(Absolute(path.c_str()));
  std::vector<std::string> others;
  for (const SubprojectModuleSet &sub : found.used)
    if (done.insert(sub.module_directory).second) others.push_back(sub.module_directory);
  return others;
}

std::string FindSubprojectCycle(const char *path) {
  if (!path) return "";
  MallocText start(RealPathOrCopy(path));
  if (!start) return "";
  // Depth first with an explicit stack; a project file on the stack that is
  // reached again closes a cycle. Each file is walked below once.
  struct Frame {
    std::string path;
    std::vector<std::string> children;
    size_t next = 0;
  };
  auto children_of = [](const std::string &file) {
    std::vector<std::string> children;
    TextList list = GetEnabledSubprojectFiles(file.c_str());
    for (TextNode *node = list; node; node = node->next)
      if (node->text) children.push_back(node->text);
    ClearSimpleNodes(list);
    return children;
  };
  std::set<std::string> done;
  std::vector<Frame> stack;
  stack.push_back({start.get(), children_of(start.get())});
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next == top.children.size()) {
      done.insert(top.path);
      stack.pop_back();
      continue;
    }
    const std::string child = top.children[top.next++];
    if (done.count(child)) continue;
    for (size_t i = 0; i < stack.size(); i++) {
      if (stack[i].path != child) continue;
      std::string cycle;
      for (size_t j = i; j < stack.size(); j++) {
        cycle += GetBaseName(stack[j].path.c_str());
        cycle += " -> ";
      }
      return cycle + GetBaseName(child.c_str());
    }
    std::vector<std::string> grandchildren = children_of(child);
    stack.push_back({child, std::move(grandchildren)});
  }
  return "";
}
