#include "makefile/rules.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "makefile/build_view.h"
#include "makefile/directory_texts.h"
#include "makefile/module_checks.h"
#include "makefile/names.h"
#include "makefile/quoting.h"
#include "makefile/subprojects.h"
#include "index/index_db.h"
#include "util/files.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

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
  if (extension == nullptr) return nullptr;
  char *copy = GetTemporaryFilenameWithExtension(extension);
  if (copy != nullptr) ReportTemporary(copy, 0);
  return copy;
}

// Whether `provided` holds a submodule of `module`: a name "<module>:...".
bool ProvidesSubmoduleOf(const std::vector<std::string> &provided, const std::string &module) {
  for (const std::string &name : provided)
    if (name.size() > module.size() && name.compare(0, module.size(), module) == 0 &&
        name[module.size()] == ':')
      return true;
  return false;
}

// The submodule file of module `name` (M/<name>.smod) when a submodule of
// the project reads it (`parents`); null otherwise.
char *GetParentSubmoduleFilename(const std::string &name, const char *module_directory,
                                 const std::set<std::string> &parents) {
  if (parents.count(name) == 0) return nullptr;
  MallocText module_file(GetModuleFilename(name.c_str(), module_directory));
  MallocText stem(module_file != nullptr ? GetNameWithoutExtension(module_file.get()) : nullptr);
  if (stem == nullptr) return nullptr;
  std::string smod = std::string(stem.get()) + "smod";
  return strdup(smod.c_str());
}

// The parents, as GetParentSubmoduleFilename reads them, among the enabled
// sources of the view: a source that provides "p:s" and needs "p" from
// another source (a SUBMODULE (p) s statement) reads p.smod.
std::set<std::string> FindSubmoduleParents(const BuildView &view) {
  std::set<std::string> parents;
  for (const ViewFile &file : view.files) {
    bool submodule = false;
    for (const std::string &name : file.provided) submodule = submodule || name.find(':') != std::string::npos;
    if (!submodule) continue;
    for (const std::string &name : file.required_from_others)
      if (name.find(':') == std::string::npos && ProvidesSubmoduleOf(file.provided, name))
        parents.insert(name);
  }
  return parents;
}

