#include "makefile/rules.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "depends/shell_words.h"
#include "makefile/written_view.h"
#include "project/project.h"
#include "settings/compiler_family.h"
#include "util/files.h"
#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"
#include "view/build_view.h"
#include "view/directory_texts.h"
#include "view/names.h"
#include "view/quoting.h"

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

// The compile of a source: `$(<compiler>) -c -o "<object>" $(<flags>)
// "<source>"`, the source being the file itself or its copy. The rule
// writes it, and its compile_commands entry is made from it, so the two
// cannot differ.
struct CompileStep {
  bool fortran;        // FC and FFLAGS; else CC and CFLAGS
  const char *object;  // the object's name
  const char *source;  // the name of what is compiled
};

void WriteCompileCommand(const CompileStep &step, FILE *stream) {
  MallocText object(Quoted(step.object, NAME_IN_COMMAND));
  MallocText source(Quoted(step.source, NAME_IN_COMMAND));
  fprintf(stream, "$(%s) -c -o \"%s\" $(%s) \"%s\"\n", step.fortran ? "FC" : "CC",
          object.get(), step.fortran ? "FFLAGS" : "CFLAGS", source.get());
}

// `text` of the makefile as the make tool hands it to the shell: up to its
// comment, with $$ and $# made $ and #, and $(%NAME) made the environment
// variable's value. (The texts of the prelude name no other macro.)
std::string AsRun(const std::string &text) {
  std::string run;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '#' && (i == 0 || text[i - 1] != '$')) break;
    if (text[i] != '$' || i + 1 >= text.size()) {
      run.push_back(text[i]);
    } else if (text[i + 1] == '$' || text[i + 1] == '#') {
      run.push_back(text[++i]);
    } else if (text[i + 1] == '(' && i + 2 < text.size() && text[i + 2] == '%' &&
               text.find(')', i) != std::string::npos) {
      const size_t close = text.find(')', i);
      const std::string name = text.substr(i + 3, close - i - 3);
      const char *value = HostEnvironment(name.c_str());
      if (value != nullptr) run += value;
      i = close;
    } else {
      run.push_back(text[i]);
    }
  }
  return run;
}

// The words the shell runs for `step` of `view`'s makefile.
std::vector<std::string> CompileWords(const BuildView &view, const CompileStep &step) {
  const char *tool = step.fortran ? "FC" : "CC";
  std::string command;
  for (const ViewTool &defined : view.tools)
    if (strcmp(defined.name, tool) == 0) command = AsRun("\"" + defined.command + "\"");
  MallocText object(Quoted(step.object, NAME_IN_COMMAND));
  MallocText source(Quoted(step.source, NAME_IN_COMMAND));
  command += " -c -o \"" + AsRun(object.get()) + "\"";
  const std::string &codegen =
      !step.fortran && view.has_c_codegen_flags ? view.c_codegen_flags : view.codegen_flags;
  for (const std::string *flags :
       {&view.special_flags, &codegen, &view.include_directories.value,
        step.fortran ? &view.fortran_flags : &view.c_flags})
    command += " " + AsRun(*flags);
  if (step.fortran) command += " " + AsRun(view.module_switch);
  command += " \"" + AsRun(source.get()) + "\"";
  std::vector<std::string> words;
  int count = 0;
  ShellWords split(SplitShellWords(command.c_str(), &count));
  for (int i = 0; split && i < count; i++) words.push_back(split.get()[i]);
  return words;
}

