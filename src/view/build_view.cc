#include "view/build_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <strings.h>

#include <cstdio>
#include <functional>

#include "depends/fortran_depends.h"
#include "format/project_options.h"
#include "index/index_db.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "project/project.h"
#include "project/project_directory.h"
#include "project/project_io.h"
#include "settings/compile_flags.h"
#include "settings/compiler_family.h"
#include "settings/compiler_directories.h"
#include "settings/compiler_options.h"
#include "settings/external.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/text_list.h"
#include "view/directory_texts.h"
#include "view/names.h"
#include "view/quoting.h"
#include "view/subprojects.h"

namespace {

// The module name of the maker's plotting library (as rules.h names it).
constexpr char kMorvel[] = "morvel";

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

// What `write` writes to a stream, as text.
std::string Captured(const std::function<void(FILE *)> &write) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  if (stream == nullptr) return std::string();
  write(stream);
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

// Libraries of the plotting library; libstdc++ linked statically needs -ldl.
const char kMorvelLibraries[] = "-pthread -lmorvel -lX11 -lstdc++";
const char kMorvelStaticLibraries[] = "-pthread -lmorvel -lX11 -lstdc++ -ldl";
const char kLapackLibraries[] = "-lvropenblas -lpthread";

// Values of ProjectOptions.type, and the bits of the static linking mode.
enum { TARGET_SHARED_LIBRARY = 1, TARGET_STATIC_LIBRARY = 2 };
enum { STATIC_FORTRAN = 1, STATIC_GCC = 2, STATIC_LIBSTDCXX = 4, STATIC_EVERYTHING = 7 };

void WriteNonEmpty(const char *text, FILE *stream) {
  if (text != nullptr && text[0] != '\0') fputs(text, stream);
}

// Writes " <text>" with the first answer among `commands` (pkg-config
// queries) that does not report a missing package or a missing pkg-config.
// The text keeps the line end it was printed with.
void WriteFirstPkgConfigAnswer(const char *const commands[2], FILE *stream) {
  for (int i = 0; i < 2; i++) {
    HeapText answer(ExecuteAndCaptureExternal(commands[i]));
    if (answer != nullptr && strstr(answer.get(), "not found") == nullptr) {
      fprintf(stream, " %s", answer.get());
      return;
    }
  }
}

// The value of PRJ_LFLAGS: the project's link flags, the plotting library's
// libraries, LAPACK and the coarray or MPI libraries. The MPI texts keep
// their captured line end.
void WriteLinkFlags(const ProjectOptions *options, bool uses_morvel, FILE *stream) {
  const char *link_flags = options->compiler_flags != nullptr
                               ? options->compiler_flags->link_flags
                               : nullptr;
  const LinkerOptions *linker = options->linker_options;
  const int32_t static_mode = linker != nullptr ? linker->static_linking_mode : 0;

  if (uses_morvel) {
    const char *libraries =
        (static_mode & STATIC_LIBSTDCXX) != 0 ? kMorvelStaticLibraries : kMorvelLibraries;
    MallocText merged(MergeOneProjectFlagSet(link_flags, libraries));
    HeapText x11(RequestPkgConfigFlags("libs", static_mode == STATIC_EVERYTHING, "x11"));
    if (x11 != nullptr && strstr(x11.get(), "not found") == nullptr && merged != nullptr) {
      merged.reset(MergeOneProjectFlagSet(merged.get(), x11.get()));
    }
    if (merged != nullptr) {
      fputs(merged.get(), stream);
    } else {
      WriteNonEmpty(link_flags, stream);
    }
  } else {
    WriteNonEmpty(link_flags, stream);
  }

  if (linker != nullptr && linker->link_lapack == 1) fprintf(stream, " %s", kLapackLibraries);

  static const char *const kCoarrayQueries[2] = {"pkg-config caf-mpich --libs",
                                                 "pkg-config caf-openmpi --libs"};
  static const char *const kMpiQueries[2] = {"pkg-config mpich-fort --libs",
                                             "pkg-config ompi-fort --libs"};
  if (options->fortran_options != nullptr && options->fortran_options->enable_coarrays == 1) {
    WriteFirstPkgConfigAnswer(kCoarrayQueries, stream);
  } else if (linker != nullptr && linker->link_mpi_library == 1) {
    WriteFirstPkgConfigAnswer(kMpiQueries, stream);
  }
}

// The link switches that follow the output name `target` (in its command
// form), in the order the linker driver expects them.
void WriteLinkSwitches(const ProjectOptions *options, const char *target, FILE *stream) {
  const LinkerOptions *linker = options->linker_options;
  if (options->type == TARGET_SHARED_LIBRARY) {
    fputs(" -shared", stream);
    // An import library is a Windows one: a target named ".dll" gets it;
    // elsewhere it has nothing to hold, and a library that exports nothing
    // would fail to link over it.
    const size_t length = strlen(target);
    if (linker != nullptr && linker->build_import_library == 1 && length > 4 &&
        strcasecmp(target + length - 4, ".dll") == 0) {
      fprintf(stream, " -Wl,--out-implib=\"%s.a\"", target);
    }
  }
  fprintf(stream, " $(%s)", "SPECIALFLAGS");
  const int32_t mode = linker != nullptr ? linker->static_linking_mode : 0;
  if (mode == STATIC_EVERYTHING) {
    fputs(" -static", stream);
  } else {
    if ((mode & STATIC_FORTRAN) != 0) fputs(" -static-libgfortran", stream);
    if ((mode & STATIC_GCC) != 0) fputs(" -static-libgcc", stream);
    if ((mode & STATIC_LIBSTDCXX) != 0) fputs(" -static-libstdc++", stream);
  }
  const FortranOptions *fortran = options->fortran_options;
  if (fortran != nullptr && fortran->enable_openmp != 0) fputs(" -fopenmp", stream);
  if (fortran != nullptr && fortran->enable_coarrays != 0) {
    const bool mpi = linker != nullptr && linker->link_mpi_library == 1;
    fputs(mpi ? " -fcoarray=lib" : " -fcoarray=single", stream);
  }
  const CodeGenerationOptions *codegen = options->code_generation;
  if (codegen != nullptr && codegen->profiling != 0) fputs(" -pg", stream);
  if (codegen != nullptr && codegen->link_time_optimization != 0) fputs(" -flto", stream);
}

// Writes a comment line's text: a control character would end the comment
// and start a makefile line of its own, so it is written as '?'.
void WriteCommentText(const char *text, FILE *stream) {
  for (const char *c = text; *c != '\0'; c++) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    fputc(byte < 0x20 || byte == 0x7f ? '?' : byte, stream);
  }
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

// "Debug Paths Relative": a debugging build's compiles write the project
// directory as "." in their debugging information, when the Fortran
// compiler's family can (debug_map_flags) and the directory is one plain
// word with no '=' (the map's separator); otherwise the objects name the
// directory as without the setting. The C compiles share OPTFLAGS.
void AppendDebugMap(const ProjectOptions *options, const CompilerOptions *compiler_options,
                    const CompilerFamily *family, BuildView *view) {
  if (compiler_options->debug_paths_relative == 0 || family->debug_map_flags == nullptr) return;
  if (options->code_generation == nullptr || options->code_generation->debugging == 0) return;
  if (!view->has_project_directory) return;
  std::string directory = view->project_directory;
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.size() < 2 || directory[0] != '/' || directory.find('=') != std::string::npos ||
      !IsOrdinaryMakefileName(directory.c_str()))
    return;
  view->codegen_flags += family->debug_map_flags + directory + "=.";
}

