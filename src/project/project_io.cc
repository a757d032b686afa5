#include "project/project_io.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "index/index_db.h"
#include "index/index_files.h"
#include "index/index_projects.h"
#include "format/json.h"
#include "project/project.h"
#include "format/project_options.h"
#include "util/classify.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

// Host message numbers for the editor (no effect in this program).
enum { kOpenFileMessage = 1026, kSetPanelMessage = 1196 };
// Message style of warnings and errors.
enum { kWarningStyle = 48 };

const char *ParseErrorMessage(int code) {
  switch (code) {
    case 2: return "The project JSON was incomplete.";
    case 3: return "The project file contains unexpected trailing whitespace.";
    case 4: return "The project JSON was malformed.";
    case 5: return "Incompatible type was encountered in project JSON.";
    case 6: return "A memory allocation error occurred while parsing the project file.";
    case 7: return "The project JSON contains an illegal character.";
    case 8: return "The project JSON contains a malformed tree structure.";
    case 9: return "The project file exceeds the maximum allowable length.";
    default: return "An unknown error occurred while parsing the project file.";
  }
}

// Shows why `text` (already repaired) could not be loaded from `path`.
void ReportLoadFailure(const char *text, const char *path, HostWindow window) {
  // Parse once more to learn the parser's complaint: the one diagnostic
  // line of the load.
  json_value *root = nullptr;
  int code = json_parse_document(&root, text);
  JsonTree tree(root);

  const size_t size = 512;
  MallocText message(static_cast<char *>(calloc(size, 1)));
  if (message == nullptr) {
    MessageBox(window, "The project failed to load", "Project Loading Error", kWarningStyle);
    return;
  }
  snprintf(message.get(), 255, "An error occurred loading the project.  %s",
           ParseErrorMessage(code));
  const char *advice =
      (path != nullptr && IsProjectFilename(path) == 1)
          ? "\nIf the file was written by Vendrel and still will not open, please contact "
            "Corvane support for assistance."
          : "\nThe selected file might not be a Vendrel project.  Please use "
            "<b><i>Open...</i></b> in the <b><i>File</i></b> menu for normal files.";
  size_t used = strlen(message.get());
  snprintf(message.get() + used, size - used, "%s", advice);

  size_t wrapped_size = strlen(message.get()) + 64;
  MallocText wrapped(static_cast<char *>(malloc(wrapped_size)));
  if (wrapped != nullptr) {
    snprintf(wrapped.get(), wrapped_size, "<big><b>Project Loading Error</b></big>\n%s",
             message.get());
    DisplayMainWindowInfoBar(window, wrapped.get(), kWarningStyle);
  } else {
    DisplayMainWindowInfoBar(window, message.get(), kWarningStyle);
  }
}

// The array value of member `label` of `object`, or null.
json_value *GetArrayMember(json_value *object, const char *label) {
  if (object == nullptr || object->type != JSON_OBJECT) return nullptr;
  json_value *member = json_find_first_label(object, label);
  if (member == nullptr || member->child == nullptr || member->child->type != JSON_ARRAY)
    return nullptr;
  return member->child;
}

// Creates the folder of the folder object `folder` under `parent`: its name
// without the state marker, and its state. -1 when it has no name text.
int32_t CreateFolder(json_value *folder, int32_t parent) {
  const char *raw = GetJsonString("Name", folder);
  if (raw == nullptr) return -1;
  HeapText name(json_unescape(raw));
  if (name == nullptr) return -1;
  const char *shown = name.get();
  int32_t state = 0;
  if (shown[0] == '+') {
    shown++;
  } else if (shown[0] == '-') {
    state = 1;
    shown++;
  }
  int32_t id = NewFolder(parent, shown);
  IndexingSetFolderState(id, state);
  return id;
}

// Loads every element of the "Files" array of `folder` into `folder_id`.
void LoadFiles(json_value *folder, int32_t folder_id, const char *project_dir,
               HostWindow window) {
  json_value *files = GetArrayMember(folder, "Files");
  if (files == nullptr) return;
  for (json_value *file = files->child; file != nullptr; file = file->next)
    LoadFile(file, folder_id, project_dir, window);
}

}  // namespace

