#include "driver/init_project.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/compile_commands.h"
#include "format/json.h"
#include "util/heap.h"
#include "util/host_interface.h"
#include "util/paths.h"

namespace {

enum Kind { kNone, kFortran, kC, kInclude, kSubproject };

// By extension (case matters: .F90 is a preprocessed Fortran source).
Kind KindOf(const std::string &name) {
  static const struct {
    const char *extension;
    Kind kind;
  } kKinds[] = {
      {"f", kFortran},   {"for", kFortran}, {"ftn", kFortran}, {"f77", kFortran}, {"f90", kFortran},
      {"f95", kFortran}, {"f03", kFortran}, {"f08", kFortran}, {"F", kFortran},   {"FOR", kFortran},
      {"F90", kFortran}, {"F95", kFortran}, {"F03", kFortran}, {"F08", kFortran}, {"fpp", kFortran},
      {"c", kC},         {"inc", kInclude}, {"fi", kInclude},  {"h", kInclude},   {"prj", kSubproject},
      {"vrprj", kSubproject},
  };
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return kNone;
  const std::string extension = name.substr(dot + 1);
  for (const auto &entry : kKinds)
    if (extension == entry.extension) return entry.kind;
  return kNone;
}

// Directories that hold what builds leave, not sources: hidden ones and
// CMake's anywhere, and at the top the project's own build and module
// directories (a "build" folder deeper down may well hold sources).
bool IsSkippedDirectory(const std::string &name, bool top) {
  return name[0] == '.' || name == "CMakeFiles" || (top && (name == "build" || name == "modules"));
}

// Whether the Fortran source `path` holds a main program: a statement
// "PROGRAM name" at the start of a line (any case), outside comments.
bool HoldsMainProgram(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) continue;
    std::string word;
    while (at < line.size() && isalpha(static_cast<unsigned char>(line[at]))) word.push_back(line[at++]);
    LowerCase(word.data());
    if (word != "program" || at >= line.size() || (line[at] != ' ' && line[at] != '\t')) continue;
    at = line.find_first_not_of(" \t", at);
    if (at != std::string::npos && (isalpha(static_cast<unsigned char>(line[at])) || line[at] == '_')) return true;
  }
  return false;
}

struct Walk {
  std::string top;  // the project directory, with a trailing slash
  int sources = 0;
  int includes = 0;
  int subprojects = 0;
  bool main_program = false;
  std::vector<std::string> programs;      // Fortran sources holding a main program, relative
  std::set<std::string> files;            // every file listed, relative
  std::set<std::string> directories;      // every folder walked, relative ("" the top)
  std::vector<std::pair<std::string, std::string>> included;  // (including file, name it includes)
  const std::set<std::string> *leave_out = nullptr;  // files not listed (a second walk)
};

// The names the lines "include 'name'" (Fortran, any case) and
// "#include "name"" of the file at `path` name.
std::vector<std::string> IncludedNames(const std::string &path) {
  std::vector<std::string> names;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) continue;
    if (line[at] == '#') at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.size() < at + 7) continue;
    std::string word = line.substr(at, 7);
    LowerCase(word.data());
    if (word != "include") continue;
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '\'' && line[at] != '"')) continue;
    const size_t end = line.find(line[at], at + 1);
    if (end != std::string::npos && end > at + 1) names.push_back(line.substr(at + 1, end - at - 1));
  }
  return names;
}

std::vector<std::string> SortedEntries(const std::string &directory) {
  std::vector<std::string> names;
  HostListDirectory(
      directory.c_str(),
      [](const char *name, int, void *context) { static_cast<std::vector<std::string> *>(context)->push_back(name); },
      &names);
  return names;
}

// The project file of the subdirectory `directory`, or empty.
std::string SubprojectIn(const std::string &directory) {
  for (const std::string &name : SortedEntries(directory))
    if (KindOf(name) == kSubproject) return name;
  return std::string();
}

