/*
 * Creates projects and answers name, path and membership questions about them through the index,
 * where projects, folders and files are ids. NewProject allocates the project, loads default
 * options from the settings, registers it in the index and gives it a syntax directory inside a
 * new temporary directory. The shown name and, under auto management, the makefile name both come
 * from the stem of the project file, so SetProjectFilename recomputes the makefile name and
 * SetProjectName rebuilds the shown name from the stem and the options' target.
 */
#include "project/project.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "index/index_db.h"
#include "index/index_files.h"
#include "index/index_projects.h"
#include "format/json.h"
#include "format/project_options.h"
#include "settings/compiler_directories.h"
#include "settings/settings.h"
#include "util/files.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

// Copy of `path`'s base name with everything from its last '.' removed.
char *GetStem(const char *path) {
  // For "src/app.v2.prj" the base name copy is "app.v2.prj", and cutting at the last dot leaves
  // "app.v2"; a name without a dot stays whole.
  char *stem = GetBaseNameCopy(path);
  if (stem == nullptr) return nullptr;
  char *dot = strrchr(stem, '.');
  if (dot != nullptr) *dot = '\0';
  return stem;
}

}  // namespace

Project *NewProject() {
  Project *project = static_cast<Project *>(calloc(1, sizeof(Project)));
  if (project == nullptr) return nullptr;
  // A placeholder until SetProjectName at the end rebuilds the name.
  project->name = strdup("target");
  project->filename = nullptr;
  project->options = InitializeProjectOptions("target");
  // If either allocation fails, both are released along with the project, and null is returned.
  if (project->name == nullptr || project->options == nullptr) {
    free(project->name);
    FreeProjectOptions(project->options);
    free(project);
    return nullptr;
  }
  // Defaults are applied first, so the auto_management value read by SetProjectFilename below is
  // already the settings' one.
  ApplyDefaultOptions(project->options);
  // With a null path the file name stays null and only the makefile name is recomputed, which
  // under auto management gives the random placeholder.
  SetProjectFilename(project, nullptr);
  project->modified = 0;
  project->project_id = IndexingInsertProject("target", nullptr);

  MallocText temporary(CreateTemporaryDirectory());
  if (temporary) ReportTemporary(temporary.get(), 1);
  MallocText syntax_dir(GenerateGCCSafeDirectory(temporary.get(), 0));
  IndexingSetProjectSyntaxDirectory(project->project_id, syntax_dir.get());

  SetProjectName(project);
  return project;
}

void ApplyDefaultOptions(ProjectOptions *options) {
  if (options == nullptr) return;
  MallocText text(GetDefaultOptionsSettings());
  // A missing or empty settings text, or one that fails to parse, leaves the options as
  // InitializeProjectOptions made them.
  if (text == nullptr || text.get()[0] == '\0') return;
  json_value *root = nullptr;
  if (json_parse_document_quietly(&root, text.get()) != JSON_PARSE_SUCCESS) return;
  JsonTree tree(root);
  LoadProjectOptions(tree.get(), options);
}

void SetProjectName(Project *project) {
  if (project == nullptr) return;
  free(project->name);
  project->name = nullptr;

  // For "/p/demo.prj" with target "demo.a" the name becomes "demo (demo.a)"; without a file it
  // starts from "Untitled".
  MallocText stem(project->filename != nullptr ? GetStem(project->filename) : nullptr);
  const char *shown = stem != nullptr ? stem.get() : "Untitled";
  const char *target = project->options != nullptr ? project->options->target : nullptr;

  char *name = nullptr;
  if (target != nullptr) {
    // If asprintf fails, project->name stays null while the index is given "Untitled".
    if (asprintf(&name, "%s (%s)", shown, target) < 0) name = nullptr;
  } else {
    name = strdup(shown);
  }
  project->name = name;
  IndexingSetProjectName(project->project_id, name != nullptr ? name : "Untitled");
}

void SetProjectFilename(Project *project, const char *path) {
  if (project == nullptr) return;
  // A null path, or a failed copy, keeps the current file name.
  if (path != nullptr) {
    char *copy = strdup(path);
    if (copy != nullptr) ReplaceText(&project->filename, copy);
  }
  UpdateProjectMakefileName(project);
}