char *FixJson(const char *text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  // Twice the length holds the worst case (every character after the first a
  // lone backslash) and its terminator; one more byte covers the empty text.
  size_t capacity = 2 * length + 1;
  char *out = static_cast<char *>(calloc(capacity, 1));
  if (out == nullptr) return nullptr;
  if (length == 0) return out;

  const size_t limit = 2 * length - 1;  // characters the output may hold
  size_t o = 0;
  out[o++] = text[0];
  size_t i = 1;
  while (i < length && o < limit) {
    char c = text[i];
    if (c != '\\') {
      out[o++] = c;
      i++;
      continue;
    }
    char next = text[i + 1];
    if (next == '"' || next == '\\' || next == '\r' || next == '\n') {
      // An escape pair that is already valid (or a line continuation): keep it.
      out[o++] = c;
      if (o < limit) out[o++] = next;
      i += 2;
    } else {
      out[o++] = '\\';
      if (o < limit) out[o++] = '\\';
      i++;
    }
  }
  out[o] = '\0';
  return out;
}

int32_t LoadFolderComponents(json_value *jfld, int32_t folder_id, const char *project_dir,
                             HostWindow window) {
  assert(jfld != NULL);
  if (folder_id < 0) return folder_id;

  // Depth first in document order: a folder's subfolders (each with all of
  // its contents) before its own files. The walk keeps its own stack so that
  // deeply nested project files cannot exhaust the call stack.
  struct Frame {
    json_value *folder;
    int32_t id;
    json_value *next_subfolder;
  };
  auto first_subfolder = [](json_value *object) -> json_value * {
    json_value *folders = GetArrayMember(object, "Folders");
    return folders != nullptr ? folders->child : nullptr;
  };

  std::vector<Frame> stack;
  stack.push_back({jfld, folder_id, first_subfolder(jfld)});
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next_subfolder != nullptr) {
      json_value *subfolder = top.next_subfolder;
      top.next_subfolder = subfolder->next;
      int32_t id = CreateFolder(subfolder, top.id);
      if (id >= 0) stack.push_back({subfolder, id, first_subfolder(subfolder)});
      continue;
    }
    LoadFiles(top.folder, top.id, project_dir, window);
    stack.pop_back();
  }
  return folder_id;
}

int32_t LoadFile(json_value *file, int32_t folder_id, const char *project_dir,
                 HostWindow window) {
  if (file == nullptr || folder_id < 0 || project_dir == nullptr) return -1;

  MallocText name(GetStringCopy("filename", file));
  if (name == nullptr) return -1;
  BackSlashToSlash(name.get());

  const bool relative = name.get()[0] != '/';
  MallocText joined(relative ? CombinePaths(project_dir, name.get()) : strdup(name.get()));
  // An absolute path from CombinePaths is already canonical where it exists
  // (and unresolvable where it does not): resolving it again would ask the
  // file system the same questions a second time.
  const bool canonical_already = relative && joined != nullptr && joined.get()[0] == '/';
  // A path the system cannot resolve (a loop of links, a component that is
  // not a directory, a name too long) is still a file of the project: it is
  // registered under its whole joined text, so that its build fails by name
  // instead of the file silently dropping out of the makefile.
  if (joined == nullptr && relative) {
    std::string text = project_dir;
    if (!text.empty() && text.back() != '/') text += '/';
    text += name.get();
    joined.reset(strdup(text.c_str()));
  }
  if (joined == nullptr) return -1;

  MallocText canonical_text(canonical_already ? joined.release() : RealPathOrCopy(joined.get()));
  if (canonical_text == nullptr) return -1;
  const char *canonical = canonical_text.get();

  int32_t id = NewFile(folder_id, canonical);
  if (id >= 0) IndexingSetRelativeFileName(id, name.get());

  // Editor requests of the development environment; no effect here.
  if (file->type == JSON_OBJECT && json_find_first_label(file, "open") != nullptr) {
    SendMessage(window, kOpenFileMessage, 0, reinterpret_cast<intptr_t>(canonical));
    json_value *panel = json_find_first_label(file, "panel");
    if (panel != nullptr && panel->child != nullptr && panel->child->type == JSON_NUMBER &&
        id >= 0) {
      int32_t number = GetNumber("panel", file, -1);
      if (number >= 0) SendMessage(window, kSetPanelMessage, number, id);
    }
  }

  const char *enabled = GetJsonString("enabled", file);
  if (enabled != nullptr) {
    long value = strtol(enabled, nullptr, 10);
    IndexingSetFileEnabled(id, IndexingGetProjectFromFolder(folder_id), value == 1 ? 1 : 0);
  }
  return id;
}

