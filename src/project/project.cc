#include "project/project.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "index/index_files.h"
#include "index/index_projects.h"
#include "makefile/directory_texts.h"
#include "project/json.h"
#include "project/project_options.h"
#include "settings/settings.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/paths.h"

namespace {

struct FreeDeleter {
  void operator()(void *block) const { free(block); }
};
using MallocText = std::unique_ptr<char, FreeDeleter>;

struct JsonTreeDeleter {
  void operator()(json_value *root) const { json_free_value(&root); }
};
using JsonTree = std::unique_ptr<json_value, JsonTreeDeleter>;

// Replaces an owned string field; the old value is released.
void ReplaceText(char **field, char *value) {
  free(*field);
  *field = value;
}

// Copy of `path`'s base name with everything from its last '.' removed.
char *GetStem(const char *path) {
  char *stem = GetBaseNameCopy(path);
  if (stem == nullptr) return nullptr;
  char *dot = strrchr(stem, '.');
  if (dot != nullptr) *dot = '\0';
  return stem;
}

// Pops the first node of `*list`; null when the list is empty.
TextNode *PopFront(TextList *list) {
  TextNode *node = *list;
  if (node != nullptr) {
    *list = node->next;
    node->next = nullptr;
  }
  return node;
}

// Appends a detached node at `*tail` of the list headed by `*head`.
void PushBack(TextList *head, TextNode **tail, TextNode *node) {
  if (*tail == nullptr)
    *head = node;
  else
    (*tail)->next = node;
  *tail = node;
}

}  // namespace

ProjectOptions *InitializeProjectOptions(const char *seed) {
  ProjectOptions *options = static_cast<ProjectOptions *>(calloc(1, sizeof(ProjectOptions)));
  if (options == nullptr) return nullptr;
  options->file_options = static_cast<FileOptions *>(calloc(1, sizeof(FileOptions)));
  options->compiler_flags = static_cast<CompilerFlagOptions *>(calloc(1, sizeof(CompilerFlagOptions)));
  options->linker_options = static_cast<LinkerOptions *>(calloc(1, sizeof(LinkerOptions)));
  options->build_options = static_cast<BuildOptions *>(calloc(1, sizeof(BuildOptions)));
  options->launch_options = static_cast<LaunchOptions *>(calloc(1, sizeof(LaunchOptions)));
  options->code_generation =
      static_cast<CodeGenerationOptions *>(calloc(1, sizeof(CodeGenerationOptions)));
  options->fortran_options = static_cast<FortranOptions *>(calloc(1, sizeof(FortranOptions)));
  if (options->file_options == nullptr || options->compiler_flags == nullptr ||
      options->linker_options == nullptr || options->build_options == nullptr ||
      options->launch_options == nullptr || options->code_generation == nullptr ||
      options->fortran_options == nullptr) {
    FreeProjectOptions(options);
    return nullptr;
  }

  options->target = strdup(seed != nullptr ? seed : "target");
  options->icon = nullptr;
  options->type = 0;
  options->windows_gui = 0;
  options->architecture = 0;

  FileOptions *files = options->file_options;
  files->build_directory = strdup("build");
  files->module_directory = strdup("modules");
  files->library_directories = AddBuildDirectory(nullptr, "Default Library Directory");
  files->include_directories = AddBuildDirectory(nullptr, "Default Include Directory");

  CompilerFlagOptions *flags = options->compiler_flags;
  flags->fortran_flags = strdup("");
  flags->c_flags = strdup("");
  flags->link_flags = strdup("");

  LinkerOptions *linker = options->linker_options;
  linker->static_linking_mode = 0;
  linker->build_import_library = 1;
  linker->link_lapack = 0;
  linker->link_mpi_library = 0;

  BuildOptions *build = options->build_options;
  build->makefile = strdup("Makefile");
  build->auto_makefile = 1;
  build->build_dependencies = 1;
  build->auto_management = 1;

  LaunchOptions *launch = options->launch_options;
  launch->executable = nullptr;
  launch->command_line_arguments = strdup("");
  launch->working_directory = strdup("");
  launch->keep_console = 1;
  launch->build_before_launch = 1;
  launch->launch_using_mpi = 0;

  CodeGenerationOptions *codegen = options->code_generation;
  codegen->processor = strdup("generic");
  codegen->cpu_specific = 0;
  codegen->optimization_mode = 0;
  codegen->aggressive_loops = 0;
  codegen->link_time_optimization = 0;
  codegen->debugging = 1;
  codegen->profiling = 0;
  codegen->memory_model = "Default (small)";

  // FortranOptions: calloc already made every field zero or null.

  if (options->target == nullptr || files->build_directory == nullptr ||
      files->module_directory == nullptr || files->library_directories == nullptr ||
      files->include_directories == nullptr || flags->fortran_flags == nullptr ||
      flags->c_flags == nullptr || flags->link_flags == nullptr || build->makefile == nullptr ||
      launch->command_line_arguments == nullptr || launch->working_directory == nullptr ||
      codegen->processor == nullptr) {
    FreeProjectOptions(options);
    return nullptr;
  }
  return options;
}