// Appends the folder object body ("Folders" and "Files") of `relative`
// (empty for the top) to `out`; false when it holds nothing.
bool WriteFolder(Walk *walk, const std::string &relative, const std::string &indent, std::string *out) {
  const std::string directory = walk->top + relative;
  std::vector<std::string> folders, files;
  for (const std::string &name : SortedEntries(directory)) {
    const std::string path = directory + name;
    struct stat info;
    if (HostStatus(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (IsSkippedDirectory(name, relative.empty())) continue;
      const std::string sub = SubprojectIn(path + "/");
      if (!sub.empty()) {
        walk->subprojects++;
        files.push_back(indent + "{ \"filename\": " + JsonQuoted(relative + name + "/" + sub) +
                        ", \"enabled\": 1 }");
        continue;
      }
      std::string body;
      if (!WriteFolder(walk, relative + name + "/", indent, &body)) continue;
      folders.push_back(indent + "{\n" + indent + "  \"Name\": " + JsonQuoted("+" + name) + ",\n" + body +
                        indent + "}");
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    const Kind kind = KindOf(name);
    if (kind == kNone || kind == kSubproject) continue;  // a project file beside sources is not ours
    if (walk->leave_out && walk->leave_out->count(relative + name)) continue;
    walk->files.insert(relative + name);
    walk->directories.insert(relative);
    for (const std::string &included : IncludedNames(path)) walk->included.push_back({relative + name, included});
    const std::string listed = JsonQuoted(relative + name);
    if (kind == kInclude) {
      walk->includes++;
      files.push_back(indent + "{ \"filename\": " + listed + " }");
      continue;
    }
    walk->sources++;
    if (kind == kFortran && HoldsMainProgram(path)) {
      walk->main_program = true;
      walk->programs.push_back(relative + name);
    }
    files.push_back(indent + "{ \"filename\": " + listed + ", \"enabled\": 1 }");
  }
  if (folders.empty() && files.empty()) return false;
  auto list = [&](const char *label, const std::vector<std::string> &items) {
    if (items.empty()) return;
    *out += indent + "  \"" + label + "\": [\n";
    for (size_t i = 0; i < items.size(); i++) {
      // Every line of an item one step further in.
      std::string item = "    " + items[i];
      for (size_t at = item.find('\n'); at != std::string::npos; at = item.find('\n', at + 5)) item.insert(at + 1, "    ");
      *out += item + (i + 1 < items.size() ? ",\n" : "\n");
    }
    *out += indent + "  ],\n";
  };
  list("Folders", folders);
  list("Files", files);
  // No comma after the last member.
  out->erase(out->size() - 2, 1);
  return true;
}


// The folders (relative to the top, with a trailing slash, "" for the top)
// that hold a file some listed file includes by a name relative to that
// folder, when the file is not found beside the one that includes it: the
// compiler finds it there only through the include path.
std::vector<std::string> IncludeFolders(const Walk &walk) {
  std::set<std::string> folders;
  for (const auto &[includer, name] : walk.included) {
    const size_t slash = includer.rfind('/');
    const std::string beside = slash == std::string::npos ? "" : includer.substr(0, slash + 1);
    if (walk.files.count(beside + name)) continue;
    for (const std::string &folder : walk.directories)
      if (folder != beside && walk.files.count(folder + name)) folders.insert(folder);
  }
  return std::vector<std::string>(folders.begin(), folders.end());
}

// The "Options" member of a project: `type`, `target`, its build and module
// directories, the include folders (relative to the project file) after the
// default one, and whether "vrprjtk test" runs it.
std::string OptionsText(int type, const std::string &target, const std::string &build, const std::string &modules,
                        const std::vector<std::string> &include_folders, bool test) {
  std::string includes = "[\"Default Include Directory\"";
  for (const std::string &folder : include_folders) {
    std::string entry = folder;
    while (entry.size() > 1 && entry.back() == '/') entry.pop_back();
    includes += ", " + JsonQuoted(entry.empty() ? "." : entry);
  }
  includes += "]";
  return "  \"Options\": {\n"
         "    \"Revision\": 2,\n"
         "    \"Type\": " + std::to_string(type) + ",\n"
         "    \"Target\": " + JsonQuoted(target) + ",\n"
         "    \"File Options\": {\n"
         "      \"Build Directory\": " + JsonQuoted(build) + ",\n"
         "      \"Module Directory\": " + JsonQuoted(modules) + ",\n"
         "      \"Library Directories\": [\"Default Library Directory\"],\n"
         "      \"Include Directories\": " + includes + "\n"
         "    },\n"
         "    \"Compiler Options\": { \"Fortran Flags\": \"\", \"C Flags\": \"\", \"Link Flags\": \"\" },\n"
         "    \"Build Options\": { \"Makefile\": \"Makefile\", \"Auto Makefile\": \"true\", "
         "\"Auto Management\": \"true\" },\n"
         "    \"Launch Options\": { \"Command Line Arguments\": \"\", \"Working Directory\": \"\"" +
         std::string(test ? ", \"Test\": \"true\"" : "") + " }\n"
         "  }\n}\n";
}

// `path` (relative to the top) as seen from the folder `from` (relative to
// the top, with a trailing slash, "" for the top).
std::string RelativeTo(const std::string &from, const std::string &path) {
  std::string up;
  for (char c : from)
    if (c == '/') up += "../";
  return up + path;
}

// The folder part of a relative path, with its trailing slash ("" for none).
std::string FolderOf(const std::string &relative) {
  const size_t slash = relative.rfind('/');
  return slash == std::string::npos ? "" : relative.substr(0, slash + 1);
}

// The base name of a relative path without its extension.
std::string StemOf(const std::string &relative) {
  std::string base = relative.substr(relative.rfind('/') == std::string::npos ? 0 : relative.rfind('/') + 1);
  return base.substr(0, base.rfind('.'));
}

// Whether the relative path lies below a folder named test or tests.
bool UnderTests(const std::string &relative) {
  const std::string wrapped = "/" + relative;
  return wrapped.find("/test/") != std::string::npos || wrapped.find("/tests/") != std::string::npos;
}

std::string Plural(int count, const char *word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

std::string ProjectDocument(const std::string &name, const std::string &root, const std::string &options) {
  return "{\n  \"Name\": " + JsonQuoted(name) + ",\n  \"Root\": {\n" + root + "  },\n" + options;
}

// A "Files" folder body of the given entries.
std::string FilesBody(const std::vector<std::string> &entries) {
  std::string body = "    \"Files\": [\n";
  for (size_t i = 0; i < entries.size(); i++)
    body += "      { \"filename\": " + JsonQuoted(entries[i]) + ", \"enabled\": 1 }" + (i + 1 < entries.size() ? ",\n" : "\n");
  return body + "    ]\n";
}

}  // namespace

std::vector<InitFile> MakeInitialProjectFiles(const std::string &directory, std::string *summary) {
  std::vector<InitFile> written;
  Walk walk;
  walk.top = directory;
  if (walk.top.empty() || walk.top.back() != '/') walk.top += '/';
  if (!HostListDirectory(walk.top.c_str(), nullptr, nullptr)) return written;
  std::string name = directory;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') + 1);
  if (name.empty()) name = "project";

  std::string root;
  if (!WriteFolder(&walk, "", "  ", &root)) root = "";
  const std::vector<std::string> include_folders = IncludeFolders(walk);
  const std::string counts = Plural(walk.sources, "source") + ", " + Plural(walk.includes, "include file") +
                             (walk.subprojects ? ", " + Plural(walk.subprojects, "sub-project") : std::string());
  if (walk.programs.size() <= 1) {
    const int type = walk.main_program ? 0 : 2;
    written.push_back({name + ".prj", ProjectDocument(name, root, OptionsText(type, type == 0 ? name : "lib" + name + ".a",
                                                                            "build", "modules", include_folders,
                                                                            false))});
    *summary = counts + "; " + (type == 0 ? "an executable '" + name : "a static library 'lib" + name + ".a") + "'";
    return written;
  }

  // Several main programs: one executable project per program, the other
  // sources in a static library they share. The first program outside
  // test/ and tests/ (else the first) is the top project's own; the others
  // are its sub-projects, those below test/ or tests/ marked as tests.
  std::vector<std::string> programs = walk.programs;
  std::stable_partition(programs.begin(), programs.end(), [](const std::string &p) { return !UnderTests(p); });
  const std::set<std::string> program_set(programs.begin(), programs.end());
  Walk shared;
  shared.top = walk.top;
  shared.leave_out = &program_set;
  std::string shared_root;
  if (!WriteFolder(&shared, "", "  ", &shared_root)) shared_root = "";
  const std::string library = name + "-lib.prj";
  written.push_back({library, ProjectDocument(name + "-lib", shared_root,
                                              OptionsText(2, "lib" + name + ".a", "build/lib", "modules/lib",
                                                          include_folders, false))});
  std::vector<std::string> top_entries = {programs[0], library};
  std::set<std::string> stems = {name, name + "-lib"};
  int tests = 0;
  for (size_t i = 1; i < programs.size(); i++) {
    const std::string folder = FolderOf(programs[i]);
    std::string stem = StemOf(programs[i]);
    while (!stems.insert(folder + stem).second) stem += "_";
    const bool test = UnderTests(programs[i]);
    tests += test ? 1 : 0;
    std::vector<std::string> includes;
    for (const std::string &include : include_folders) includes.push_back(RelativeTo(folder, include));
    const std::string base = programs[i].substr(folder.size());
    written.push_back({folder + stem + ".prj",
                       ProjectDocument(stem, FilesBody({base, RelativeTo(folder, library)}),
                                       OptionsText(0, stem, "build/" + stem, "modules/" + stem, includes, test))});
    top_entries.push_back(folder + stem + ".prj");
  }
  const bool top_test = UnderTests(programs[0]);
  written.push_back({name + ".prj", ProjectDocument(name, FilesBody(top_entries),
                                                   OptionsText(0, name, "build", "modules", include_folders, top_test))});
  *summary = counts + "; " + std::to_string(programs.size()) + " programs: an executable '" + name +
             "', a static library 'lib" + name + ".a' of the other sources, and " +
             Plural(static_cast<int>(programs.size()) - 1, "more executable") +
             (tests ? " (" + Plural(tests, "test") + ")" : std::string());
  return written;
}

std::string MakeInitialProjectText(const std::string &directory, std::string *summary) {
  std::vector<InitFile> files = MakeInitialProjectFiles(directory, summary);
  return files.empty() ? std::string() : files.back().text;
}

bool InitProject(const char *directory) {
  char resolved[4096];
  if (HostRealPath(directory, resolved) == nullptr) {
    printf("ERROR: Cannot make a project of '%s': %s\n", directory, strerror(errno));
    return false;
  }
  std::string summary;
  errno = 0;
  std::vector<InitFile> files = MakeInitialProjectFiles(resolved, &summary);
  if (files.empty()) {
    printf("ERROR: Cannot make a project of '%s': %s\n", directory,
           errno != 0 ? strerror(errno) : "not a directory");
    return false;
  }
  const std::string top = std::string(resolved) + (std::string(resolved) == "/" ? "" : "/");
  // None is written when any exists: init never overwrites.
  for (const InitFile &file : files) {
    struct stat info;
    if (HostLinkStatus((top + file.path).c_str(), &info) == 0) {
      printf("ERROR: %s already exists; init never overwrites it\n", (top + file.path).c_str());
      return false;
    }
  }
  std::vector<std::string> made;
  for (const InitFile &file : files) {
    const std::string path = top + file.path;
    // O_EXCL: an existing project file (or anything else of that name) stays.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool whole = fd >= 0;
    size_t written = 0;
    while (whole && written < file.text.size()) {
      ssize_t n = write(fd, file.text.data() + written, file.text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) whole = false;
      else written += static_cast<size_t>(n);
    }
    if (fd >= 0 && close(fd) != 0) whole = false;
    if (!whole) {
      if (errno == EEXIST)
        printf("ERROR: %s already exists; init never overwrites it\n", path.c_str());
      else
        printf("ERROR: Cannot write %s: %s\n", path.c_str(), strerror(errno));
      if (fd >= 0) unlink(path.c_str());
      for (const std::string &earlier : made) unlink(earlier.c_str());
      return false;
    }
    made.push_back(path);
  }
  for (size_t i = 0; i + 1 < files.size(); i++) printf("Wrote %s\n", made[i].c_str());
  printf("Wrote %s: %s\n", made.back().c_str(), summary.c_str());
  return true;
}

namespace {

// The "filename" of every file entry below the document's "Root", as
// written (escapes decoded).
void ListedNames(const json_value *folder, std::set<std::string> *names) {
  std::vector<const json_value *> stack = {folder};
  while (!stack.empty()) {
    const json_value *current = stack.back();
    stack.pop_back();
    if (!current || current->type != JSON_OBJECT) continue;
    const json_value *files = json_find_first_label(current, "Files");
    if (files && files->child && files->child->type == JSON_ARRAY)
      for (const json_value *file = files->child->child; file; file = file->next) {
        if (file->type != JSON_OBJECT) continue;
        const json_value *name = json_find_first_label(file, "filename");
        if (!name || !name->child || name->child->type != JSON_STRING || !name->child->text) continue;
        char *decoded = json_unescape(name->child->text);
        if (decoded) names->insert(decoded);
        HeapFree(0, 0, decoded);
      }
    const json_value *folders = json_find_first_label(current, "Folders");
    if (folders && folders->child && folders->child->type == JSON_ARRAY)
      for (const json_value *child = folders->child->child; child; child = child->next) stack.push_back(child);
  }
}

// Walks the JSON text from the bracket at `open`, skipping strings: with
// `label`, the offset of the value of that member of the object that opens
// there (npos when it has none); without, the offset of the bracket that
// closes it (npos when none does).
size_t WalkJson(const std::string &text, size_t open, const std::string *label) {
  int depth = 0;
  for (size_t at = open; at < text.size(); at++) {
    const char c = text[at];
    if (c == '"') {
      size_t end = at + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (label && depth == 1 && text.compare(at + 1, end - at - 1, *label) == 0) {
        size_t colon = text.find_first_not_of(" \t\r\n", end + 1);
        if (colon != std::string::npos && text[colon] == ':') return text.find_first_not_of(" \t\r\n", colon + 1);
      }
      at = end;
    } else if (c == '{' || c == '[') {
      depth++;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return label ? std::string::npos : at;
    }
  }
  return std::string::npos;
}

size_t MemberValue(const std::string &text, size_t open, const std::string &label) {
  return WalkJson(text, open, &label);
}

size_t Closing(const std::string &text, size_t open) { return WalkJson(text, open, nullptr); }

}  // namespace

bool UpdateProject(const char *directory) {
  char resolved[4096];
  if (HostRealPath(directory, resolved) == nullptr) {
    printf("ERROR: Cannot update the project of '%s': %s\n", directory, strerror(errno));
    return false;
  }
  std::string top = resolved;
  std::string name = top.substr(top.rfind('/') + 1);
  if (name.empty()) name = "project";
  if (top.back() != '/') top += '/';
  // The shared library of a layout with several programs takes new sources.
  std::string path = top + name + "-lib.prj";
  struct stat info;
  if (HostStatus(path.c_str(), &info) != 0) path = top + name + ".prj";
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      printf("ERROR: Cannot read %s: %s (run vrprjtk init first)\n", path.c_str(), strerror(errno));
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  json_value *root = nullptr;
  if (json_parse_document_quietly(&root, text.c_str()) != JSON_PARSE_SUCCESS) {
    printf("ERROR: %s is not well-formed JSON; it is left as it is\n", path.c_str());
    return false;
  }
  JsonTree tree(root);
  std::set<std::string> listed;
  const json_value *root_folder = json_find_first_label(root, "Root");
  if (root_folder) ListedNames(root_folder->child, &listed);
  // Every project file init would write lists its files relative to the
  // top; the listed names are taken as they are written.
  Walk walk;
  walk.top = top;
  std::string ignored;
  WriteFolder(&walk, "", "  ", &ignored);
  if (path != top + name + ".prj") {
    // The programs have projects of their own.
    for (const std::string &program : walk.programs) listed.insert(program);
  }
  std::vector<std::string> added, missing;
  for (const std::string &file : walk.files)
    if (!listed.count(file) && !listed.count("./" + file)) added.push_back(file);
  for (const std::string &file : listed) {
    if (KindOf(file) == kSubproject) continue;
    if (HostStatus((file[0] == '/' ? file : top + file).c_str(), &info) != 0) missing.push_back(file);
  }
  for (const std::string &file : missing) printf("Listed but missing: %s\n", file.c_str());
  if (added.empty()) {
    printf("%s lists every source below %s\n", path.c_str(), resolved);
    return true;
  }
  std::string entries;
  for (const std::string &file : added)
    entries += ",\n      { \"filename\": " + JsonQuoted(file) +
               (KindOf(file) == kInclude ? std::string(" }") : std::string(", \"enabled\": 1 }"));
  // Into the root folder's "Files", made when there is none; the rest of
  // the text stays as it was.
  const size_t root_value = root_folder ? MemberValue(text, text.find('{'), "Root") : std::string::npos;
  if (root_value == std::string::npos || text[root_value] != '{') {
    printf("ERROR: %s has no \"Root\" folder to add to; it is left as it is\n", path.c_str());
    return false;
  }
  const size_t files = MemberValue(text, root_value, "Files");
  if (files != std::string::npos && text[files] == '[') {
    const size_t close = Closing(text, files);
    if (close == std::string::npos) return false;
    size_t last = text.find_last_not_of(" \t\r\n", close - 1);
    if (last == files) entries.erase(0, 1);  // an empty list: no comma
    text.insert(last + 1, entries + "\n    ");
  } else {
    entries.erase(0, 1);
    text.insert(root_value + 1, "\n    \"Files\": [" + entries + "\n    ]" +
                                    (text[text.find_first_not_of(" \t\r\n", root_value + 1)] == '}' ? "" : ","));
  }
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      printf("ERROR: Cannot write %s\n", temporary.c_str());
      unlink(temporary.c_str());
      return false;
    }
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    printf("ERROR: Cannot write %s: %s\n", path.c_str(), strerror(errno));
    unlink(temporary.c_str());
    return false;
  }
  for (const std::string &file : added) printf("Added %s\n", file.c_str());
  printf("Updated %s: %zu added, %zu listed but missing\n", path.c_str(), added.size(), missing.size());
  return true;
}