void UpdateProjectMakefileName(Project *project) {
  if (project == nullptr || project->options == nullptr ||
      project->options->build_options == nullptr)
    return;
  BuildOptions *build = project->options->build_options;
  // The makefile name is replaced only when auto_management is exactly 1.
  if (build->auto_management != 1) return;
  char *name = GetAutoManagedMakefileName(project);
  if (name != nullptr) ReplaceText(&build->makefile, name);
}

char *GetAutoManagedMakefileName(const Project *project) {
  char *name = nullptr;
  if (project != nullptr && project->filename != nullptr) {
    MallocText stem(GetStem(project->filename));
    if (stem != nullptr) {
      // "/p/demo.prj" gives "Makefile.demo"; a failed asprintf returns null instead of falling
      // back to the placeholder.
      if (asprintf(&name, "Makefile.%s", stem.get()) < 0) name = nullptr;
      return name;
    }
  }
  // No project file yet: a placeholder name, replaced once the file is known.
  name = static_cast<char *>(malloc(14));
  if (name == nullptr) return nullptr;
  // Fourteen bytes: nine for "Makefile.", four random capital letters, and the terminating NUL.
  memcpy(name, "Makefile.", 9);
  for (int i = 0; i < 4; i++) name[9 + i] = static_cast<char>('A' + rand() % 26);
  name[13] = '\0';
  return name;
}

int32_t GetRoot(const Project *project) {
  if (project == nullptr) return -1;
  return IndexingGetProjectRoot(project->project_id);
}

char *GetProjectDir(const Project *project) {
  if (project == nullptr || project->filename == nullptr) return nullptr;
  return GetPathFromFilename(project->filename);
}

char *GetProjectAbsBuildDir(const Project *project) {
  if (project == nullptr || project->filename == nullptr || project->options == nullptr ||
      project->options->file_options == nullptr)
    return nullptr;
  // The build directory option is resolved against the directory of the project file.
  return CombineWithDirectoryOf(project->filename, project->options->file_options->build_directory);
}

char *GetAbsoluteFileNameUsingProject(const char *path, const Project *project) {
  if (path == nullptr || project == nullptr || project->filename == nullptr) return nullptr;
  char *result = CombineWithDirectoryOf(project->filename, path);
  BackSlashToSlash(result);
  return result;
}

int32_t NewFolder(int32_t parent, const char *name) {
  // A null name creates a folder called "Folder".
  return IndexingInsertSubFolder(name != nullptr ? name : "Folder", parent);
}

int32_t NewFile(int32_t folder, const char *path) {
  if (path == nullptr) return -1;
  int32_t project = IndexingGetProjectFromFolder(folder);
  int32_t file = IndexingGetFileId(path);
  // A path already in the index is moved into this project, under `folder` or the project's root
  // when `folder` is negative; otherwise it is inserted. Either way its reference count rises, so
  // adding the same path twice counts twice.
  if (file >= 0) {
    int32_t target_folder = folder >= 0 ? folder : IndexingGetProjectRoot(project);
    IndexingSetFileProject(file, project, target_folder);
  } else {
    file = IndexingInsertProjectFile(path, project, folder);
    if (file < 0) return -1;
  }
  IndexingIncrementFileReference(file);
  return file;
}

int IsProjectFileInProject(int32_t file, const Project *project) {
  if (project == nullptr) return 0;
  // Only an index answer of exactly 1 counts as membership.
  return IndexingIsFileInProject(project->project_id, file) == 1 ? 1 : 0;
}

int IsFileProbablyInProject(const char *path, const Project *project) {
  if (path == nullptr) return 0;
  int32_t project_id = project != nullptr ? project->project_id : -1;
  // Matches on base name alone, so a same-named file in another directory also counts; a null
  // project passes -1 as its id.
  return IndexingFindProjectFileByBaseName(GetBaseName(path), project_id) >= 0 ? 1 : 0;
}

int IsFileInProject(const char *path, const Project *project) {
  if (path == nullptr || project == nullptr) return 0;
  // Searches by full name recursively from the project's root folder.
  return IndexingRecursiveFindFileByName(path, GetRoot(project)) >= 0 ? 1 : 0;
}
