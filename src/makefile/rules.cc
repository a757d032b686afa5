#include "makefile/rules.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "depends/fortran_depends.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "makefile/build_roles.h"
#include "makefile/directory_texts.h"
#include "makefile/module_checks.h"
#include "makefile/names.h"
#include "makefile/quoting.h"
#include "makefile/subprojects.h"
#include "project/project.h"
#include "project/project_directory.h"
#include "project/project_io.h"
#include "settings/compiler_options.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

struct OptionsDeleter {
  void operator()(ProjectOptions *options) const { FreeProjectOptions(options); }
};

// `name` as it is written at a place of the kind `use` (makefile/quoting.h).
MallocText Quoted(const char *name, MakefileNameUse use) {
  return MallocText(QuoteMakefileName(name, use));
}

// A name in the three forms the rules write it in; all null when it cannot
// be made.
struct RuleName {
  MallocText rule, command, progress;

  explicit RuleName(const char *name)
      : rule(Quoted(name, NAME_IN_RULE)),
        command(Quoted(name, NAME_IN_COMMAND)),
        progress(Quoted(name, NAME_IN_PROGRESS)) {}
  bool ok() const { return rule != nullptr && command != nullptr && progress != nullptr; }
};

// Writes `format` with `name` in its rule form; false, writing nothing, when
// there is no name.
bool WriteRuleName(const char *format, const char *name, FILE *stream) {
  MallocText quoted(Quoted(name, NAME_IN_RULE));
  if (quoted == nullptr) return false;
  fprintf(stream, format, quoted.get());
  return true;
}

// The start of a step's commands: an echo and a silent command, or just the
// command.
void WriteCommandStart(int32_t simple_progress, const char *relative, FILE *stream) {
  if (simple_progress == 1) {
    fprintf(stream, "\n\t@echo Compiling %s\n\t@", relative);
  } else {
    fputs("\n\t", stream);
  }
}

void WriteCompileCommand(const char *compiler, const char *object, const char *flags,
                         const char *source, FILE *stream) {
  fprintf(stream, "$(%s) -c -o \"%s\" $(%s) \"%s\"\n", compiler, object, flags, source);
}

// A temporary name with a standard Fortran extension for sources whose
// extension the compiler does not accept; null for every other source.
char *GetCompilableCopyName(const char *name) {
  const char *extension = GetCompilableCopyExtension(name);
  return extension != nullptr ? GetTemporaryFilenameWithExtension(extension) : nullptr;
}

// The sub-project's target: kept when absolute, otherwise joined to the
// sub-project's directory and resolved when it exists.
char *GetSubprojectTarget(const char *directory, const char *target) {
  if (target == nullptr) return nullptr;
  if (target[0] == '/') return strdup(target);
  MallocText joined(CombinePaths(directory, target));
  if (joined == nullptr) return nullptr;
  return RealPathOrCopy(joined.get());
}

// Modules whose submodules are compiled from their .smod file: a source of
// the project that provides "p:s" and requires "p" itself (a SUBMODULE (p) s
// statement) reads p.smod, which the compiler writes beside p.mod for a
// module with separate module procedures. Empty outside GenerateDependencies.
std::set<std::string> submodule_parents;

// Whether `file` provides a submodule of `module`: a name "<module>:...".
bool ProvidesSubmoduleOf(TextList provided, const char *module) {
  const size_t length = strlen(module);
  for (TextNode *node = provided; node != nullptr; node = node->next) {
    if (node->text != nullptr && strncmp(node->text, module, length) == 0 &&
        node->text[length] == ':')
      return true;
  }
  return false;
}

