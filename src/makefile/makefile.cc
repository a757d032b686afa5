#include "makefile/makefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "depends/fortran_depends.h"
#include "index/index_db.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "makefile/build_view.h"
#include "makefile/directory_texts.h"
#include "settings/external.h"
#include "makefile/flags.h"
#include "makefile/module_checks.h"
#include "makefile/names.h"
#include "makefile/quoting.h"
#include "makefile/rules.h"
#include "makefile/subprojects.h"
#include "makefile/target.h"
#include "project/project.h"
#include "project/project_directory.h"
#include "settings/compile_flags.h"
#include "settings/compiler_directories.h"
#include "settings/compiler_options.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/replace_file.h"

namespace {



// Libraries of the plotting library; libstdc++ linked statically needs -ldl.
const char kMorvelLibraries[] = "-pthread -lmorvel -lX11 -lstdc++";
const char kMorvelStaticLibraries[] = "-pthread -lmorvel -lX11 -lstdc++ -ldl";
const char kLapackLibraries[] = "-lvropenblas -lpthread";

// The bit of the static linking mode that links libstdc++ statically, and the
// mode that links everything statically.
enum { STATIC_LIBSTDCXX = 4, STATIC_EVERYTHING = 7 };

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

// `name` in the form `use` asks for (makefile/quoting.h).
MallocText Quoted(const char *name, MakefileNameUse use) {
  return MallocText(QuoteMakefileName(name, use));
}

// Writes a comment line's text: a control character would end the comment
// and start a makefile line of its own, so it is written as '?'.
void WriteCommentText(const char *text, FILE *stream) {
  for (const char *c = text; *c != '\0'; c++) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    fputc(byte < 0x20 || byte == 0x7f ? '?' : byte, stream);
  }
}

void WriteNonEmpty(const char *text, FILE *stream) {
  if (text != nullptr && text[0] != '\0') fputs(text, stream);
}

// The start of one step of the clean rule: an echo that names what is
// deleted and a silent command, or just the command.
void WriteDeleteStart(bool progress, const char *what, const char *more, FILE *stream) {
  if (progress) {
    fprintf(stream, "\t@echo Deleting %s%s\n\t@", what, more);
  } else {
    fputc('\t', stream);
  }
}

// Writes one variable of the prelude: "NAME=", what `value` writes, and the
// empty line that ends it.
template <typename Value>
void WriteVariable(const char *name, FILE *stream, Value value) {
  fprintf(stream, "%s=", name);
  value();
  fputs("\n\n", stream);
}

}  // namespace

char *GetMakefileNameAsGiven(Project *project) {
  if (project == nullptr || project->options == nullptr || project->options->build_options == nullptr)
    return nullptr;
  return JoinMakefileName(project->filename, project->options->build_options->makefile, 0);
}


char *GetFullMakefilePath(Project *project) {
  if (project == nullptr || project->options == nullptr || project->options->build_options == nullptr)
    return nullptr;
  return JoinMakefileName(project->filename, project->options->build_options->makefile, 1);
}

void GenerateDirectoryFlags(const char *variable, const char *letter, TextList directories,
                            CompilerOptions *compiler_options, const char *project_filename,
                            FILE *stream) {
  MallocText base_path(GetCompilerBasePath(compiler_options));
  if (base_path == nullptr) return;
  fprintf(stream, "%s=", variable);
  // Relative entries are joined to the absolute project directory in their
  // stable canonical form: an entry that does not exist yet (a sub-project's
  // module directory, "../lib/modules") is then written as the same text as
  // once it exists, so the compile commands do not change between the first
  // build and the next.
  MallocText project_directory(GetAbsolutePathFromFilename(project_filename));
  if (project_directory == nullptr) return;

  std::vector<const char *> failed;  // entries as the project gives them
  std::vector<MallocText> subproject_paths;  // sub-project module directories among them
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
    const bool subproject_modules =
        strcmp(letter, "I") == 0 && path != nullptr &&
        IsSubprojectModuleDirectory(project_filename, path.get()) == 1;
    if (CreateDirectorySwitch(letter, path.get(), project_directory.get(), subproject_modules ? 0 : 1,
                              stream) != 1 &&
        !placeholder) {
      failed.push_back(node->text);
    }
    if (subproject_modules) subproject_paths.push_back(std::move(path));
  }
  if (strcmp(letter, "I") == 0) {
    std::vector<const char *> written;
    for (const MallocText &path : subproject_paths) written.push_back(path.get());
    WriteSubprojectModuleDirectories(project_filename, written.data(),
                                     static_cast<int>(written.size()), stream);
  }
  fputc('\n', stream);
  for (const char *entry : failed) {
    fputs("# warning - directory error: ", stream);
    WriteCommentText(entry, stream);
    fputc('\n', stream);
  }
  fputc('\n', stream);
}