namespace {

// Folders and files that LoadProjectLeavingFiles left for LoadProjectFiles.
struct LeftFiles {
  Project *project = nullptr;
  JsonTree tree;              // the parsed document
  json_value *root = nullptr;  // its "Root" object
  std::string project_dir;
  bool has_directory = false;
  HostWindow window = nullptr;
};
std::vector<std::unique_ptr<LeftFiles>> left_files;

void LoadFolderTree(Project *project, json_value *root, const char *project_dir,
                    HostWindow window) {
  // One transaction for the whole tree: committing each row of a project of
  // thousands of files on its own made loading the larger part of a run.
  IndexingBeginTransaction();
  LoadFolderComponents(root, GetRoot(project), project_dir, window);
  IndexingCommitTransaction();
}

Project *LoadProjectDocument(const char *text, const char *path, int repaired, HostWindow window,
                             bool leave_files);

}  // namespace

Project *LoadProjectFromJson(const char *text, const char *path, int repaired,
                             HostWindow window) {
  return LoadProjectDocument(text, path, repaired, window, false);
}

namespace {

Project *LoadProjectDocument(const char *text, const char *path, int repaired, HostWindow window,
                             bool leave_files) {
  if (text == nullptr) return nullptr;
  json_value *root = nullptr;
  if (json_parse_document_quietly(&root, text) != JSON_PARSE_SUCCESS) {
    if (!repaired) {
      MallocText fixed(FixJson(text));
      return LoadProjectDocument(fixed.get(), path, 1, window, leave_files);
    }
    ReportLoadFailure(text, path, window);
    return nullptr;
  }
  JsonTree tree(root);

  Project *project = NewProject();
  if (project == nullptr) return nullptr;

  if (json_find_first_label(root, "Passing") != nullptr) {
    free(project->filename);
    project->filename = GetStringCopy("Filename", root);
    const char *modified = GetJsonString("Modified", root);
    project->modified = (modified != nullptr && strcasecmp(modified, "true") == 0) ? 1 : 0;
  } else {
    free(project->filename);
    project->filename = path != nullptr ? strdup(path) : nullptr;
  }

  char *name = GetStringCopy("Name", root);
  if (name != nullptr) {
    free(project->name);
    project->name = name;
  }

  MallocText project_dir(project->filename != nullptr ? GetPathFromFilename(project->filename)
                                                      : nullptr);

  // A document without a "Root" object is a project without folders or files.
  json_value *root_member = json_find_first_label(root, "Root");
  std::unique_ptr<LeftFiles> left;
  if (root_member != nullptr && root_member->child != nullptr &&
      root_member->child->type == JSON_OBJECT) {
    if (leave_files) {
      left.reset(new LeftFiles);
      left->project = project;
      left->root = root_member->child;
      left->has_directory = project_dir != nullptr;
      if (project_dir) left->project_dir = project_dir.get();
      left->window = window;
    } else {
      LoadFolderTree(project, root_member->child, project_dir.get(), window);
    }
  }

  // "Options" that is not an object is ignored.
  if (json_value *options = GetJsonObject("Options", root)) {
    if (LoadProjectOptions(options, project->options) == -1)
      MessageBox(window, "WARN: Project option revision too high\n", "Vendrel Warning",
                 kWarningStyle);
  }

  json_value *tools = json_find_first_label(root, "Tools");
  if (tools != nullptr) LoadTools(tools->child, project->project_id);

  project_dir.reset();
  if (left) {
    left->tree = std::move(tree);
    left_files.push_back(std::move(left));
  }
  tree.reset();
  SetProjectName(project);
  return project;
}

}  // namespace

