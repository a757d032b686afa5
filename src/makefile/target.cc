#include "makefile/target.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "index/index_files.h"
#include "makefile/build_roles.h"
#include "makefile/names.h"
#include "makefile/quoting.h"
#include "project/project.h"
#include "project/project_io.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {


// Values of ProjectOptions.type, and the static linking mode that links
// everything statically.
enum { TARGET_SHARED_LIBRARY = 1, TARGET_STATIC_LIBRARY = 2 };
enum { STATIC_FORTRAN = 1, STATIC_GCC = 2, STATIC_LIBSTDCXX = 4, STATIC_EVERYTHING = 7 };

// The link switches that follow the output name, in the order the linker
// driver expects them.
void WriteLinkSwitches(const ProjectOptions *options, const char *target, FILE *stream) {
  const LinkerOptions *linker = options->linker_options;
  if (options->type == TARGET_SHARED_LIBRARY) {
    fputs(" -shared", stream);
    if (linker != nullptr && linker->build_import_library == 1) {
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

// The archive is made anew by one archiver command into a temporary name in
// the build directory and renamed over the target only when that command
// succeeded: an archive updated member by member keeps the objects of
// renamed and removed sources, and one interrupted half-way would look up to
// date. The inputs are the objects of the sources: with the object list
// file, the set-aside object and the list as the archiver's response file;
// otherwise every object. Listed objects, libraries and sub-project targets
// are prerequisites only.
void WriteArchiveCommands(const int32_t *ids, int count, int32_t set_aside_id, const char *list,
                          const Project *project, const char *target_name, bool progress,
                          FILE *stream) {
  const char *build_directory = ProjectBuildDirectory(project);
  const char *next_command = progress ? "\n\t@" : "\n\t";
  MallocText target(QuoteMakefileName(target_name, NAME_IN_COMMAND));
  std::string temporary_name = std::string(GetBaseName(target_name)) + ".tmp";
  MallocText temporary_file(build_directory != nullptr && build_directory[0] != '\0'
                             ? JoinPathsAsText(build_directory, temporary_name.c_str())
                             : strdup(temporary_name.c_str()));
  MallocText temporary(QuoteMakefileName(temporary_file.get(), NAME_IN_COMMAND));
  if (target == nullptr || temporary == nullptr) return;

  fprintf(stream, "$(%s) \"%s\"", "RM", temporary.get());
  fputs(next_command, stream);
  fprintf(stream, "$(%s) %s \"%s\"", "AR", "rcs", temporary.get());
  if (list != nullptr && set_aside_id > 0) {
    MallocText first(GetObjectFilenameForId(set_aside_id, build_directory));
    WriteObjectInMode(stream, first.get(), NAME_IN_COMMAND);
    fprintf(stream, " \"@%s\"", list);
  } else {
    for (int i = 0; i < count; i++) {
      if (ids[i] <= 0 || !IndexingIsFileEnabled(ids[i], project->project_id)) continue;
      MallocText name(IndexingGetFileName(ids[i]));
      MallocText object(GetSourceObjectFilename(name.get(), build_directory));
      WriteObjectInMode(stream, object.get(), NAME_IN_COMMAND);
    }
  }
  fputs(next_command, stream);
  fprintf(stream, "mv -f \"%s\" \"%s\"", temporary.get(), target.get());
}

}  // namespace

// The walks below read each file's name once and classify it by that name:
// every further question about an id is another round trip to the index.
char *GetSourceObjectFilename(const char *name, const char *build_directory) {
  if (IsCompiledSourceName(name) == 0) return nullptr;
  return GetObjectFilename(name, build_directory);
}

int WriteObjectInMode(FILE *stream, const char *name, MakefileNameUse use) {
  if (name == nullptr) return 0;
  if (stream != nullptr) {
    MallocText quoted(QuoteMakefileName(name, use));
    if (quoted == nullptr) return 0;
    fprintf(stream, " \"%s\"", quoted.get());
  }
  return static_cast<int>(strlen(name)) + 3;
}

int OutputObjectList(const int32_t *file_ids, int32_t count, Project *project, FILE *stream,
                     int include_subproject_executables, int skip_source_objects,
                     MakefileNameUse use) {
  if (file_ids == nullptr || project == nullptr || project->options == nullptr) return 0;
  const char *build_directory = ProjectBuildDirectory(project);
  std::vector<MallocText> held_back;  // libraries come after every other input
  int length = 0;
  for (int32_t i = 0; i < count; i++) {
    const int32_t id = file_ids[i];
    if (id <= 0 || !IndexingIsFileEnabled(id, project->project_id)) continue;
    MallocText name(IndexingGetFileName(id));
    if (name == nullptr) continue;

    switch (GetBuildRole(name.get())) {
      case ROLE_LIBRARY_FILE:
        held_back.push_back(std::move(name));
        break;
      case ROLE_OBJECT_FILE:
        length += WriteObjectInMode(stream, name.get(), use);
        break;
      case ROLE_PROJECT_FILE: {
        MallocText target(GetProjectTargetFromProjectFile(name.get()));
        if (target == nullptr) break;
        if (GetBuildRole(target.get()) == ROLE_LIBRARY_FILE) {
          held_back.push_back(std::move(target));
        } else if (include_subproject_executables) {
          length += WriteObjectInMode(stream, target.get(), use);
        }
        break;
      }
      default:
        if (!skip_source_objects) {
          MallocText object(GetSourceObjectFilename(name.get(), build_directory));
          length += WriteObjectInMode(stream, object.get(), use);
        }
    }
  }
  for (const MallocText &library : held_back) length += WriteObjectInMode(stream, library.get(), use);
  return length;
}

void GenerateTarget(Project *project, int32_t simple_progress, FILE *stream,
                    int32_t use_target_markers) {
  if (project == nullptr || project->options == nullptr || stream == nullptr) return;
  const ProjectOptions *options = project->options;
  const char *target_name = options->target != nullptr ? options->target : "";
  const char *build_directory = ProjectBuildDirectory(project);
  const bool progress = simple_progress == 1;
  MallocText target(QuoteMakefileName(target_name, NAME_IN_RULE));
  MallocText target_command(QuoteMakefileName(target_name, NAME_IN_COMMAND));
  MallocText target_progress(QuoteMakefileName(target_name, NAME_IN_PROGRESS));
  if (target == nullptr || target_command == nullptr || target_progress == nullptr) return;

  int count = 0;
  MallocIds ids_block(IndexingGetProjectFiles(project->project_id, &count));
  int32_t *ids = ids_block.get();
  if (ids == nullptr) count = 0;

  fprintf(stream, "\"%s\": ", target.get());
  const int length = OutputObjectList(ids, count, project, stream, 1, 0);
  if (use_target_markers != 0) {
    MallocText marker_file(GetTargetMarkerFilename(project));
    MallocText marker(QuoteMakefileName(marker_file.get(), NAME_IN_RULE));
    if (marker != nullptr) fprintf(stream, " \"%s\"", marker.get());
  }

  // A long input list: every source object but the first goes into the
  // object list file, which the linker reads as a response file.
  MallocText list;
  int set_aside_index = -1;
  int32_t set_aside_id = -1;
  if (length > OBJECT_LIST_THRESHOLD) {
    MallocText list_file(CombinePaths(build_directory, OBJECT_LIST_FILENAME));
    list.reset(QuoteMakefileName(list_file.get(), NAME_IN_COMMAND));
  }
  if (list != nullptr) {
    if (progress) fputs("\n\t@echo Creating Object List", stream);
    bool first_echo = true;
    for (int i = 0; i < count; i++) {
      if (ids[i] <= 0 || !IndexingIsFileEnabled(ids[i], project->project_id)) continue;
      MallocText name(IndexingGetFileName(ids[i]));
      MallocText object_file(GetSourceObjectFilename(name.get(), build_directory));
      if (object_file == nullptr) continue;
      MallocText object(QuoteMakefileName(object_file.get(), NAME_IN_COMMAND));
      if (object == nullptr) continue;
      if (set_aside_index < 0) {
        set_aside_index = i;
        set_aside_id = ids[i];
        ids[i] = -1;
        continue;
      }
      fprintf(stream, progress ? "\n\t@echo \"%s\"" : "\n\techo \"%s\"", object.get());
      fprintf(stream, first_echo ? " > \"%s\"" : " >> \"%s\"", list.get());
      first_echo = false;
    }
    fputs("\n\t", stream);
  }

  if (progress) {
    fprintf(stream, "\n\t@echo Generating %s\n\t@", target_progress.get());
  } else {
    fputs("\n\t", stream);
  }

  if (options->type == TARGET_STATIC_LIBRARY) {
    WriteArchiveCommands(ids, count, set_aside_id, list.get(), project, target_name, progress,
                         stream);
  } else {
    fprintf(stream, "$(%s) -o \"%s\"", "FC", target_command.get());
    WriteLinkSwitches(options, target_command.get(), stream);
    MallocText first_object(set_aside_index >= 0 ? GetObjectFilenameForId(set_aside_id, build_directory)
                                              : nullptr);
    if (list != nullptr && first_object != nullptr) {
      WriteObjectInMode(stream, first_object.get(), NAME_IN_COMMAND);
      fprintf(stream, " \"-Wl,@%s\"", list.get());
      OutputObjectList(ids, count, project, stream, 0, 1, NAME_IN_COMMAND);
    } else {
      OutputObjectList(ids, count, project, stream, 0, 0, NAME_IN_COMMAND);
    }
    fprintf(stream, " $(%s)", "LDIR");
    fprintf(stream, " $(%s)", "PRJ_LFLAGS");
  }

  fputs("\n\n", stream);
  fprintf(stream, "all: \"%s\" ", target.get());
  fputs(".SYMBOLIC\n\n", stream);
}