// The prelude's values and the target's, from the project's options and
// the compiler options.
void ReadPrelude(Project *project, CompilerOptions *compiler_options,
                 const SubprojectModules *subprojects, BuildView *view) {
  const ProjectOptions *options = project->options;
  view->has_prelude = true;
  const struct {
    const char *name;
    const char *command;
  } tools[] = {
      {"FC", compiler_options->fortran_location},
      {"CC", compiler_options->c_location},
      {"AR", compiler_options->ar_location},
      {"WRC", compiler_options->wrc_location},
      {"PRJTK", compiler_options->project_toolkit_location},
  };
  for (const auto &tool : tools)
    if (tool.command != nullptr) view->tools.push_back({tool.name, tool.command});

  const FileOptions *files = options->file_options;
  // The module directories of sub-projects are include directories too.
  const bool subproject_modules = subprojects != nullptr && !subprojects->used.empty();
  if (files != nullptr && (files->include_directories != nullptr || subproject_modules)) {
    ReadViewDirectories("IDIR", "I", files->include_directories, compiler_options,
                        project->filename, subprojects, &view->include_directories);
  }
  if (files != nullptr && files->library_directories != nullptr) {
    ReadViewDirectories("LDIR", "L", files->library_directories, compiler_options,
                        project->filename, subprojects, &view->library_directories);
  }

  // The flags the options make, as the Fortran compiler's family takes them.
  const CompilerFamily *family = GetCompilerFamily(compiler_options->fortran_location);
  view->fortran_family = family;
  MallocText codegen(GenerateCodegenFlags(options, family));
  if (codegen != nullptr) view->codegen_flags = codegen.get();
  AppendDebugMap(options, compiler_options, family, view);
  if (compiler_options->limit_errors > 0) {
    const std::string limit = "-fmax-errors=" + std::to_string(compiler_options->limit_errors);
    if (family->takes_error_limit)
      view->special_flags = limit + " ";
    else
      free(KeepFamilyFlags(family, (" " + limit).c_str()));  // named as left out
  }
  MallocText fortran_flags(GenerateFortranFlags(options, family));
  if (fortran_flags != nullptr) view->fortran_flags = fortran_flags.get();
  MallocText c_flags(GenerateCFlags(options));
  if (c_flags != nullptr) view->c_flags = c_flags.get();
  view->link_flags =
      Captured([&](FILE *stream) { WriteLinkFlags(options, view->uses_morvel, stream); });
  const char *module_directory = files != nullptr ? files->module_directory : nullptr;
  if (module_directory != nullptr && module_directory[0] != '\0') {
    view->module_switch = Captured([&](FILE *stream) {
      if (CreateDirectorySwitch(family->module_switch, module_directory,
                                view->has_project_directory ? view->project_directory.c_str()
                                                            : nullptr,
                                0, stream) != 1)
        fprintf(stream, "-%s%s", family->module_switch, module_directory);
    });
  }
}

