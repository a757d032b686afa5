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
#include <vector>

#include "driver/compile_commands.h"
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
};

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
    const std::string listed = JsonQuoted(relative + name);
    if (kind == kInclude) {
      walk->includes++;
      files.push_back(indent + "{ \"filename\": " + listed + " }");
      continue;
    }
    walk->sources++;
    if (kind == kFortran && !walk->main_program && HoldsMainProgram(path)) walk->main_program = true;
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

}  // namespace

std::string MakeInitialProjectText(const std::string &directory, std::string *summary) {
  Walk walk;
  walk.top = directory;
  if (walk.top.empty() || walk.top.back() != '/') walk.top += '/';
  if (!HostListDirectory(walk.top.c_str(), nullptr, nullptr)) return std::string();
  std::string name = directory;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.rfind('/') + 1);
  if (name.empty()) name = "project";

  std::string root;
  if (!WriteFolder(&walk, "", "  ", &root)) root = "";
  const int type = walk.main_program ? 0 : 2;
  std::string text = "{\n  \"Name\": " + JsonQuoted(name) + ",\n  \"Root\": {\n" + root + "  },\n";
  text += "  \"Options\": {\n"
          "    \"Revision\": 2,\n"
          "    \"Type\": " + std::to_string(type) + ",\n"
          "    \"Target\": " + JsonQuoted(type == 0 ? name : "lib" + name + ".a") + ",\n"
          "    \"File Options\": {\n"
          "      \"Build Directory\": \"build\",\n"
          "      \"Module Directory\": \"modules\",\n"
          "      \"Library Directories\": [\"Default Library Directory\"],\n"
          "      \"Include Directories\": [\"Default Include Directory\"]\n"
          "    },\n"
          "    \"Compiler Options\": { \"Fortran Flags\": \"\", \"C Flags\": \"\", \"Link Flags\": \"\" },\n"
          "    \"Build Options\": { \"Makefile\": \"Makefile\", \"Auto Makefile\": \"true\", "
          "\"Auto Management\": \"true\" },\n"
          "    \"Launch Options\": { \"Command Line Arguments\": \"\", \"Working Directory\": \"\" }\n"
          "  }\n}\n";
  *summary = std::to_string(walk.sources) + " source" + (walk.sources == 1 ? "" : "s") + ", " +
             std::to_string(walk.includes) + " include file" + (walk.includes == 1 ? "" : "s") +
             (walk.subprojects ? ", " + std::to_string(walk.subprojects) + " sub-project" +
                                     (walk.subprojects == 1 ? "" : "s")
                               : std::string()) +
             "; " + (type == 0 ? "an executable '" + name : "a static library 'lib" + name + ".a") + "'";
  return text;
}

bool InitProject(const char *directory) {
  char resolved[4096];
  if (HostRealPath(directory, resolved) == nullptr) {
    printf("ERROR: Cannot make a project of '%s': %s\n", directory, strerror(errno));
    return false;
  }
  std::string summary;
  std::string text = MakeInitialProjectText(resolved, &summary);
  if (text.empty()) {
    printf("ERROR: Cannot make a project of '%s': %s\n", directory,
           errno != 0 ? strerror(errno) : "not a directory");
    return false;
  }
  std::string name = resolved;
  name = name.substr(name.rfind('/') + 1);
  if (name.empty()) name = "project";
  std::string path = std::string(resolved) + (std::string(resolved) == "/" ? "" : "/") + name + ".prj";
  // O_EXCL: an existing project file (or anything else of that name) stays.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST)
      printf("ERROR: %s already exists; init never overwrites it\n", path.c_str());
    else
      printf("ERROR: Cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool whole = written == text.size() && close(fd) == 0;
  if (!whole) {
    printf("ERROR: Cannot write %s: %s\n", path.c_str(), strerror(errno));
    unlink(path.c_str());
    return false;
  }
  printf("Wrote %s: %s\n", path.c_str(), summary.c_str());
  return true;
}