Project *LoadProject(const char *path, HostWindow window) {
  MallocText text(LoadTextFile(path));
  if (text == nullptr) return nullptr;
  Project *project = LoadProjectFromJson(text.get(), path, 0, window);
  if (project != nullptr) UpdateProjectMakefileName(project);
  return project;
}

Project *LoadProjectLeavingFiles(const char *path, HostWindow window) {
  MallocText text(LoadTextFile(path));
  if (text == nullptr) return nullptr;
  Project *project = LoadProjectDocument(text.get(), path, 0, window, true);
  if (project != nullptr) UpdateProjectMakefileName(project);
  return project;
}

void LoadProjectFiles(Project *project) {
  for (size_t i = 0; i < left_files.size(); i++) {
    if (left_files[i]->project != project) continue;
    std::unique_ptr<LeftFiles> left = std::move(left_files[i]);
    left_files.erase(left_files.begin() + static_cast<long>(i));
    LoadFolderTree(project, left->root, left->has_directory ? left->project_dir.c_str() : nullptr,
                   left->window);
    return;
  }
}

namespace {

// The offset in `text` of the character that FixJson(text) holds at
// `fixed_offset`: FixJson doubles lone backslashes, so offsets shift.
size_t OriginalOffset(const char *text, size_t fixed_offset) {
  const size_t length = strlen(text);
  if (length == 0 || fixed_offset == 0) return 0;
  size_t i = 1, o = 1;
  while (i < length && o < fixed_offset) {
    if (text[i] != '\\') {
      i++;
      o++;
    } else if (strchr("\"\\\r\n", text[i + 1]) != nullptr && text[i + 1] != '\0') {
      i += 2;
      o += 2;
    } else {
      i++;
      o += 2;
    }
  }
  return i;
}

}  // namespace