// The compile step of `file` of `view` that its rule runs first; false for
// a file that gets no compile rule.
bool CompileStepOf(const ViewFile &file, CompileStep *step) {
  if (!file.enabled || !file.has_name || !file.has_object || !file.has_relative) return false;
  if (file.role == ROLE_DIRECTLY_COMPILED_FORTRAN) {
    *step = {true, file.object.c_str(), file.has_copy ? file.copy.c_str() : file.relative.c_str()};
    return true;
  }
  if (file.role == ROLE_C_FILE) {
    *step = {false, file.object.c_str(), file.relative.c_str()};
    return true;
  }
  return false;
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
  // flang writes no such file: its submodules read the module's .mod.
  if (view.fortran_family != nullptr && !view.fortran_family->writes_parent_smod) return parents;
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

// Writes, for the object rule of `file`, one prerequisite ` "<module
// file>"` for each sub-project module the file uses.
void WriteSubprojectModulePrerequisites(const BuildView &view, const ViewFile &file,
                                        FILE *stream) {
  for (const SubprojectModuleSet &sub : view.subproject_modules) {
    for (const std::string &name : sub.modules) {
      if (std::find(file.uses.begin(), file.uses.end(), name) == file.uses.end()) continue;
      MallocText module_file(GetModuleFilename(name.c_str(), sub.module_directory.c_str()));
      WriteRuleName(" \"%s\"", module_file.get(), stream);
    }
  }
}

void WriteFortranRule(const BuildView &view, const ViewFile &file,
                      const std::set<std::string> &parents, FILE *stream) {
  const int32_t progress = view.simple_progress;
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
  for (const std::string &name : file.includes) WriteRuleName(" \"%s\"", name.c_str(), stream);
  WriteSubprojectModulePrerequisites(view, file, stream);

  WriteCommandStart(progress, relative.progress.get(), stream);
  CompileStep step;
  CompileStepOf(file, &step);
  MallocText copy(file.has_copy ? Quoted(file.copy.c_str(), NAME_IN_COMMAND) : MallocText());
  if (copy != nullptr) {
    fprintf(stream, "cp \"%s\" \"%s\"", relative.command.get(), copy.get());
    fputs(progress == 1 ? "\n\t@" : "\n\t", stream);
    WriteCompileCommand(step, stream);
    fprintf(stream, progress == 1 ? "\t@$(RM) \"%s\"\n" : "\t$(RM) \"%s\"\n", copy.get());
  } else {
    WriteCompileCommand({true, file.object.c_str(), file.relative.c_str()}, stream);
  }

  // Module rule: the module files exist once the object is compiled; they
  // are remade only when missing.
  bool any_module = false;
  for (const std::string &name : file.provided) {
    MallocText module_file(GetModuleFilename(name.c_str(), module_directory));
    if (WriteRuleName("\"%s\" ", module_file.get(), stream)) any_module = true;
    // The module's .smod file is made with it when its submodules need it.
    MallocText smod_file(GetParentSubmoduleFilename(name, module_directory, parents));
    if (smod_file != nullptr) WriteRuleName("\"%s\" ", smod_file.get(), stream);
  }
  if (any_module) {
    fprintf(stream, ": \"%s\" .EXISTSONLY", object.rule.get());
    WriteCommandStart(progress, relative.progress.get(), stream);
    WriteCompileCommand({true, file.object.c_str(), file.relative.c_str()}, stream);
  }
  fputc('\n', stream);
}

void WriteCRule(const ViewFile &file, int32_t simple_progress, FILE *stream) {
  if (!file.has_object || !file.has_relative) return;
  const RuleName object(file.object.c_str()), relative(file.relative.c_str());
  if (!object.ok() || !relative.ok()) return;
  fprintf(stream, "\n\"%s\": \"%s\"", object.rule.get(), relative.rule.get());
  WriteCommandStart(simple_progress, relative.progress.get(), stream);
  WriteCompileCommand({false, file.object.c_str(), file.relative.c_str()}, stream);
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

int WriteFileRule(const BuildView &view, const ViewFile &file,
                  const std::set<std::string> &parents, FILE *stream) {
  if (!file.enabled || !file.has_name) return 0;
  switch (file.role) {
    case ROLE_DIRECTLY_COMPILED_FORTRAN:
      WriteFortranRule(view, file, parents, stream);
      return 1;
    case ROLE_C_FILE:
      WriteCRule(file, view.simple_progress, stream);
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

int WriteRules(const BuildView &view, FILE *stream) {
  if (stream == nullptr) return 0;
  if (view.uses_morvel) WriteMorvelRule(view, stream);
  const std::set<std::string> parents = FindSubmoduleParents(view);
  int accepted = 0;
  for (const ViewFile &file : view.files) accepted += WriteFileRule(view, file, parents, stream);
  return accepted;
}

void WriteSubprojectModuleRules(const BuildView &view, FILE *stream) {
  if (stream == nullptr) return;
  for (const SubprojectModuleSet &sub : view.subproject_modules) {
    MallocText target(Quoted(sub.target.c_str(), NAME_IN_RULE));
    if (!target) continue;
    for (const std::string &name : sub.modules) {
      MallocText module_file(GetModuleFilename(name.c_str(), sub.module_directory.c_str()));
      MallocText quoted(Quoted(module_file.get(), NAME_IN_RULE));
      if (quoted) fprintf(stream, "\"%s\": \"%s\" .EXISTSONLY\n", quoted.get(), target.get());
    }
  }
  if (!view.subproject_modules.empty()) fputc('\n', stream);
}

int GenerateDependencies(Project *project, CompilerOptions *compiler_options, FILE *stream) {
  if (project == nullptr || stream == nullptr) return 0;
  const BuildView *written = FindWrittenView(project);
  if (written != nullptr) return WriteRules(*written, stream);
  BuildView view;
  ReadBuildView(project, compiler_options, &view);
  return WriteRules(view, stream);
}

std::vector<CompileEntry> GetCompileEntries(const BuildView &view) {
  std::vector<CompileEntry> entries;
  std::set<std::string> seen;  // objects
  for (const ViewFile &file : view.files) {
    CompileStep step;
    if (!CompileStepOf(file, &step)) continue;
    const RuleName object(file.object.c_str()), relative(file.relative.c_str());
    if (!object.ok() || !relative.ok() || !seen.insert(object.rule.get()).second) continue;
    entries.push_back({CompileWords(view, step), relative.rule.get(), object.rule.get()});
  }
  return entries;
}

std::vector<ModuleSource> GetModuleSources(const BuildView &view) {
  std::vector<ModuleSource> sources;
  for (const ViewFile &file : view.files) {
    CompileStep step;
    if (!CompileStepOf(file, &step) || !step.fortran) continue;
    const RuleName object(file.object.c_str()), relative(file.relative.c_str());
    if (!object.ok() || !relative.ok()) continue;
    if (file.provided.empty() && file.required.empty()) continue;  // relates to no other source
    ModuleSource source;
    source.name = file.relative;
    for (const std::string &name : file.provided)
      if (!name.empty()) source.provides.push_back(name);
    for (const std::string &name : file.required)
      if (!name.empty()) source.uses.push_back(name);
    sources.push_back(std::move(source));
  }
  return sources;
}

std::vector<std::string> GetNamedModuleFiles(const BuildView &view) {
  std::vector<std::string> named;
  const std::set<std::string> parents = FindSubmoduleParents(view);
  for (const ViewFile &file : view.files) {
    CompileStep step;
    if (!CompileStepOf(file, &step) || !step.fortran) continue;
    const RuleName object(file.object.c_str()), relative(file.relative.c_str());
    if (!object.ok() || !relative.ok()) continue;
    for (const std::string &name : file.provided) {
      MallocText module_file(GetModuleFilename(name.c_str(), view.module_directory));
      MallocText module_rule(Quoted(module_file.get(), NAME_IN_RULE));
      if (module_rule != nullptr) named.push_back(module_file.get());
      MallocText smod_file(GetParentSubmoduleFilename(name, view.module_directory, parents));
      MallocText smod_rule(Quoted(smod_file.get(), NAME_IN_RULE));
      if (smod_rule != nullptr) named.push_back(smod_file.get());
    }
  }
  return named;
}
