#include "view/names.h"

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

#include "view/quoting.h"
#include "project/project.h"
#include "settings/compiler_family.h"
#include "settings/compiler_options.h"
#include "index/index_files.h"
#include "util/classify.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/host_interface.h"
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
  std::vector<std::string> markers;
  HostListDirectory(
      directory,
      [](const char *name, int, void *context) {
        size_t length = strlen(name), suffix_length = sizeof kMarkerSuffix - 1;
        if (name[0] == '.' || length <= suffix_length) return;
        if (strcmp(name + length - suffix_length, kMarkerSuffix) != 0) return;
        static_cast<std::vector<std::string> *>(context)->push_back(name);
      },
      &markers);
  for (const std::string &name : markers) {
    MallocText path(JoinPathsAsText(directory, name.c_str()));
    struct stat info;
    if (!path || HostLinkStatus(path.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    unlink(path.get());  // failures only leave a stale marker
  }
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

char *GetBuiltFilenameUsingFilename(const char *file_name, const char *directory,
                                    const char *extension) {
  if (!file_name || !extension) return nullptr;
  MallocText stem(GetNameWithoutExtension(GetBaseName(file_name)));
  if (!stem) return nullptr;
  size_t length = strlen(stem.get());
  if (length > 0 && stem.get()[length - 1] == '.') stem.get()[length - 1] = '\0';
  return GetBuiltFilenameUsingStem(stem.get(), directory, extension);
}

char *GetBuiltFilenameUsingStem(const char *stem, const char *directory, const char *extension) {
  if (!stem || !extension) return nullptr;
  return InDirectory(directory, JoinWithDot(stem, extension));
}

char *GetModuleFilename(const char *module_name, const char *module_directory) {
  if (!module_name) return nullptr;
  MallocText stem(strdup(module_name));
  if (!stem) return nullptr;
  // A submodule is stored as parent:child; its file is named by the Fortran
  // compiler's family: parent@child.smod (GNU), parent-child.mod (flang).
  const CompilerFamily *family = GetCompilerFamily(opts ? opts->fortran_location : nullptr);
  const char *extension = "mod";
  for (char *c = stem.get(); *c; ++c) {
    if (*c == ':') {
      *c = family->submodule_separator;
      extension = family->submodule_extension;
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
  if (HostLinkStatus(marker.get(), &info) == 0) return 0;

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


char *GetObjectFilenameForId(int32_t file_id, const char *build_directory) {
  MallocText name(IndexingGetFileName(file_id));
  if (!IsCompiledSourceName(name.get())) return nullptr;
  return GetBuiltFilenameUsingFilename(name.get(), build_directory, "o");
}