char *GetProjectLoadFailureReason(const char *path) {
  if (path == nullptr) return nullptr;
  if (HostAccess(path, R_OK) != 0) return strdup((std::string(path) + ": " + strerror(errno)).c_str());
  if (DirectoryExists(path) == 1) return strdup((std::string(path) + ": " + strerror(EISDIR)).c_str());
  MallocText text(LoadTextFile(path));
  if (text == nullptr)
    return strdup((std::string(path) + (GetTextFileSize(path) == 0 ? ": the file is empty" : ": the file cannot be read")).c_str());
  // Where the repaired text stopped, as the loader tried it last.
  MallocText fixed(FixJson(text.get()));
  const char *tried = fixed ? fixed.get() : text.get();
  json_value *root = nullptr;
  size_t stopped = 0;
  const char *expected = nullptr;
  const int code = json_parse_document_quietly(&root, tried, &stopped, &expected);
  JsonTree tree(root);
  if (code == JSON_PARSE_SUCCESS) return nullptr;
  if (fixed) stopped = OriginalOffset(text.get(), stopped);
  size_t line = 1, column = 1;
  for (size_t i = 0; i < stopped && text.get()[i] != '\0'; i++) {
    if (text.get()[i] == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
  }
  // In JSON's words: what the document needed where reading stopped.
  std::string reason = ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
  if (!expected) expected = "a well-formed document";
  if (code == JSON_PARSE_INCOMPLETE)
    reason += "the text ends too early: ";
  else if (stopped == 0 || strncmp(expected, "'{'", 3) == 0)
    reason += "not a JSON project file: ";
  reason += std::string("expected ") + expected;
  return strdup((std::string(path) + reason).c_str());
}

ProjectOptions *LoadProjectOptionsOnly(const char *text) {
  if (text == nullptr) return nullptr;
  json_value *root = nullptr;
  if (json_parse_document_quietly(&root, text) != JSON_PARSE_SUCCESS) return nullptr;
  JsonTree tree(root);
  json_value *object = GetJsonObject("Options", root);
  if (object == nullptr) return nullptr;
  ProjectOptions *options = InitializeProjectOptions("ignored");
  if (options == nullptr) return nullptr;
  LoadProjectOptions(object, options);
  return options;
}

ProjectOptions *LoadProjectOptionsOnlyFromFile(const char *path) {
  HeapText text(HLoadTextFile(path));
  if (text == nullptr) return nullptr;
  return LoadProjectOptionsOnly(text.get());
}

char *GetProjectTargetFromProjectFile(const char *path) {
  if (path == nullptr) return nullptr;
  ProjectOptions *options = LoadProjectOptionsOnlyFromFile(path);
  if (options == nullptr) return nullptr;
  OwnedOptions guard(options);
  return GetProjectTargetUsingOptions(path, options);
}

char *GetProjectTargetUsingOptions(const char *path, const ProjectOptions *options) {
  if (path == nullptr || options == nullptr) return nullptr;
  const char *target = options->target;
  if (target == nullptr) return nullptr;
  if (target[0] == '/') return strdup(target);
  MallocText joined(CombineWithDirectoryOf(path, target));
  if (joined == nullptr) return nullptr;
  return RealPathOrCopy(joined.get());
}

TextList GetEnabledSubprojectFiles(const char *path) {
  if (path == nullptr) return nullptr;
  MallocText text(LoadTextFile(path));
  if (text == nullptr) return nullptr;
  json_value *root = nullptr;
  if (json_parse_document_quietly(&root, text.get()) != JSON_PARSE_SUCCESS) {
    MallocText fixed(FixJson(text.get()));
    root = nullptr;
    if (fixed == nullptr || json_parse_document_quietly(&root, fixed.get()) != JSON_PARSE_SUCCESS) return nullptr;
  }
  JsonTree tree(root);
  json_value *root_member = json_find_first_label(root, "Root");
  if (root_member == nullptr || root_member->child == nullptr || root_member->child->type != JSON_OBJECT)
    return nullptr;
  MallocText project_dir(GetPathFromFilename(path));
  if (project_dir == nullptr) return nullptr;

  // The loader's order: a folder's subfolders, each with all it holds,
  // before its own files.
  TextListBuilder found;
  auto take_files = [&](json_value *folder) {
    json_value *files = GetArrayMember(folder, "Files");
    for (json_value *file = files ? files->child : nullptr; file != nullptr; file = file->next) {
      MallocText name(GetStringCopy("filename", file));
      if (name == nullptr) continue;
      BackSlashToSlash(name.get());
      if (IsProjectFilename(name.get()) != 1) continue;
      const char *enabled = GetJsonString("enabled", file);
      if (enabled != nullptr && strtol(enabled, nullptr, 10) != 1) continue;
      MallocText joined(name.get()[0] != '/' ? CombinePaths(project_dir.get(), name.get())
                                             : strdup(name.get()));
      if (joined == nullptr) continue;
      found.Append(RealPathOrCopy(joined.get()));
    }
  };
  // Depth first with an explicit stack, as the loader walks; a folder
  // without a name is left out with all it holds, as the loader leaves it.
  struct Frame {
    json_value *folder;
    json_value *next_subfolder;
  };
  auto first_subfolder = [](json_value *object) -> json_value * {
    json_value *folders = GetArrayMember(object, "Folders");
    return folders != nullptr ? folders->child : nullptr;
  };
  std::vector<Frame> frames = {{root_member->child, first_subfolder(root_member->child)}};
  while (!frames.empty()) {
    Frame &top = frames.back();
    if (top.next_subfolder != nullptr) {
      json_value *subfolder = top.next_subfolder;
      top.next_subfolder = subfolder->next;
      if (GetJsonString("Name", subfolder) != nullptr) frames.push_back({subfolder, first_subfolder(subfolder)});
      continue;
    }
    take_files(top.folder);
    frames.pop_back();
  }
  return found.Release();
}