void WriteMorvelRule(const BuildView &view, FILE *stream) {
  const char *module_directory = view.module_directory;
  fputs("MORVEL_MODFLAG=", stream);
  CreateDirectorySwitch("J", module_directory,
                        view.has_project_directory ? view.project_directory.c_str() : nullptr, 0,
                        stream);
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

void WriteFortranRule(const BuildView &view, const ViewFile &file, int32_t progress,
                      const std::set<std::string> &parents, FILE *stream) {
  const char *module_directory = view.module_directory;
  if (!file.has_object || !file.has_relative) return;
  const RuleName object(file.object.c_str()), relative(file.relative.c_str());
  if (!object.ok() || !relative.ok()) return;

  // Object rule: the source, the module files it uses, the files it includes.
  fprintf(stream, "\"%s\": \"%s\"", object.rule.get(), relative.rule.get());
  for (const std::string &name : file.uses) {
    if (name != MORVEL_MODULE_NAME) continue;
    MallocText morvel(GetModuleFilename(MORVEL_MODULE_NAME, module_directory));
    WriteRuleName(" \"%s\"", morvel.get(), stream);
  }
  for (const std::string &name : file.required) {
    MallocText module_file(GetModuleFilename(name.c_str(), module_directory));
    WriteRuleName(" \"%s\"", module_file.get(), stream);
    // A submodule of the module is compiled from its .smod file.
    if (ProvidesSubmoduleOf(file.provided, name)) {
      MallocText smod_file(GetParentSubmoduleFilename(name, module_directory, parents));
      WriteRuleName(" \"%s\"", smod_file.get(), stream);
    }
  }
  NoteSourceModules(file.relative.c_str(), file.provided, file.required);
  for (const std::string &name : file.includes) WriteRuleName(" \"%s\"", name.c_str(), stream);
  WriteSubprojectModulePrerequisites(view.project_filename, file.uses, stream);

  WriteCommandStart(progress, relative.progress.get(), stream);
  MallocText copy_file(GetCompilableCopyName(file.stored.c_str()));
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
  for (const std::string &name : file.provided) {
    MallocText module_file(GetModuleFilename(name.c_str(), module_directory));
    if (WriteRuleName("\"%s\" ", module_file.get(), stream)) {
      any_module = true;
      NoteNamedModuleFile(module_file.get());
    }
    // The module's .smod file is made with it when its submodules need it.
    MallocText smod_file(GetParentSubmoduleFilename(name, module_directory, parents));
    if (smod_file != nullptr && WriteRuleName("\"%s\" ", smod_file.get(), stream))
      NoteNamedModuleFile(smod_file.get());
  }
  if (any_module) {
    fprintf(stream, ": \"%s\" .EXISTSONLY", object.rule.get());
    WriteCommandStart(progress, relative.progress.get(), stream);
    WriteCompileCommand("FC", object.command.get(), "FFLAGS", relative.command.get(), stream);
  }
  fputc('\n', stream);
}

void WriteCRule(const ViewFile &file, int32_t simple_progress, FILE *stream) {
  if (!file.has_object || !file.has_relative) return;
  const RuleName object(file.object.c_str()), relative(file.relative.c_str());
  if (!object.ok() || !relative.ok()) return;
  fprintf(stream, "\n\"%s\": \"%s\"", object.rule.get(), relative.rule.get());
  WriteCommandStart(simple_progress, relative.progress.get(), stream);
  WriteCompileCommand("CC", object.command.get(), "CFLAGS", relative.command.get(), stream);
  fputc('\n', stream);
}

int WriteSubprojectRule(const ViewFile &file, FILE *stream) {
  if (!file.has_name) return -1;
  const ViewSubproject &sub = file.subproject;
  if (!sub.has_makefile) return -1;
  const char *subproject = file.stored.c_str();
  const RuleName makefile_quoted(sub.makefile.c_str()), project_name(subproject);
  if (!makefile_quoted.ok() || !project_name.ok()) return -1;

  fprintf(stream, "\"%s\": \"%s\"", makefile_quoted.rule.get(), project_name.rule.get());
  // "$<" hands the shell the name as the make tool stored it; a name the
  // shell would read differently is written out in its command form.
  const bool plain = strcmp(project_name.command.get(), subproject) == 0;
  fprintf(stream, "\n\t$(%s) makefile \"%s\"\n", "PRJTK",
          plain ? "$<" : project_name.command.get());

  if (!sub.has_target) return -1;
  MallocText target(Quoted(sub.target.c_str(), NAME_IN_RULE));
  if (target == nullptr) return -1;
  fprintf(stream, "\"%s\": \"%s\" .ALWAYS\n", target.get(), makefile_quoted.rule.get());
  fprintf(stream, "\t$(%s) build \"%s\"\n", "PRJTK", project_name.command.get());
  return 1;
}

int WriteFileRule(const BuildView &view, const ViewFile &file, int32_t simple_progress,
                  const std::set<std::string> &parents, FILE *stream) {
  if (!file.enabled || !file.has_name) return 0;
  switch (file.role) {
    case ROLE_DIRECTLY_COMPILED_FORTRAN:
      WriteFortranRule(view, file, simple_progress, parents, stream);
      return 1;
    case ROLE_C_FILE:
      WriteCRule(file, simple_progress, stream);
      return 1;
    case ROLE_RESOURCE_FILE:
      return 1;
    case ROLE_PROJECT_FILE:
      WriteSubprojectRule(file, stream);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int WriteRules(const BuildView &view, int32_t simple_progress, FILE *stream) {
  if (stream == nullptr) return 0;
  if (view.uses_morvel) WriteMorvelRule(view, stream);
  const std::set<std::string> parents = FindSubmoduleParents(view);
  int accepted = 0;
  for (const ViewFile &file : view.files)
    accepted += WriteFileRule(view, file, simple_progress, parents, stream);
  return accepted;
}