void FreeProjectOptions(ProjectOptions *options) {
  if (options == nullptr) return;
  free(options->target);
  free(options->icon);
  if (FileOptions *files = options->file_options) {
    free(files->build_directory);
    free(files->module_directory);
    ClearSimpleHeapNodes(files->library_directories);
    ClearSimpleHeapNodes(files->include_directories);
    free(files);
  }
  if (CompilerFlagOptions *flags = options->compiler_flags) {
    free(flags->fortran_flags);
    free(flags->c_flags);
    free(flags->link_flags);
    free(flags);
  }
  free(options->linker_options);
  if (BuildOptions *build = options->build_options) {
    free(build->makefile);
    free(build);
  }
  if (LaunchOptions *launch = options->launch_options) {
    free(launch->executable);
    free(launch->command_line_arguments);
    free(launch->working_directory);
    free(launch);
  }
  if (CodeGenerationOptions *codegen = options->code_generation) {
    free(codegen->processor);  // memory_model is a borrowed constant
    free(codegen);
  }
  if (FortranOptions *fortran = options->fortran_options) {
    free(fortran->enforce_standard);
    free(fortran);
  }
  free(options);
}

Project *NewProject() {
  Project *project = static_cast<Project *>(calloc(1, sizeof(Project)));
  if (project == nullptr) return nullptr;
  project->name = strdup("target");
  project->filename = nullptr;
  project->options = InitializeProjectOptions("target");
  if (project->name == nullptr || project->options == nullptr) {
    free(project->name);
    FreeProjectOptions(project->options);
    free(project);
    return nullptr;
  }
  ApplyDefaultOptions(project->options);
  SetProjectFilename(project, nullptr);
  project->modified = 0;
  project->project_id = IndexingInsertProject("target", nullptr);

  MallocText temporary(CreateTemporaryDirectory());
  MallocText syntax_dir(GenerateGCCSafeDirectory(temporary.get(), 0));
  IndexingSetProjectSyntaxDirectory(project->project_id, syntax_dir.get());

  SetProjectName(project);
  return project;
}

void ApplyDefaultOptions(ProjectOptions *options) {
  if (options == nullptr) return;
  MallocText text(GetDefaultOptionsSettings());
  if (text == nullptr || text.get()[0] == '\0') return;
  json_value *root = nullptr;
  if (json_parse_document(&root, text.get()) != JSON_PARSE_SUCCESS) return;
  JsonTree tree(root);
  LoadProjectOptions(tree.get(), options);
}

void SetProjectName(Project *project) {
  if (project == nullptr) return;
  free(project->name);
  project->name = nullptr;

  MallocText stem;
  if (project->filename != nullptr) {
    stem.reset(GetNameWithoutExtension(GetBaseName(project->filename)));
    if (stem != nullptr) {
      char *dot = strrchr(stem.get(), '.');
      if (dot != nullptr) *dot = '\0';
    }
  }
  const char *shown = stem != nullptr ? stem.get() : "Untitled";
  const char *target = project->options != nullptr ? project->options->target : nullptr;

  char *name = nullptr;
  if (target != nullptr) {
    if (asprintf(&name, "%s (%s)", shown, target) < 0) name = nullptr;
  } else {
    name = strdup(shown);
  }
  project->name = name;
  IndexingSetProjectName(project->project_id, name != nullptr ? name : "Untitled");
}

void SetProjectFilename(Project *project, const char *path) {
  if (project == nullptr) return;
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
  if (build->auto_management != 1) return;
  char *name = GetAutoManagedMakefileName(project);
  if (name != nullptr) ReplaceText(&build->makefile, name);
}

char *GetAutoManagedMakefileName(const Project *project) {
  char *name = nullptr;
  if (project != nullptr && project->filename != nullptr) {
    MallocText stem(GetStem(project->filename));
    if (stem != nullptr) {
      if (asprintf(&name, "Makefile.%s", stem.get()) < 0) name = nullptr;
      return name;
    }
  }
  // No project file yet: a placeholder name, replaced once the file is known.
  name = static_cast<char *>(malloc(14));
  if (name == nullptr) return nullptr;
  memcpy(name, "Makefile.", 9);
  for (int i = 0; i < 4; i++) name[9 + i] = static_cast<char>('A' + rand() % 26);
  name[13] = '\0';
  return name;
}