// The parents, as above, among the enabled sources of `project`.
std::set<std::string> FindSubmoduleParents(Project *project) {
  std::set<std::string> parents;
  int count = 0;
  MallocIds ids(IndexingGetProjectFiles(project->project_id, &count));
  if (ids == nullptr) return parents;
  for (int i = 0; i < count; i++) {
    TextList provided = FortranGetFileModules(ids.get()[i], project);
    bool submodule = false;
    for (TextNode *node = provided; node != nullptr && !submodule; node = node->next)
      submodule = node->text != nullptr && strchr(node->text, ':') != nullptr;
    if (submodule) {
      TextList required = HIndexingGetRequiredProjectModules(ids.get()[i], project->project_id);
      for (TextNode *node = required; node != nullptr; node = node->next) {
        if (node->text != nullptr && strchr(node->text, ':') == nullptr &&
            ProvidesSubmoduleOf(provided, node->text))
          parents.insert(node->text);
      }
      ClearSimpleHeapNodes(required);
    }
    ClearSimpleHeapNodes(provided);
  }
  return parents;
}

// The submodule file of module `name` (M/<name>.smod) when a submodule of
// the project reads it; null otherwise.
char *GetParentSubmoduleFilename(const char *name, const char *module_directory) {
  if (submodule_parents.count(name) == 0) return nullptr;
  MallocText module_file(GetModuleFilename(name, module_directory));
  MallocText stem(module_file != nullptr ? GetNameWithoutExtension(module_file.get()) : nullptr);
  if (stem == nullptr) return nullptr;
  std::string smod = std::string(stem.get()) + "smod";
  return strdup(smod.c_str());
}

}  // namespace

void GenerateMorvelDependency(Project *project, FILE *stream) {
  MallocText project_directory(GetAbsoluteProjectDir(project));
  const char *module_directory = ProjectModuleDirectory(project);
  fputs("MORVEL_MODFLAG=", stream);
  CreateDirectorySwitch("J", module_directory, project_directory.get(), 0, stream);
  MallocText module_file(GetModuleFilename(MORVEL_MODULE_NAME, module_directory));
  MallocText module_rule(Quoted(module_file != nullptr ? module_file.get() : "", NAME_IN_RULE));
  MallocText support(GetApplicationSupportDirectory());
  const char *support_directory = support != nullptr ? support.get() : "";
  MallocText support_rule(Quoted(support_directory, NAME_IN_RULE));
  MallocText support_command(Quoted(support_directory, NAME_IN_COMMAND));
  if (module_rule == nullptr || support_rule == nullptr || support_command == nullptr) return;
  fprintf(stream, "\n\"%s\": \"%s/morvel/morvel.f90\"", module_rule.get(), support_rule.get());
  fprintf(stream, "\n\t$(%s) -fsyntax-only $(MORVEL_MODFLAG) \"%s/morvel/morvel.f90\"\n\n", "FC",
          support_command.get());
}