void WriteLinkFlags(const Project *project, bool uses_morvel, FILE *stream) {
  const ProjectOptions *options = project->options;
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

void WritePrelude(const Project *project, bool uses_morvel, CompilerOptions *compiler_options,
                  FILE *stream) {
  ProjectOptions *options = project->options;
  MallocText project_directory(GetAbsoluteProjectDir(project));

  fprintf(stream, "#\n# Automagically generated by %s %s\n#\n", MAKEFILE_PRODUCT_NAME,
          MAKEFILE_PRODUCT_VERSION);

  // Tool variables, in the order the rules expect to find them.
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
  for (const auto &tool : tools) {
    if (tool.command != nullptr) SafeCommandDefine(tool.name, tool.command, stream);
  }
  fprintf(stream, "RM=%s\n\n", "rm -f");

  FileOptions *files = options->file_options;
  // The module directories of sub-projects are include directories too.
  if (files != nullptr && (files->include_directories != nullptr ||
                           HasSubprojectModuleDirectories(project->filename) == 1)) {
    GenerateDirectoryFlags("IDIR", "I", files->include_directories, compiler_options,
                           project->filename, stream);
  }
  if (files != nullptr && files->library_directories != nullptr) {
    GenerateDirectoryFlags("LDIR", "L", files->library_directories, compiler_options,
                           project->filename, stream);
  }
  fputc('\n', stream);

  MallocText codegen(GenerateCodegenFlags(options));
  WriteVariable("OPTFLAGS", stream, [&] { WriteNonEmpty(codegen.get(), stream); });
  WriteVariable("SPECIALFLAGS", stream, [&] {
    if (compiler_options->limit_errors > 0)
      fprintf(stream, "-fmax-errors=%d ", compiler_options->limit_errors);
  });
  WriteVariable("RCFLAGS", stream, [&] { fputs("-O coff --use-temp-file $(IDIR)", stream); });
  MallocText fortran_flags(GenerateFortranFlags(options));
  WriteVariable("PRJ_FFLAGS", stream, [&] { WriteNonEmpty(fortran_flags.get(), stream); });
  MallocText c_flags(GenerateCFlags(options));
  WriteVariable("PRJ_CFLAGS", stream, [&] { WriteNonEmpty(c_flags.get(), stream); });
  WriteVariable("PRJ_LFLAGS", stream, [&] { WriteLinkFlags(project, uses_morvel, stream); });

  WriteVariable("FFLAGS", stream, [&] {
    fputs("$(SPECIALFLAGS) $(OPTFLAGS) $(IDIR) $(PRJ_FFLAGS) ", stream);
    const char *module_directory = files != nullptr ? files->module_directory : nullptr;
    if (module_directory != nullptr && module_directory[0] != '\0' &&
        CreateDirectorySwitch("J", module_directory, project_directory.get(), 0, stream) != 1) {
      fprintf(stream, "-J%s", module_directory);
    }
  });
  WriteVariable("CFLAGS", stream,
                [&] { fputs("$(SPECIALFLAGS) $(OPTFLAGS) $(IDIR) $(PRJ_CFLAGS)", stream); });
}

void WriteClean(const BuildView &view, const Project *project, int32_t simple_progress,
                FILE *stream) {
  const ProjectOptions *options = project->options;
  const char *build_directory = view.build_directory;
  const char *module_directory = view.module_directory;
  const bool progress = simple_progress != 0;

  fputs("clean: .SYMBOLIC\n", stream);

  // The object list exists only when the target rule wrote it.
  if (WriteObjectList(view, -1, nullptr, 0, 0) > OBJECT_LIST_THRESHOLD) {
    // Joined as text: resolving it would name it absolutely once it exists,
    // and the link command would differ from the first makefile's.
    MallocText list_file(JoinPathsAsText(build_directory, OBJECT_LIST_FILENAME));
    MallocText list(Quoted(list_file.get(), NAME_IN_COMMAND));
    if (list != nullptr) {
      WriteDeleteStart(progress, "object list", "", stream);
      fprintf(stream, "$(RM) \"%s\"\n", list.get());
    }
  }

  for (const ViewFile &file : view.files) {
    if (!file.has_object || !IsCompiledRole(file.role)) continue;
    MallocText object(Quoted(file.object.c_str(), NAME_IN_COMMAND));
    MallocText object_progress(Quoted(file.object.c_str(), NAME_IN_PROGRESS));
    if (object == nullptr || object_progress == nullptr) continue;

    WriteDeleteStart(progress, object_progress.get(), " and related files", stream);
    fprintf(stream, "$(RM) \"%s\"", object.get());
    for (const std::string &name : file.provided) {
      MallocText module_file(GetModuleFilename(name.c_str(), module_directory));
      MallocText module_command(Quoted(module_file.get(), NAME_IN_COMMAND));
      if (module_command == nullptr) continue;
      fprintf(stream, " \"%s\"", module_command.get());
      // A module's submodule file shares its stem: modules/m.mod -> modules/m.smod.
      if (strstr(module_file.get(), ".smod") == nullptr) {
        MallocText stem(GetNameWithoutExtension(module_file.get()));
        MallocText stem_command(Quoted(stem.get(), NAME_IN_COMMAND));
        if (stem_command != nullptr) fprintf(stream, " \"%ssmod\"", stem_command.get());
      }
    }
    fputc('\n', stream);
  }

  if (options->icon != nullptr || options->windows_gui == 1) {
    MallocText resource_file(
        GetBuiltFilenameUsingFilename("vr_default_resource.res", build_directory, "res"));
    MallocText resource(Quoted(resource_file.get(), NAME_IN_COMMAND));
    if (resource != nullptr) {
      WriteDeleteStart(progress, "default icon resource", "", stream);
      fprintf(stream, "$(RM) \"%s\"\n", resource.get());
    }
  }

  const char *target_name = options->target != nullptr ? options->target : "";
  MallocText target(Quoted(target_name, NAME_IN_COMMAND));
  MallocText target_progress(Quoted(target_name, NAME_IN_PROGRESS));
  if (target == nullptr || target_progress == nullptr) return;
  WriteDeleteStart(progress, target_progress.get(), "", stream);
  fprintf(stream, "$(RM) \"%s\"\n\n", target.get());
}

int GenerateMakefile(Project *project, CompilerOptions *compiler_options, char *reason,
                     size_t reason_size) {
  if (reason != nullptr && reason_size > 0) reason[0] = '\0';
  if (project == nullptr || compiler_options == nullptr) return MAKEFILE_NO_INPUT;
  if (project->filename == nullptr) return MAKEFILE_NO_PROJECT_FILE;

  MallocText path(GetFullMakefilePath(project));
  if (path == nullptr) return MAKEFILE_CANNOT_OPEN;
  // The name is opened as the project gives it, joined as text: the
  // canonical name above has any symbolic link already resolved.
  MallocText given(GetMakefileNameAsGiven(project));
  if (given == nullptr) return MAKEFILE_CANNOT_OPEN;
  // Written whole beside the old makefile and renamed over it only when
  // complete: a failed or killed run leaves the old one as it was.
  ReplacingFile file;
  FILE *stream = OpenReplacingFile(given.get(), &file, reason, reason_size);
  if (stream == nullptr) return MAKEFILE_CANNOT_OPEN;

  // Lock order: the scanner's lock first, then the module tables.
  if (!LockDependencies()) {
    AbandonReplacingFile(&file);
    return MAKEFILE_LOCK_FAILED;
  }
  if (!IndexingRequestModuleAccess()) {
    ReleaseDependencies();
    AbandonReplacingFile(&file);
    return MAKEFILE_LOCK_FAILED;
  }

  // With both locks held nothing changes the index underneath: the view is
  // read once, in one read transaction, and every section writes from it.
  BuildView view;
  IndexingBeginTransaction();
  ReadBuildView(project, compiler_options, &view);
  IndexingCommitTransaction();
  ForgetNotedModules();
  WritePrelude(project, view.uses_morvel, compiler_options, stream);
  const int accepted = WriteRules(view, compiler_options->simple_progress, stream);
  WriteSubprojectModuleRules(project, stream);
  WriteLinkedLibraryRules(view, stream);
  WriteClean(view, project, compiler_options->simple_progress, stream);
  WriteTarget(view, project, compiler_options->simple_progress,
              compiler_options->use_target_markers, stream);

  IndexingReleaseModuleAccess();
  ReleaseDependencies();

  // A makefile cut short by a full disk must not count as written.
  if (!CommitReplacingFile(&file, reason, reason_size)) return MAKEFILE_WRITE_FAILED;
  return accepted != 0 ? MAKEFILE_OK : MAKEFILE_NO_FILES;
}
