#include "makefile/build_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "depends/fortran_depends.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "makefile/directory_texts.h"
#include "makefile/names.h"
#include "makefile/subprojects.h"
#include "project/project.h"
#include "project/project_directory.h"
#include "project/project_io.h"
#include "settings/compiler_options.h"
#include "util/heap.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/text_list.h"

namespace {

// The module name of the maker's plotting library (as rules.h names it).
constexpr char kMorvel[] = "morvel";

// Object names given by BeginObjectNames, by stored source name; empty
// outside BeginObjectNames and EndObjectNames.
std::unordered_map<std::string, std::string> object_names;

std::string Lowered(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// `text` with every '/' made '_', leading "./" and '/' dropped: a folder
// folded into one word of a file name.
std::string Folded(const std::string &text) {
  std::string folded;
  size_t start = 0;
  while (text.compare(start, 2, "./") == 0) start += 2;
  while (start < text.size() && text[start] == '/') ++start;
  for (size_t i = start; i < text.size(); ++i) folded += text[i] == '/' ? '_' : text[i];
  return folded;
}

// A source of a group whose plain object names meet.
struct GroupedSource {
  ViewFile *file;
  std::string relative;  // relative to the project directory, with slashes
  std::string name;      // the object name chosen so far
};

// The object name with `stem_text` as its stem.
std::string ObjectNameWithStem(const std::string &stem_text, const char *build_directory) {
  MallocText joined(GetBuiltFilenameUsingStem(stem_text.c_str(), build_directory, "o"));
  return joined ? std::string(joined.get()) : std::string();
}

// The relative name's folder folded before its stem: a/util.f90 -> a_util.
std::string FolderStem(const std::string &relative, bool with_extension) {
  size_t slash = relative.rfind('/');
  std::string folder = slash == std::string::npos ? "" : Folded(relative.substr(0, slash));
  std::string base = slash == std::string::npos ? relative : relative.substr(slash + 1);
  size_t dot = base.rfind('.');
  std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
  if (with_extension && dot != std::string::npos) stem += "_" + base.substr(dot + 1);
  return folder.empty() ? stem : folder + "_" + stem;
}

// Moves every source of `group` whose name is still taken (by another
// source of the group or, without regard to case, by `taken`) to the name
// `rename` gives it. Returns whether any name is still shared.
template <typename Rename>
bool Separate(std::vector<GroupedSource> &group, const std::unordered_set<std::string> &taken,
              Rename rename) {
  std::map<std::string, int> uses;
  for (const GroupedSource &source : group) uses[Lowered(source.name)]++;
  bool shared = false;
  for (GroupedSource &source : group) {
    const std::string key = Lowered(source.name);
    if (uses[key] < 2 && taken.count(key) == 0) continue;
    source.name = rename(source);
    shared = true;
  }
  return shared;
}


// One row of modules_provided or modules_required.
struct ModuleRow {
  int32_t file, project;
  std::string name;
};

// Every row of one of the two tables, in row order.
std::vector<ModuleRow> ReadModuleRows(ModuleRows which) {
  std::vector<ModuleRow> rows;
  IndexingForEachModuleRow(
      which,
      [](void *context, int32_t file, int32_t project, const char *name) {
        static_cast<std::vector<ModuleRow> *>(context)->push_back({file, project, name});
      },
      &rows);
  return rows;
}

// The module relations of the enabled Fortran sources of the project
// `project` from the two tables, as the index's readers would give them one
// file at a time: what a file provides (any project, each name once, empty
// names left out), what it requires that another file provides under the
// project, of those what it does not provide exactly once itself under the
// project, and every name it requires.
void ReadModuleRelations(int32_t project, std::vector<ViewFile> *files) {
  std::unordered_map<int32_t, ViewFile *> by_id;
  for (ViewFile &file : *files)
    if (file.enabled && file.has_name) by_id[file.id] = &file;
  if (by_id.empty()) return;

  // Providers of each name under the project, and each file's own rows.
  std::unordered_map<std::string, std::vector<int32_t>> providers;  // files, by name
  std::unordered_map<int32_t, std::unordered_map<std::string, int>> own_rows;  // under the project
  std::unordered_map<int32_t, std::unordered_set<std::string>> provided_seen;
  for (const ModuleRow &row : ReadModuleRows(MODULE_ROWS_PROVIDED)) {
    if (row.project == project && project >= 0) providers[row.name].push_back(row.file);
    auto found = by_id.find(row.file);
    if (found == by_id.end()) continue;
    if (row.project == project) own_rows[row.file][row.name]++;
    if (!row.name.empty() && provided_seen[row.file].insert(row.name).second)
      found->second->provided.push_back(row.name);
  }
  std::unordered_map<int32_t, std::unordered_set<std::string>> required_seen;
  for (const ModuleRow &row : ReadModuleRows(MODULE_ROWS_REQUIRED)) {
    auto found = by_id.find(row.file);
    if (found == by_id.end()) continue;
    ViewFile *file = found->second;
    if (!required_seen[row.file].insert(row.name).second) continue;
    file->uses.push_back(row.name);
    auto provider = providers.find(row.name);
    if (provider == providers.end()) continue;
    bool elsewhere = false;
    for (int32_t other : provider->second) elsewhere = elsewhere || other != row.file;
    if (!elsewhere) continue;
    if (!row.name.empty()) file->required_from_others.push_back(row.name);
    auto own = own_rows.find(row.file);
    const bool provided_once = own != own_rows.end() && own->second.count(row.name) != 0 &&
                               own->second.at(row.name) == 1;
    if (!provided_once && !row.name.empty()) file->required.push_back(row.name);
  }
}

// A list's texts, nulls left out; the list is released with `clear`.
std::vector<std::string> TakeTexts(TextList list, void (*clear)(TextList)) {
  std::vector<std::string> texts;
  for (TextNode *node = list; node != nullptr; node = node->next)
    if (node->text != nullptr) texts.push_back(node->text);
  clear(list);
  return texts;
}

// The files of `project` in the index's order, with what every writer needs
// of them: enabled flag, stored name, role, and the relative name of the
// enabled compiled sources. False when the ids cannot be read.
bool ReadViewFiles(const Project *project, std::vector<ViewFile> *files) {
  int count = 0;
  MallocIds ids(IndexingGetProjectFiles(project->project_id, &count));
  if (ids == nullptr) return false;
  files->resize(static_cast<size_t>(count));
  for (int i = 0; i < count; i++) {
    ViewFile &file = (*files)[static_cast<size_t>(i)];
    file.id = ids.get()[i];
    file.enabled = IndexingIsFileEnabled(file.id, project->project_id);
    MallocText name(IndexingGetFileName(file.id));
    if (name == nullptr) continue;
    file.has_name = true;
    file.stored = name.get();
    file.role = GetBuildRole(name.get());
    if (!file.enabled || !IsCompiledRole(file.role)) continue;
    MallocText relative(IndexingGetRelativeFileName(file.id));
    file.has_relative = relative != nullptr;
    if (relative != nullptr) file.relative = relative.get();
  }
  return true;
}

}  // namespace

ViewSubproject ReadViewSubproject(const char *name) {
  ViewSubproject sub;
  OwnedOptions options(LoadProjectOptionsOnlyFromFile(name));
  if (options == nullptr) return sub;
  sub.loaded = true;
  MallocText target(GetProjectTargetUsingOptions(name, options.get()));
  if (target != nullptr) {
    sub.has_target = true;
    sub.target = target.get();
  }
  // Its makefile is the one its own makefile command writes: under automatic
  // management it is named after the project file, not as its options say.
  if (options->build_options == nullptr) return sub;
  MallocText makefile_name;
  if (options->build_options->auto_management == 1) {
    Project record = {};
    record.filename = const_cast<char *>(name);
    record.options = options.get();
    makefile_name.reset(GetAutoManagedMakefileName(&record));
  } else if (options->build_options->makefile != nullptr) {
    makefile_name.reset(strdup(options->build_options->makefile));
  }
  MallocText makefile(JoinMakefileName(name, makefile_name.get(), 1));
  if (makefile != nullptr) {
    sub.has_makefile = true;
    sub.makefile = makefile.get();
  }
  return sub;
}

void AssignObjectNames(std::vector<ViewFile> *files, const char *build_directory) {
  // Plain object names by their lower-case spelling.
  std::unordered_map<std::string, std::vector<GroupedSource>> plain;
  for (ViewFile &file : *files) {
    file.has_object = false;
    file.object.clear();
    if (!file.has_name || !IsCompiledRole(file.role)) continue;
    MallocText object(GetBuiltFilenameUsingFilename(file.stored.c_str(), build_directory, "o"));
    if (!object) continue;
    file.has_object = true;
    file.object = object.get();
    if (file.enabled) plain[Lowered(object.get())].push_back({&file, std::string(), object.get()});
  }

  std::vector<GroupedSource> group;
  for (auto &entry : plain)
    if (entry.second.size() > 1) group.insert(group.end(), entry.second.begin(), entry.second.end());
  if (group.empty()) return;
  std::unordered_set<std::string> taken;  // names of every source outside the group
  for (auto &entry : plain)
    if (entry.second.size() == 1) taken.insert(entry.first);
  for (GroupedSource &source : group) {
    source.relative = source.file->has_relative ? source.file->relative : source.file->stored;
    BackSlashToSlash(source.relative.data());
  }
  // The order of the relative names decides the numbers, whatever the order
  // of the files in the project.
  std::sort(group.begin(), group.end(), [](const GroupedSource &a, const GroupedSource &b) {
    return a.relative < b.relative;
  });
  Separate(group, taken, [&](const GroupedSource &source) {
    return ObjectNameWithStem(FolderStem(source.relative, false), build_directory);
  });
  if (Separate(group, taken, [&](const GroupedSource &source) {
        return ObjectNameWithStem(FolderStem(source.relative, true), build_directory);
      })) {
    std::map<std::string, int> numbers;
    Separate(group, taken, [&](const GroupedSource &source) {
      const std::string stem = FolderStem(source.relative, true);
      return ObjectNameWithStem(stem + "_" + std::to_string(++numbers[Lowered(stem)]),
                                build_directory);
    });
  }
  // The sources of a group share one stored name with nobody: every file
  // with that stored name gets the group's name.
  std::unordered_map<std::string, std::string> chosen;
  for (const GroupedSource &source : group) chosen[source.file->stored] = source.name;
  for (ViewFile &file : *files) {
    if (!file.has_object) continue;
    auto found = chosen.find(file.stored);
    if (found != chosen.end()) file.object = found->second;
  }
}

void ReadBuildView(Project *project, CompilerOptions *compiler_options, BuildView *view) {
  *view = BuildView();
  if (project == nullptr || project->options == nullptr) return;
  view->project_filename = project->filename;
  MallocText project_directory(GetAbsoluteProjectDir(project));
  view->has_project_directory = project_directory != nullptr;
  if (project_directory != nullptr) view->project_directory = project_directory.get();
  view->build_directory = ProjectBuildDirectory(project);
  view->module_directory = ProjectModuleDirectory(project);
  view->uses_morvel = FortranProjectUsesModule(project->project_id, kMorvel);
  if (!ReadViewFiles(project, &view->files)) return;
  std::vector<const char *> names;
  for (const ViewFile &file : view->files)
    if (file.has_name) names.push_back(file.stored.c_str());
  std::unique_ptr<IncludeListing, void (*)(IncludeListing *)> listing(
      NewIncludeListing(project, names.data(), static_cast<int>(names.size())), FreeIncludeListing);
  for (ViewFile &file : view->files) {
    if (!file.has_name || !file.enabled) continue;
    if (file.role == ROLE_DIRECTLY_COMPILED_FORTRAN && compiler_options != nullptr) {
      file.includes = TakeTexts(
          DependsGetListedFileIncludes(file.id, project,
                                       compiler_options->fortran_project_only_include_dependencies,
                                       listing.get()),
          ClearSimpleNodes);
    }
    if (file.role == ROLE_PROJECT_FILE) file.subproject = ReadViewSubproject(file.stored.c_str());
  }
  ReadModuleRelations(project->project_id, &view->files);
  AssignObjectNames(&view->files, view->build_directory);
  GetSubprojectLibraries(project->filename, &view->libraries);
}

const ViewFile *FindViewFile(const BuildView &view, int32_t id) {
  for (const ViewFile &file : view.files)
    if (file.id == id) return &file;
  return nullptr;
}

void BeginObjectNames(const Project *project) {
  object_names.clear();
  if (!project || !project->options) return;
  std::vector<ViewFile> files;
  if (!ReadViewFiles(project, &files)) return;
  AssignObjectNames(&files, ProjectBuildDirectory(project));
  for (const ViewFile &file : files)
    if (file.has_object) object_names[file.stored] = file.object;
}

void EndObjectNames() { object_names.clear(); }

char *GetObjectFilename(const char *name, const char *build_directory) {
  if (!name) return nullptr;
  if (!object_names.empty()) {
    auto found = object_names.find(name);
    if (found != object_names.end()) return strdup(found->second.c_str());
  }
  return GetBuiltFilenameUsingFilename(name, build_directory, "o");
}

char *GetObjectFilenameForId(int32_t file_id, const char *build_directory) {
  MallocText name(IndexingGetFileName(file_id));
  if (!IsCompiledSourceName(name.get())) return nullptr;
  return GetObjectFilename(name.get(), build_directory);
}
