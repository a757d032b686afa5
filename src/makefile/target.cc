#include "makefile/target.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "makefile/written_view.h"
#include "project/project.h"
#include "util/classify.h"
#include "util/owned.h"
#include "util/paths.h"
#include "view/build_view.h"
#include "view/names.h"
#include "view/quoting.h"

namespace {

// The object name of a compiled source of the view; null for every other
// file.
const char *ObjectOf(const ViewFile &file) {
  return file.has_object && IsCompiledRole(file.role) ? file.object.c_str() : nullptr;
}

// The archive is made anew by one archiver command into a temporary name in
// the build directory and renamed over the target only when that command
// succeeded: an archive updated member by member keeps the objects of
// renamed and removed sources, and one interrupted half-way would look up to
// date. The inputs are the objects of the sources: with the object list
// file, the set-aside object and the list as the archiver's response file;
// otherwise every object. Listed objects, libraries and sub-project targets
// are prerequisites only.
void WriteArchiveCommands(const BuildView &view, int set_aside, const char *list,
                          const char *target_name, bool progress, FILE *stream) {
  const char *build_directory = view.build_directory;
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
  if (list != nullptr && set_aside >= 0) {
    WriteObjectInMode(stream, ObjectOf(view.files[static_cast<size_t>(set_aside)]), NAME_IN_COMMAND);
    fprintf(stream, " \"@%s\"", list);
  } else {
    for (const ViewFile &file : view.files) {
      if (file.enabled) WriteObjectInMode(stream, ObjectOf(file), NAME_IN_COMMAND);
    }
  }
  fputs(next_command, stream);
  fprintf(stream, "mv -f \"%s\" \"%s\"", temporary.get(), target.get());
}

// `held_back` (the libraries of the target's inputs, in file order) with
// the libraries of `libraries` that they lead to added: each once, and each
// after every library that links with it; otherwise in the order given, the
// added ones last. A cycle is broken in that order.
std::vector<const char *> OrderLibraries(const std::vector<const char *> &held_back,
                                         const std::vector<ViewLibrary> &libraries) {
  std::vector<const char *> names;
  std::map<std::string, size_t> index;
  auto add = [&](const char *name) {
    if (index.emplace(name, names.size()).second) names.push_back(name);
  };
  for (const char *name : held_back) add(name);
  // Breadth first from the held-back ones: only what they link with comes in.
  for (size_t next = 0; next < names.size(); next++)
    for (const ViewLibrary &library : libraries)
      if (library.library == names[next])
        for (const std::string &used : library.uses) add(used.c_str());

  std::vector<std::vector<size_t>> after(names.size());  // users -> used
  std::vector<int> users(names.size(), 0);
  for (const ViewLibrary &library : libraries) {
    auto user = index.find(library.library);
    if (user == index.end()) continue;
    for (const std::string &used : library.uses) {
      auto found = index.find(used);
      if (found == index.end() || found->second == user->second) continue;
      after[user->second].push_back(found->second);
      users[found->second]++;
    }
  }
  std::vector<const char *> ordered;
  std::vector<bool> done(names.size(), false);
  while (ordered.size() < names.size()) {
    size_t pick = names.size();
    for (size_t i = 0; i < names.size() && pick == names.size(); i++)
      if (!done[i] && users[i] == 0) pick = i;
    for (size_t i = 0; i < names.size() && pick == names.size(); i++)
      if (!done[i]) pick = i;  // a cycle
    done[pick] = true;
    ordered.push_back(names[pick]);
    for (size_t used : after[pick]) users[used]--;
  }
  return ordered;
}

}  // namespace