void GenerateFortranFileDependency(int32_t file_id, Project *project,
                                   CompilerOptions *compiler_options, FILE *stream) {
  if (project == nullptr || project->options == nullptr || compiler_options == nullptr) return;
  const char *module_directory = ProjectModuleDirectory(project);
  MallocText stored_name(IndexingGetFileName(file_id));
  MallocText object_file(GetObjectFilename(stored_name.get(), ProjectBuildDirectory(project)));
  MallocText relative_file(IndexingGetRelativeFileName(file_id));
  if (object_file == nullptr || relative_file == nullptr) return;
  const RuleName object(object_file.get()), relative(relative_file.get());
  if (!object.ok() || !relative.ok()) return;
  const int32_t progress = compiler_options->simple_progress;

  // Object rule: the source, the module files it uses, the files it includes.
  fprintf(stream, "\"%s\": \"%s\"", object.rule.get(), relative.rule.get());
  if (FortranFileUsesModule(file_id, MORVEL_MODULE_NAME)) {
    MallocText morvel(GetModuleFilename(MORVEL_MODULE_NAME, module_directory));
    WriteRuleName(" \"%s\"", morvel.get(), stream);
  }
  TextList provided = FortranGetFileModules(file_id, project);
  TextList required = DependsGetFileModuleDependencies(file_id, project->project_id);
  for (TextNode *node = required; node != nullptr; node = node->next) {
    if (node->text == nullptr || node->text[0] == '\0') continue;
    MallocText module_file(GetModuleFilename(node->text, module_directory));
    WriteRuleName(" \"%s\"", module_file.get(), stream);
    // A submodule of the module is compiled from its .smod file.
    if (ProvidesSubmoduleOf(provided, node->text)) {
      MallocText smod_file(GetParentSubmoduleFilename(node->text, module_directory));
      WriteRuleName(" \"%s\"", smod_file.get(), stream);
    }
  }
  RecordSourceModules(relative_file.get(), provided, required);
  ClearSimpleHeapNodes(required);
  TextList includes = DependsGetFileIncludes(
      file_id, project, compiler_options->fortran_project_only_include_dependencies);
  for (TextNode *node = includes; node != nullptr; node = node->next) {
    WriteRuleName(" \"%s\"", node->text, stream);
  }
  ClearSimpleNodes(includes);
  WriteSubprojectModulePrerequisites(file_id, project, stream);

  WriteCommandStart(progress, relative.progress.get(), stream);
  MallocText copy_file(GetCompilableCopyName(stored_name.get()));
  MallocText copy(Quoted(copy_file.get(), NAME_IN_COMMAND));
  if (copy != nullptr) {
    fprintf(stream, "cp \"%s\" \"%s\"", relative.command.get(), copy.get());
    fputs(progress == 1 ? "\n\t@" : "\n\t", stream);
    WriteCompileCommand("FC", object.command.get(), "FFLAGS", copy.get(), stream);
    fprintf(stream, progress == 1 ? "\t@$(RM) \"%s\"\n" : "\t$(RM) \"%s\"\n", copy.get());
  } else {
    WriteCompileCommand("FC", object.command.get(), "FFLAGS", relative.command.get(), stream);
  }

  // Module rule: the module files exist once the object is compiled; they
  // are remade only when missing.
  bool any_module = false;
  for (TextNode *node = provided; node != nullptr; node = node->next) {
    if (node->text == nullptr || node->text[0] == '\0') continue;
    MallocText module_file(GetModuleFilename(node->text, module_directory));
    if (WriteRuleName("\"%s\" ", module_file.get(), stream)) {
      any_module = true;
      RecordNamedModuleFile(module_file.get());
    }
    // The module's .smod file is made with it when its submodules need it.
    MallocText smod_file(GetParentSubmoduleFilename(node->text, module_directory));
    if (smod_file != nullptr && WriteRuleName("\"%s\" ", smod_file.get(), stream))
      RecordNamedModuleFile(smod_file.get());
  }
  ClearSimpleHeapNodes(provided);
  if (any_module) {
    fprintf(stream, ": \"%s\" .EXISTSONLY", object.rule.get());
    WriteCommandStart(progress, relative.progress.get(), stream);
    WriteCompileCommand("FC", object.command.get(), "FFLAGS", relative.command.get(), stream);
  }
  fputc('\n', stream);
}

void GenerateCFileDependency(int32_t file_id, Project *project, int32_t simple_progress,
                             FILE *stream) {
  if (project == nullptr || project->options == nullptr) return;
  MallocText stored_name(IndexingGetFileName(file_id));
  MallocText object_file(GetObjectFilename(stored_name.get(), ProjectBuildDirectory(project)));
  MallocText relative_file(IndexingGetRelativeFileName(file_id));
  if (object_file == nullptr || relative_file == nullptr) return;
  const RuleName object(object_file.get()), relative(relative_file.get());
  if (!object.ok() || !relative.ok()) return;
  fprintf(stream, "\n\"%s\": \"%s\"", object.rule.get(), relative.rule.get());
  WriteCommandStart(simple_progress, relative.progress.get(), stream);
  WriteCompileCommand("CC", object.command.get(), "CFLAGS", relative.command.get(), stream);
  fputc('\n', stream);
}