void EnsureProjectOptionsTargetName(ProjectOptions *options) {
  if (options == nullptr) return;
  if (options->target == nullptr || options->target[0] == '\0') {
    char *fallback = strdup("target");
    if (fallback == nullptr) return;
    ReplaceText(&options->target, fallback);
  }
  if (options->type != 1) return;

  char *target = options->target;
  const char *extension = GetExtension(target);
  if (strcasecmp(extension, "so") == 0) return;

  size_t keep = strlen(target);
  // Only a real extension (one that follows a dot) is replaced; a target such
  // as "dir/exe" or "exe" has no dot to cut at and gets ".so" appended.
  bool dotted = extension > target && extension[-1] == '.';
  if (dotted && (strcasecmp(extension, "dll") == 0 || strcmp(extension, "dylib") == 0 ||
                 strcmp(extension, "exe") == 0))
    keep = static_cast<size_t>(extension - 1 - target);

  char *renamed = static_cast<char *>(malloc(keep + 4));
  if (renamed == nullptr) return;
  memcpy(renamed, target, keep);
  memcpy(renamed + keep, ".so", 4);
  ReplaceText(&options->target, renamed);
}

TextList AddBuildDirectory(TextList list, const char *directory) {
  if (directory == nullptr || TextListContains(list, directory)) return list;
  size_t size = strlen(directory) + 1;
  char *copy = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, size));
  if (copy == nullptr) return list;
  memcpy(copy, directory, size);
  TextList head = AddNode(list, copy);
  if (!TextListContains(head, directory)) HeapFree(0, 0, copy);  // node not allocated
  return head;
}

void RemoveAllBuildDirectories(ProjectOptions *options, TextList list) {
  if (options == nullptr || options->file_options == nullptr) return;
  FileOptions *files = options->file_options;
  if (list == files->library_directories) {
    ClearSimpleHeapNodes(files->library_directories);
    files->library_directories = nullptr;
  } else if (list == files->include_directories) {
    ClearSimpleHeapNodes(files->include_directories);
    files->include_directories = nullptr;
  }
}

char *MergeOneProjectFlagSet(const char *first, const char *second) {
  TextList a = StringToHeapList(first, " ");
  TextList b = StringToHeapList(second, " ");
  TextList result = nullptr;
  TextNode *tail = nullptr;

  while (a != nullptr) {
    TextNode *word = PopFront(&a);
    if (b != nullptr && TextListContains(b, word->text)) {
      // Emit the second text's words up to and including this shared word.
      while (b != nullptr) {
        TextNode *moved = PopFront(&b);
        PushBack(&result, &tail, moved);
        if (strcmp(moved->text, word->text) == 0) break;
      }
      ClearSimpleHeapNodes(word);
    } else {
      PushBack(&result, &tail, word);
    }
  }
  result = AppendList(result, b);

  char *joined = ListToString(result, " ");
  ClearSimpleHeapNodes(result);
  return joined;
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
  const char *build = project->options->file_options->build_directory;
  if (build == nullptr) return nullptr;
  if (build[0] == '/') return strdup(build);
  MallocText dir(GetPathFromFilename(project->filename));
  if (dir == nullptr) return nullptr;
  return CombinePaths(dir.get(), build);
}

char *GetAbsoluteFileNameUsingProject(const char *path, const Project *project) {
  if (path == nullptr || project == nullptr || project->filename == nullptr) return nullptr;
  char *result = nullptr;
  if (path[0] == '/') {
    result = strdup(path);
  } else {
    MallocText dir(GetPathFromFilename(project->filename));
    if (dir == nullptr) return nullptr;
    result = CombinePaths(dir.get(), path);
  }
  BackSlashToSlash(result);
  return result;
}

int32_t NewFolder(int32_t parent, const char *name) {
  return IndexingInsertSubFolder(name != nullptr ? name : "Folder", parent);
}

int32_t NewFile(int32_t folder, const char *path) {
  if (path == nullptr) return -1;
  int32_t project = IndexingGetProjectFromFolder(folder);
  int32_t file = IndexingGetFileId(path);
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
  return IndexingIsFileInProject(project->project_id, file) == 1 ? 1 : 0;
}

int IsFileProbablyInProject(const char *path, const Project *project) {
  if (path == nullptr) return 0;
  int32_t project_id = project != nullptr ? project->project_id : -1;
  return IndexingFindProjectFileByBaseName(GetBaseName(path), project_id) >= 0 ? 1 : 0;
}

int IsFileInProject(const char *path, const Project *project) {
  if (path == nullptr || project == nullptr) return 0;
  return IndexingRecursiveFindFileByName(path, GetRoot(project)) >= 0 ? 1 : 0;
}