void WriteLinkedLibraryRules(const BuildView &view, FILE *stream) {
  if (stream == nullptr) return;
  bool any = false;
  for (const ViewLibrary &library : view.libraries) {
    if (library.made_by.empty()) continue;
    MallocText name(QuoteMakefileName(library.library.c_str(), NAME_IN_RULE));
    MallocText made_by(QuoteMakefileName(library.made_by.c_str(), NAME_IN_RULE));
    if (name == nullptr || made_by == nullptr) continue;
    fprintf(stream, "\"%s\": \"%s\" .EXISTSONLY\n", name.get(), made_by.get());
    any = true;
  }
  if (any) fputc('\n', stream);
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

int WriteObjectList(const BuildView &view, int skip, FILE *stream,
                    int include_subproject_executables, int skip_source_objects,
                    MakefileNameUse use) {
  std::vector<const char *> held_back;  // libraries come after every other input
  int length = 0;
  for (size_t i = 0; i < view.files.size(); i++) {
    const ViewFile &file = view.files[i];
    if (static_cast<int>(i) == skip || !file.enabled || !file.has_name) continue;
    switch (file.role) {
      case ROLE_LIBRARY_FILE:
        held_back.push_back(file.stored.c_str());
        break;
      case ROLE_OBJECT_FILE:
        length += WriteObjectInMode(stream, file.stored.c_str(), use);
        break;
      case ROLE_PROJECT_FILE: {
        const ViewSubproject &sub = file.subproject;
        if (!sub.has_target) break;
        if (GetBuildRole(sub.target.c_str()) == ROLE_LIBRARY_FILE) {
          held_back.push_back(sub.target.c_str());
        } else if (include_subproject_executables) {
          length += WriteObjectInMode(stream, sub.target.c_str(), use);
        }
        break;
      }
      default:
        if (!skip_source_objects) length += WriteObjectInMode(stream, ObjectOf(file), use);
    }
  }
  if (!view.libraries.empty()) held_back = OrderLibraries(held_back, view.libraries);
  for (const char *library : held_back) length += WriteObjectInMode(stream, library, use);
  return length;
}

int OutputObjectList(const int32_t *file_ids, int32_t count, Project *project, FILE *stream,
                     int include_subproject_executables, int skip_source_objects,
                     MakefileNameUse use) {
  if (file_ids == nullptr || project == nullptr || project->options == nullptr) return 0;
  // The project's view in the order of `file_ids`, each id as often as it
  // comes; ids that are not positive or not the project's give nothing.
  BuildView read;
  const BuildView *project_view = FindWrittenView(project);
  if (project_view == nullptr) {
    ReadBuildView(project, nullptr, &read);
    project_view = &read;
  }
  BuildView view;
  view.build_directory = project_view->build_directory;
  view.libraries = project_view->libraries;
  for (int32_t i = 0; i < count; i++) {
    const ViewFile *file = file_ids[i] > 0 ? FindViewFile(*project_view, file_ids[i]) : nullptr;
    if (file != nullptr) view.files.push_back(*file);
  }
  return WriteObjectList(view, -1, stream, include_subproject_executables, skip_source_objects,
                         use);
}

void WriteTarget(const BuildView &view, FILE *stream) {
  if (stream == nullptr) return;
  const char *target_name = view.target.c_str();
  const char *build_directory = view.build_directory;
  const bool progress = view.simple_progress == 1;
  MallocText target(QuoteMakefileName(target_name, NAME_IN_RULE));
  MallocText target_command(QuoteMakefileName(target_name, NAME_IN_COMMAND));
  MallocText target_progress(QuoteMakefileName(target_name, NAME_IN_PROGRESS));
  if (target == nullptr || target_command == nullptr || target_progress == nullptr) return;

  fprintf(stream, "\"%s\": ", target.get());
  const int length = WriteObjectList(view, -1, stream, 1, 0, NAME_IN_RULE);
  if (view.use_target_markers != 0 && view.has_marker) {
    MallocText marker(QuoteMakefileName(view.marker.c_str(), NAME_IN_RULE));
    if (marker != nullptr) fprintf(stream, " \"%s\"", marker.get());
  }
  // A long input list: every source object but the first goes into the
  // object list file, which the linker reads as a response file.
  MallocText list;
  int set_aside = -1;
  if (length > OBJECT_LIST_THRESHOLD) {
    // Joined as text: resolving it would name it absolutely once it exists,
    // and the link command would differ from the first makefile's.
    MallocText list_file(JoinPathsAsText(build_directory, OBJECT_LIST_FILENAME));
    list.reset(QuoteMakefileName(list_file.get(), NAME_IN_COMMAND));
  }
  if (list != nullptr) {
    if (progress) fputs("\n\t@echo Creating Object List", stream);
    bool first_echo = true;
    for (size_t i = 0; i < view.files.size(); i++) {
      const ViewFile &file = view.files[i];
      if (!file.enabled || ObjectOf(file) == nullptr) continue;
      MallocText object(QuoteMakefileName(ObjectOf(file), NAME_IN_COMMAND));
      if (object == nullptr) continue;
      if (set_aside < 0) {
        set_aside = static_cast<int>(i);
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

  if (view.static_library) {
    WriteArchiveCommands(view, set_aside, list.get(), target_name, progress, stream);
  } else {
    fprintf(stream, "$(%s) -o \"%s\"", "FC", target_command.get());
    fputs(view.link_switches.c_str(), stream);
    const char *first_object =
        set_aside >= 0 ? ObjectOf(view.files[static_cast<size_t>(set_aside)]) : nullptr;
    if (list != nullptr && first_object != nullptr) {
      WriteObjectInMode(stream, first_object, NAME_IN_COMMAND);
      fprintf(stream, " \"-Wl,@%s\"", list.get());
      WriteObjectList(view, set_aside, stream, 0, 1, NAME_IN_COMMAND);
    } else {
      WriteObjectList(view, set_aside, stream, 0, 0, NAME_IN_COMMAND);
    }
    fprintf(stream, " $(%s)", "LDIR");
    fprintf(stream, " $(%s)", "PRJ_LFLAGS");
  }

  fputs("\n\n", stream);
  fprintf(stream, "all: \"%s\" ", target.get());
  fputs(".SYMBOLIC\n\n", stream);
}

void GenerateTarget(Project *project, int32_t simple_progress, FILE *stream,
                    int32_t use_target_markers) {
  if (project == nullptr || project->options == nullptr || stream == nullptr) return;
  const BuildView *written = FindWrittenView(project);
  if (written != nullptr && written->simple_progress == simple_progress &&
      written->use_target_markers == use_target_markers) {
    WriteTarget(*written, stream);
    return;
  }
  BuildView view;
  if (written != nullptr) {
    view = *written;
  } else {
    ReadBuildView(project, nullptr, &view);
  }
  view.simple_progress = simple_progress;
  view.use_target_markers = use_target_markers;
  if (use_target_markers != 0 && !view.has_marker) {
    MallocText marker(GetTargetMarkerFilename(project));
    view.has_marker = marker != nullptr;
    if (marker != nullptr) view.marker = marker.get();
  }
  WriteTarget(view, stream);
}