// C_OPTFLAGS: the C compiles share OPTFLAGS, as the Fortran compiler's
// family took them, but of those only what the C compiler's family takes.
// The C compiler is asked only for a project with an enabled C source.
void ReadCCodegenFlags(const CompilerOptions *compiler_options, BuildView *view) {
  bool compiles_c = false;
  for (const ViewFile &file : view->files)
    if (file.enabled && file.role == ROLE_C_FILE) compiles_c = true;
  if (!compiles_c) return;
  const CompilerFamily *family = GetCCompilerFamily(compiler_options->c_location);
  view->c_family = family;
  if (family == GnuCFamily()) return;
  MallocText kept(KeepFamilyFlags(family, view->codegen_flags.c_str()));
  if (kept == nullptr || view->codegen_flags == kept.get()) return;
  view->has_c_codegen_flags = true;
  view->c_codegen_flags = kept.get();
}

// The target's values and the clean rule's extras (the target marker's
// name only when it is used: the name is asked of the file system).
void ReadTarget(Project *project, BuildView *view) {
  const ProjectOptions *options = project->options;
  view->target = options->target != nullptr ? options->target : "";
  view->static_library = options->type == TARGET_STATIC_LIBRARY;
  MallocText target_command(QuoteMakefileName(view->target.c_str(), NAME_IN_COMMAND));
  if (target_command != nullptr)
    view->link_switches =
        Captured([&](FILE *stream) { WriteLinkSwitches(options, target_command.get(), stream); });
  // The link is the Fortran compiler's too: only the switches it takes.
  const CompilerFamily *family = GetCompilerFamily(opts ? opts->fortran_location : nullptr);
  if (family != GnuFamily()) {
    MallocText kept(KeepFamilyFlags(family, view->link_switches.c_str()));
    if (kept != nullptr) view->link_switches = kept.get();
  }
  if (view->use_target_markers != 0) {
    MallocText marker(GetTargetMarkerFilename(project));
    view->has_marker = marker != nullptr;
    if (marker != nullptr) view->marker = marker.get();
  }
  if (options->icon != nullptr || options->windows_gui == 1) {
    MallocText resource(GetBuiltFilenameUsingFilename("vr_default_resource.res",
                                                      view->build_directory, "res"));
    view->has_default_resource = resource != nullptr;
    if (resource != nullptr) view->default_resource = resource.get();
  }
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

void ReadViewDirectories(const char *variable, const char *letter, TextList directories,
                         CompilerOptions *compiler_options, const char *project_filename,
                         const SubprojectModules *subprojects, ViewDirectories *read) {
  *read = ViewDirectories();
  MallocText base_path(GetCompilerBasePath(compiler_options));
  if (base_path == nullptr) return;
  read->defined = true;
  std::string &section = read->section;
  section = std::string(variable) + "=";
  // Relative entries are joined to the absolute project directory in their
  // stable canonical form: an entry that does not exist yet (a sub-project's
  // module directory, "../lib/modules") is then written as the same text as
  // once it exists, so the compile commands do not change between the first
  // build and the next.
  MallocText project_directory(GetAbsolutePathFromFilename(project_filename));
  if (project_directory == nullptr) return;

  const bool includes = strcmp(letter, "I") == 0;
  std::vector<const char *> failed;  // entries as the project gives them
  std::vector<std::string> subproject_paths;  // sub-project module directories among them
  std::string &value = read->value;
  for (TextNode *node = directories; node != nullptr; node = node->next) {
    if (node->text == nullptr) continue;
    const int placeholder = IsDefaultDirectory(node->text);
    char buffer[VR_PATH_MAX] = "";
    if (placeholder) {
      MallocText resolved(CheckDefaultDirectory(node->text, base_path.get()));
      if (resolved != nullptr) snprintf(buffer, sizeof buffer, "%s", resolved.get());
    } else {
      snprintf(buffer, sizeof buffer, "%s", node->text);
    }
    if (buffer[0] == '\0') continue;

    MallocText path;
    if (strstr(buffer, "$(%") != nullptr) {
      MallocText expanded(ExpandWmakeEnvironmentVariables(buffer));
      path.reset(GenerateGCCSafeDirectory(expanded.get(), 1));
    } else if (buffer[0] == '/') {
      path.reset(strdup(buffer));
    } else {
      path.reset(JoinStableCanonicalPath(project_directory.get(), buffer));
    }
    // A sub-project's module directory appears when the sub-project is
    // built, before the sources that use its modules are compiled.
    const bool subproject_modules = includes && path != nullptr && subprojects != nullptr &&
                                    IsSubprojectModuleDirectory(*subprojects, path.get()) == 1;
    int written = 0;
    value += Captured([&](FILE *stream) {
      written = CreateDirectorySwitch(letter, path.get(), project_directory.get(),
                                      subproject_modules ? 0 : 1, stream);
    });
    if (written != 1 && !placeholder) failed.push_back(node->text);
    if (subproject_modules) subproject_paths.push_back(path.get());
  }
  if (includes && subprojects != nullptr) {
    for (const std::string &directory :
         OtherSubprojectModuleDirectories(*subprojects, subproject_paths))
      value += Captured([&](FILE *stream) {
        CreateDirectorySwitch("I", directory.c_str(), nullptr, 0, stream);
      });
  }
  section += value + "\n";
  section += Captured([&](FILE *stream) {
    for (const char *entry : failed) {
      fputs("# warning - directory error: ", stream);
      WriteCommentText(entry, stream);
      fputc('\n', stream);
    }
  });
  section += "\n";
}

void ReadBuildView(Project *project, CompilerOptions *compiler_options, BuildView *view,
                   const SubprojectModules *subprojects) {
  *view = BuildView();
  if (project == nullptr || project->options == nullptr) return;
  view->project_filename = project->filename;
  MallocText project_directory(GetAbsoluteProjectDir(project));
  view->has_project_directory = project_directory != nullptr;
  if (project_directory != nullptr) view->project_directory = project_directory.get();
  view->build_directory = ProjectBuildDirectory(project);
  view->module_directory = ProjectModuleDirectory(project);
  view->uses_morvel = FortranProjectUsesModule(project->project_id, kMorvel);
  if (subprojects != nullptr) {
    view->subproject_modules = subprojects->used;
    view->libraries = subprojects->libraries;
  }
  if (compiler_options != nullptr) {
    view->simple_progress = compiler_options->simple_progress;
    view->use_target_markers = compiler_options->use_target_markers;
    ReadPrelude(project, compiler_options, subprojects, view);
  }
  ReadTarget(project, view);
  if (!ReadViewFiles(project, &view->files)) return;
  if (view->has_prelude) ReadCCodegenFlags(compiler_options, view);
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
  // Copies are named once, here: the rule and its compile_commands entry
  // name the same one.
  for (ViewFile &file : view->files) {
    if (compiler_options == nullptr) break;
    if (!file.enabled || file.role != ROLE_DIRECTLY_COMPILED_FORTRAN || !file.has_object ||
        !file.has_relative)
      continue;
    MallocText copy(GetCompilableCopyName(file.stored.c_str()));
    file.has_copy = copy != nullptr;
    if (copy != nullptr) file.copy = copy.get();
  }
}

const ViewFile *FindViewFile(const BuildView &view, int32_t id) {
  for (const ViewFile &file : view.files)
    if (file.id == id) return &file;
  return nullptr;
}

std::vector<ViewFile> ReadObjectNames(const Project *project) {
  std::vector<ViewFile> files;
  if (!project || !project->options) return files;
  if (!ReadViewFiles(project, &files)) return std::vector<ViewFile>();
  AssignObjectNames(&files, ProjectBuildDirectory(project));
  return files;
}
