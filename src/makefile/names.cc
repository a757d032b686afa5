#include "makefile/names.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <unistd.h>

#include "index/index_files.h"
#include "makefile/build_roles.h"
#include "makefile/directory_texts.h"
#include "makefile/quoting.h"
#include "project/project.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {


constexpr char kMarkerSuffix[] = ".target";

// "<first>.<second>" in a new malloc'd text; null when memory runs out.
char *JoinWithDot(const char *first, const char *second) {
  size_t size = strlen(first) + strlen(second) + 2;
  char *text = static_cast<char *>(malloc(size));
  if (text) snprintf(text, size, "%s.%s", first, second);
  return text;
}

// `name` joined to `directory`, or `name` itself when there is no directory.
// Takes ownership of `name`. A relative directory is joined as text: names in
// the makefile are read by the make tool in the project directory, so they
// must not be resolved against wherever the toolkit happened to be started
// (a sub-project is built from its parent's directory), and they stay the
// same whether or not the product exists yet.
char *InDirectory(const char *directory, char *name) {
  if (!name || !directory || directory[0] == '\0') return name;
  char *joined = directory[0] == '/' ? CombinePaths(directory, name) : JoinPathsAsText(directory, name);
  free(name);
  return joined;
}

// Removes the regular files named *.target that lie directly in `directory`.
// The directory is listed rather than matched as a pattern, so wildcard
// characters in its name mean nothing, and no entry is followed anywhere
// else: symbolic links, subdirectories and hidden files are left alone.
void RemoveOtherMarkers(const char *directory) {
  DirPtr dir(opendir(directory));
  if (!dir) return;
  int dir_fd = dirfd(dir.get());
  size_t suffix_length = sizeof kMarkerSuffix - 1;
  while (struct dirent *entry = readdir(dir.get())) {
    const char *name = entry->d_name;
    size_t length = strlen(name);
    if (name[0] == '.' || length <= suffix_length) continue;
    if (strcmp(name + length - suffix_length, kMarkerSuffix) != 0) continue;
    struct stat info;
    if (fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    unlinkat(dir_fd, name, 0);  // failures only leave a stale marker
  }
}

// Object names given by BeginObjectNames, by stored source name; empty
// outside a makefile.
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
  int32_t id;
  std::string stored;    // the index's full name
  std::string relative;  // relative to the project directory (read for groups only)
  std::string name;      // the object name chosen so far
};

// The object name of `relative` with `stem_text` as its stem.
std::string ObjectNameWithStem(const std::string &stem_text, const char *build_directory) {
  MallocText joined(InDirectory(build_directory, JoinWithDot(stem_text.c_str(), "o")));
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

}  // namespace

const char *ProjectBuildDirectory(const Project *project) {
  if (!project || !project->options || !project->options->file_options) return nullptr;
  return project->options->file_options->build_directory;
}

const char *ProjectModuleDirectory(const Project *project) {
  if (!project || !project->options || !project->options->file_options) return nullptr;
  return project->options->file_options->module_directory;
}

int IsCompiledSourceName(const char *name) { return IsCompiledRole(GetBuildRole(name)); }

