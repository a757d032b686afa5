#include "makefile/module_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "depends/preprocess.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "makefile/rules.h"
#include "project/project.h"
#include "view/build_view.h"
#include "view/names.h"
#include "util/heap.h"
#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {


using Source = ModuleSource;

// The first cycle of the graph "source uses a module of another source",
// visited depth first in the order of the sources and their USE lines, as
// the message text; empty when there is none. Iterative: a chain of
// thousands of modules must not exhaust the stack.
std::string FindCycle(const std::vector<Source> &sources,
                      const std::map<std::string, size_t> &provider) {
  enum { UNSEEN, ON_PATH, DONE };
  std::vector<int> state(sources.size(), UNSEEN);
  struct Step {
    size_t source;
    size_t next_use;  // index into uses of the next edge to follow
  };
  for (size_t root = 0; root < sources.size(); root++) {
    if (state[root] != UNSEEN) continue;
    std::vector<Step> path = {{root, 0}};
    state[root] = ON_PATH;
    while (!path.empty()) {
      Step &step = path.back();
      const Source &source = sources[step.source];
      if (step.next_use == source.uses.size()) {
        state[step.source] = DONE;
        path.pop_back();
        continue;
      }
      const std::string &module = source.uses[step.next_use++];
      auto found = provider.find(module);
      if (found == provider.end() || found->second == step.source) continue;
      const size_t next = found->second;
      if (state[next] == ON_PATH) {
        size_t first = 0;
        while (path[first].source != next) first++;
        std::string text;
        for (size_t i = first; i < path.size(); i++) {
          const Source &on_path = sources[path[i].source];
          text += on_path.name + " (" + on_path.uses[path[i].next_use - 1] + ") -> ";
        }
        return text + sources[next].name;
      }
      if (state[next] == UNSEEN) {
        state[next] = ON_PATH;
        path.push_back({next, 0});
      }
    }
  }
  return std::string();
}

// The module list's name: the build directory (absolute) joined with the project
// file's base name and ".modules".
std::string ModuleListName(const Project *project) {
  MallocText build_directory(GetProjectAbsBuildDir(project));
  if (build_directory == nullptr || project->filename == nullptr) return std::string();
  std::string name = build_directory.get();
  if (!name.empty() && name.back() != '/') name += '/';
  return name + GetBaseName(project->filename) + ".modules";
}

// `name` made absolute against the project directory.
std::string Absolute(const Project *project, const std::string &name) {
  if (!name.empty() && name[0] == '/') return name;
  MallocText absolute(GetAbsoluteFileNameUsingProject(name.c_str(), project));
  return absolute != nullptr ? std::string(absolute.get()) : std::string();
}

// Whether the list's `name` is a module file the toolkit may remove: a
// .mod or .smod file directly inside the project's module directory.
bool IsRemovableModuleFile(const Project *project, const std::string &absolute) {
  const FileOptions *files = project->options ? project->options->file_options : nullptr;
  if (files == nullptr || files->module_directory == nullptr || absolute.empty()) return false;
  if (!StringEndsWith(absolute.c_str(), ".mod") && !StringEndsWith(absolute.c_str(), ".smod"))
    return false;
  std::string directory = Absolute(project, files->module_directory);
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  const size_t slash = absolute.rfind('/');
  return slash != std::string::npos && absolute.compare(0, slash, directory) == 0 &&
         slash == directory.size() && absolute.find("/../") == std::string::npos;
}

// The module name a module file stands for: modules/m.mod and modules/m.smod
// for m, modules/p@s.smod (GNU) and modules/p-s.mod (flang) for the
// submodule p:s (no Fortran name holds '@' or '-').
std::string ModuleNameOfFile(const std::string &file) {
  std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
  base = base.substr(0, base.rfind('.'));
  for (char &c : base)
    if (c == '@' || c == '-') c = ':';
  return base;
}

// Removes the objects of the project's enabled sources that use one of
// `modules`, so that they are compiled again: against a module file that
// is gone, the compiler names the missing module, as a clean build would.
void RemoveObjectsOfUsers(Project *project, const std::set<std::string> &modules) {
  // The objects as the makefile names them.
  for (const ViewFile &file : ReadObjectNames(project)) {
    if (!file.enabled) continue;
    bool uses = false;
    for (const std::string &module : modules)
      if (IndexingIsModuleRequiredByFile(file.id, module.c_str()) == 1) uses = true;
    if (!uses || !file.has_object) continue;
    const std::string absolute = Absolute(project, file.object);
    if (!absolute.empty()) unlink(absolute.c_str());
  }
}

}  // namespace

TextList CheckViewModules(const BuildView &view) {
  const std::vector<Source> sources = GetModuleSources(view);
  TextListBuilder lines;
  std::map<std::string, size_t> provider;  // module -> its first provider
  for (size_t i = 0; i < sources.size(); i++) {
    for (const std::string &module : sources[i].provides) {
      auto inserted = provider.emplace(module, i);
      if (!inserted.second) {
        const std::string line = "Module '" + module + "' is provided by both " +
                                 sources[inserted.first->second].name + " and " + sources[i].name;
        lines.Append(strdup(line.c_str()));
      }
    }
  }
  const std::string cycle = FindCycle(sources, provider);
  if (!cycle.empty()) lines.Append(strdup(("Module dependency cycle: " + cycle).c_str()));
  return lines.Release();
}