int GenerateProjectFileDependency(int32_t file_id, FILE *stream) {
  MallocText subproject(IndexingGetFileName(file_id));
  if (subproject == nullptr) return -1;
  std::unique_ptr<ProjectOptions, OptionsDeleter> options(
      LoadProjectOptionsOnlyFromFile(subproject.get()));
  if (options == nullptr || options->build_options == nullptr) return -1;

  // The sub-project's makefile is the one its own makefile command writes:
  // under automatic management it is named after the project file, not as
  // its options say.
  MallocText makefile_name;
  if (options->build_options->auto_management == 1) {
    Project record = {};
    record.filename = subproject.get();
    record.options = options.get();
    makefile_name.reset(GetAutoManagedMakefileName(&record));
  } else if (options->build_options->makefile != nullptr) {
    makefile_name.reset(strdup(options->build_options->makefile));
  }
  MallocText directory(GetPathFromFilename(subproject.get()));
  if (directory == nullptr || makefile_name == nullptr) return -1;
  MallocText makefile(JoinMakefileName(subproject.get(), makefile_name.get(), 1));
  if (makefile == nullptr) return -1;
  const RuleName makefile_quoted(makefile.get()), project_name(subproject.get());
  if (!makefile_quoted.ok() || !project_name.ok()) return -1;

  fprintf(stream, "\"%s\": \"%s\"", makefile_quoted.rule.get(), project_name.rule.get());
  // "$<" hands the shell the name as the make tool stored it; a name the
  // shell would read differently is written out in its command form.
  const bool plain = strcmp(project_name.command.get(), subproject.get()) == 0;
  fprintf(stream, "\n\t$(%s) makefile \"%s\"\n", "PRJTK",
          plain ? "$<" : project_name.command.get());

  MallocText target_file(GetSubprojectTarget(directory.get(), options->target));
  if (target_file == nullptr) return -1;
  MallocText target(Quoted(target_file.get(), NAME_IN_RULE));
  if (target == nullptr) return -1;
  fprintf(stream, "\"%s\": \"%s\" .ALWAYS\n", target.get(), makefile_quoted.rule.get());
  fprintf(stream, "\t$(%s) build \"%s\"\n", "PRJTK", project_name.command.get());
  return 1;
}

int GenerateFileDependency(int32_t file_id, Project *project, CompilerOptions *compiler_options,
                           FILE *stream) {
  if (project == nullptr || project->options == nullptr || compiler_options == nullptr) return 0;
  if (!IndexingIsFileEnabled(file_id, project->project_id)) return 0;
  MallocText name(IndexingGetFileName(file_id));
  if (name == nullptr) return 0;

  switch (GetBuildRole(name.get())) {
    case ROLE_DIRECTLY_COMPILED_FORTRAN:
      GenerateFortranFileDependency(file_id, project, compiler_options, stream);
      return 1;
    case ROLE_C_FILE:
      GenerateCFileDependency(file_id, project, compiler_options->simple_progress, stream);
      return 1;
    case ROLE_RESOURCE_FILE:
      return 1;
    case ROLE_PROJECT_FILE:
      GenerateProjectFileDependency(file_id, stream);
      return 1;
    default:
      return 0;
  }
}

int GenerateDependencies(Project *project, CompilerOptions *compiler_options, FILE *stream) {
  if (project == nullptr || project->options == nullptr || stream == nullptr) return 0;
  if (FortranProjectUsesModule(project->project_id, MORVEL_MODULE_NAME)) {
    GenerateMorvelDependency(project, stream);
  }
  int count = 0;
  MallocIds ids(IndexingGetProjectFiles(project->project_id, &count));
  if (ids == nullptr) return 0;
  submodule_parents = FindSubmoduleParents(project);
  int accepted = 0;
  for (int i = 0; i < count; i++) {
    accepted += GenerateFileDependency(ids.get()[i], project, compiler_options, stream);
  }
  submodule_parents.clear();
  return accepted;
}