void BeginObjectNames(const Project *project) {
  object_names.clear();
  if (!project || !project->options) return;
  const char *build_directory = ProjectBuildDirectory(project);
  int count = 0;
  MallocIds ids_block(IndexingGetProjectFiles(project->project_id, &count));
  const int32_t *ids = ids_block.get();
  if (!ids) return;

  // Plain object names by their lower-case spelling. Every makefile passes
  // here for every source: only the names already read for the rules are
  // asked for, and the relative names only for the sources of a group.
  std::unordered_map<std::string, std::vector<GroupedSource>> plain;
  for (int i = 0; i < count; ++i) {
    if (!IndexingIsFileEnabled(ids[i], project->project_id)) continue;
    MallocText name(IndexingGetFileName(ids[i]));
    if (!IsCompiledSourceName(name.get())) continue;
    MallocText object(GetBuiltFilenameUsingFilename(name.get(), build_directory, "o"));
    if (!object) continue;
    plain[Lowered(object.get())].push_back({ids[i], name.get(), std::string(), object.get()});
  }

  std::vector<GroupedSource> group;
  for (auto &entry : plain)
    if (entry.second.size() > 1) group.insert(group.end(), entry.second.begin(), entry.second.end());
  if (group.empty()) return;
  std::unordered_set<std::string> taken;  // names of every source outside the group
  for (auto &entry : plain)
    if (entry.second.size() == 1) taken.insert(entry.first);
  for (GroupedSource &source : group) {
    MallocText relative(IndexingGetRelativeFileName(source.id));
    source.relative = relative ? relative.get() : source.stored;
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
  for (const GroupedSource &source : group) object_names[source.stored] = source.name;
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

char *GetBuiltFilenameUsingFilename(const char *file_name, const char *directory,
                                    const char *extension) {
  if (!file_name || !extension) return nullptr;
  MallocText stem(GetNameWithoutExtension(GetBaseName(file_name)));
  if (!stem) return nullptr;
  size_t length = strlen(stem.get());
  if (length > 0 && stem.get()[length - 1] == '.') stem.get()[length - 1] = '\0';
  return InDirectory(directory, JoinWithDot(stem.get(), extension));
}

char *GetBuiltFilename(int32_t file_id, const char *directory, const char *extension) {
  if (file_id < 0 || !extension) return nullptr;
  MallocText name(IndexingGetFileName(file_id));
  if (!name) return nullptr;
  return GetBuiltFilenameUsingFilename(name.get(), directory, extension);
}

char *GetObjectFilenameForId(int32_t file_id, const char *build_directory) {
  MallocText name(IndexingGetFileName(file_id));
  if (!IsCompiledSourceName(name.get())) return nullptr;
  return GetObjectFilename(name.get(), build_directory);
}

char *GetModuleFilename(const char *module_name, const char *module_directory) {
  if (!module_name) return nullptr;
  MallocText stem(strdup(module_name));
  if (!stem) return nullptr;
  // A submodule is stored as parent:child; its file is parent@child.smod.
  const char *extension = "mod";
  for (char *c = stem.get(); *c; ++c) {
    if (*c == ':') {
      *c = '@';
      extension = "smod";
    }
  }
  return InDirectory(module_directory, JoinWithDot(stem.get(), extension));
}

char *GetTargetMarkerFilename(const Project *project) {
  const char *build_directory = ProjectBuildDirectory(project);
  if (!build_directory || !project->filename) return nullptr;
  const char *base = GetBaseName(project->filename);
  size_t size = strlen(base) + sizeof kMarkerSuffix;
  MallocText name(static_cast<char *>(malloc(size)));
  if (!name) return nullptr;
  snprintf(name.get(), size, "%s%s", base, kMarkerSuffix);
  return InDirectory(build_directory, name.release());
}

int WriteTargetMarker(const Project *project) {
  MallocText project_dir(GetProjectDir(project));
  if (!project_dir) return 0;
  MallocText marker(GetTargetMarkerFilename(project));
  if (!marker) return 0;
  if (marker.get()[0] != '/') {
    marker.reset(CombinePaths(project_dir.get(), marker.get()));
    if (!marker) return 0;
  }
  // The name comes from the project file: test it as a name, not a pattern.
  struct stat info;
  if (lstat(marker.get(), &info) == 0) return 0;

  MallocText build_dir(GetProjectAbsBuildDir(project));
  if (build_dir) RemoveOtherMarkers(build_dir.get());

  FilePtr file(fopen(marker.get(), "w"));
  if (!file) return 0;
  bool written = !project->options->target || fputs(project->options->target, file.get()) >= 0;
  if (ferror(file.get())) written = false;
  if (fclose(file.release()) != 0) written = false;
  // A marker cut short by a full disk is no marker: it is not left behind.
  if (!written) unlink(marker.get());
  return written ? 1 : 0;
}