namespace {

// Modules every tested compiler has of its own, with or without a file.
const char *const kCompilerModules[] = {
    "iso_fortran_env", "iso_c_binding",  "ieee_arithmetic", "ieee_exceptions", "ieee_features",
    "omp_lib",         "omp_lib_kinds",  "openacc",         "openacc_kinds",   "iso_fortran_env_impl",
    "__fortran_builtins", "__fortran_ieee_exceptions", "__fortran_type_info"};

bool IsCompilerModule(const std::string &name) {
  for (const char *module : kCompilerModules)
    if (name == module) return true;
  return false;
}

std::string Lowered(std::string text) {
  for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether the text of `path` names `module` in a "USE, INTRINSIC ::"
// (any case and spacing; NON_INTRINSIC does not count).
bool NamesIntrinsicUse(const std::string &path, const std::string &module) {
  FilePtr in(HostOpenRegularFile(path.c_str()));
  if (!in) return false;
  std::string text;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in.get())) > 0) text.append(buffer, got);
  text = Lowered(text);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (size_t at = text.find(module); at != std::string::npos; at = text.find(module, at + 1)) {
    const size_t end = at + module.size();
    if (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) continue;
    size_t i = at;
    while (i > 0 && blank(text[i - 1])) i--;
    if (i < 2 || text.compare(i - 2, 2, "::") != 0) continue;
    i -= 2;
    while (i > 0 && blank(text[i - 1])) i--;
    if (i < 9 || text.compare(i - 9, 9, "intrinsic") != 0) continue;
    i -= 9;
    while (i > 0 && blank(text[i - 1])) i--;
    if (i > 0 && text[i - 1] == ',') return true;
  }
  return false;
}

}  // namespace

TextList FindUnprovidedModules(const BuildView &view, const ProjectOptions *options) {
  std::set<std::string> provided;
  for (const ViewFile &file : view.files)
    if (file.enabled) provided.insert(file.provided.begin(), file.provided.end());
  for (const SubprojectModuleSet &set : view.subproject_modules)
    provided.insert(set.modules.begin(), set.modules.end());
  // Where the compiler finds module files: the directory it runs in, the
  // module directory, the include path.
  const char *project_directory = view.has_project_directory ? view.project_directory.c_str() : nullptr;
  std::vector<std::string> directories;
  if (project_directory) directories.push_back(project_directory);
  TextList search = IncludeSearchDirectories(options, project_directory);
  for (TextNode *node = search; node; node = node->next)
    if (node->text) directories.push_back(node->text);
  ClearSimpleNodes(search);
  TextListBuilder lines;
  std::set<std::string> said;
  for (const ViewFile &file : view.files) {
    if (!file.enabled || !file.has_name) continue;
    const Source source{file.relative, {}, {}};
    for (const std::string &module : file.uses) {
      if (provided.count(module) || IsCompilerModule(module) || module.find(':') != std::string::npos) continue;
      bool found = false;
      for (const std::string &directory : directories) {
        struct stat info;
        found = found || HostStatus((directory + "/" + module + ".mod").c_str(), &info) == 0;
      }
      if (found || !said.insert(source.name + "\n" + module).second) continue;
      const std::string path = source.name[0] == '/' || !project_directory
                                   ? source.name
                                   : std::string(project_directory) + "/" + source.name;
      if (NamesIntrinsicUse(path, module)) continue;
      lines.Append(strdup((source.name + " uses module '" + module + "', which no source of the project provides").c_str()));
    }
  }
  return lines.Release();
}

TextList GetViewModuleFiles(const BuildView &view) {
  TextListBuilder names;
  for (const std::string &name : GetNamedModuleFiles(view)) names.Append(strdup(name.c_str()));
  return names.Release();
}

int RemoveStaleModuleFiles(Project *project, TextList current) {
  if (project == nullptr || project->options == nullptr) return -1;
  const std::string list = ModuleListName(project);
  if (list.empty()) return -1;
  struct stat info;
  MallocText build_directory(GetProjectAbsBuildDir(project));
  if (HostStatus(build_directory.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return -1;

  std::set<std::string> named;
  for (TextNode *node = current; node != nullptr; node = node->next)
    if (node->text != nullptr) named.insert(node->text);

  std::string text;
  for (const std::string &name : named)
    if (name.find('\n') == std::string::npos) text += name + "\n";

  int removed = 0;
  std::set<std::string> removed_modules;
  std::string old_text;
  FilePtr old(HostOpenRegularFile(list.c_str()));
  if (old == nullptr && HostLinkStatus(list.c_str(), &info) == 0) return -1;
  if (old != nullptr) {
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, old.get())) > 0) {
      old_text.append(line, static_cast<size_t>(length));
      if (line[length - 1] == '\n') line[--length] = '\0';
      if (length == 0 || named.count(line) != 0) continue;
      const std::string absolute = Absolute(project, line);
      if (IsRemovableModuleFile(project, absolute) && unlink(absolute.c_str()) == 0) {
        removed_modules.insert(ModuleNameOfFile(absolute));
        removed++;
      }
    }
    free(line);
    if (!removed_modules.empty()) RemoveObjectsOfUsers(project, removed_modules);
  }

  // The new list replaces the old one whole; a list that says the same
  // stays as it is.
  if (old != nullptr && !ferror(old.get()) && old_text == text) return removed;
  const std::string temporary = list + ".tmp";
  FilePtr out(fopen(temporary.c_str(), "w"));
  if (out == nullptr) return -1;
  fwrite(text.data(), 1, text.size(), out.get());
  bool written = ferror(out.get()) == 0;
  if (fclose(out.release()) != 0) written = false;
  if (!written || rename(temporary.c_str(), list.c_str()) != 0) {
    unlink(temporary.c_str());
    return -1;
  }
  return removed;
}
