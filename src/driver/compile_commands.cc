#include "driver/compile_commands.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <vector>

#include "driver/launch.h"
#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/replace_file.h"

namespace {

// Macro expansion as the make tool does it when a command runs.
std::string Expand(const std::string &text, const std::map<std::string, std::string> &macros, int depth = 0) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '$' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[i + 1];
    if (next == '$' || next == '#') {
      out.push_back(next);
      i++;
      continue;
    }
    if (next != '(') {
      out.push_back(text[i]);
      continue;
    }
    const size_t close = text.find(')', i + 2);
    if (close == std::string::npos) {
      out += text.substr(i);
      break;
    }
    std::string name = text.substr(i + 2, close - i - 2);
    if (!name.empty() && name[0] == '%') {
      const char *value = HostEnvironment(name.c_str() + 1);
      out += value ? value : "";
    } else {
      for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      auto found = macros.find(name);
      if (found != macros.end() && depth < 16) out += Expand(found->second, macros, depth + 1);
    }
    i = close;
  }
  return out;
}

// The first name of a rule line (quoted or bare) and the first dependent.
bool ParseRuleLine(const std::string &line, std::string *target, std::string *first_dependent) {
  std::vector<std::string> names;
  size_t i = 0;
  bool after_colon = false;
  while (i < line.size() && names.size() < 2) {
    if (line[i] == ' ' || line[i] == '\t') {
      i++;
    } else if (line[i] == ':' && !after_colon) {
      after_colon = true;
      if (names.empty()) return false;
      names.resize(1);
      i++;
    } else if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return false;
      if (names.empty() || after_colon) names.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && !(line[end] == ':' && !after_colon)) end++;
      if (names.empty() || after_colon) names.push_back(line.substr(i, end - i));
      i = end;
    }
  }
  if (!after_colon || names.size() < 2) return false;
  *target = names[0];
  *first_dependent = names[1];
  return true;
}

bool IsObjectName(const std::string &name) { return name.size() > 2 && name.compare(name.size() - 2, 2, ".o") == 0; }

}  // namespace

std::string JsonQuoted(const std::string &text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

std::string MakeCompileCommands(const std::string &makefile, const std::string &directory) {
  // Lines, with `&` continuations joined.
  std::vector<std::string> lines;
  std::istringstream in(makefile);
  std::string line, pending;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t comment = line.find('#');
    if (comment != std::string::npos && (comment == 0 || line[comment - 1] != '$')) line.erase(comment);
    if (!line.empty() && line.back() == '&') {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    lines.push_back(pending + line);
    pending.clear();
  }

  // Macros first: commands use the last definition.
  std::map<std::string, std::string> macros;
  for (const std::string &text : lines) {
    if (text.empty() || !(isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) continue;
    size_t end = 0;
    while (end < text.size() && (isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) end++;
    size_t at = end;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
    const bool append = text.compare(at, 2, "+=") == 0;
    if (!append && (at >= text.size() || text[at] != '=')) continue;
    std::string name = text.substr(0, end);
    for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string value = text.substr(at + (append ? 2 : 1));
    const size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? "" : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    macros[name] = append && !macros[name].empty() ? macros[name] + " " + value : value;
  }

  std::string base = directory;
  if (!base.empty() && base.back() != '/') base += '/';
  std::vector<std::string> entries;
  std::map<std::string, bool> seen;
  std::string target, source;
  bool in_object_rule = false;
  for (const std::string &text : lines) {
    if (text.empty()) continue;
    if (text[0] != ' ' && text[0] != '\t') {
      in_object_rule = ParseRuleLine(text, &target, &source) && IsObjectName(target) && !seen[target];
      continue;
    }
    if (!in_object_rule) continue;
    std::string command = text.substr(text.find_first_not_of(" \t"));
    while (!command.empty() && (command[0] == '@' || command[0] == '-')) command.erase(0, 1);
    const std::string expanded = Expand(command, macros);
    std::vector<std::string> words = SplitArguments(expanded.c_str(), true);
    bool compiles = false;
    for (const std::string &word : words) compiles = compiles || word == "-c";
    if (!compiles) continue;
    seen[target] = true;
    in_object_rule = false;
    std::string entry = "  {\n    \"directory\": " + JsonQuoted(directory) + ",\n    \"arguments\": [";
    for (size_t i = 0; i < words.size(); i++) entry += (i ? ", " : "") + JsonQuoted(words[i]);
    entry += "],\n    \"file\": " + JsonQuoted(source[0] == '/' ? source : base + source) +
             ",\n    \"output\": " + JsonQuoted(target) + "\n  }";
    entries.push_back(entry);
  }
  std::string json = "[\n";
  for (size_t i = 0; i < entries.size(); i++) json += entries[i] + (i + 1 < entries.size() ? ",\n" : "\n");
  return json + "]\n";
}

char *GetCompileCommandsPath(const char *makefile_path) {
  MallocText directory(GetPathFromFilename(makefile_path));
  return directory ? JoinPathsAsText(directory.get(), "compile_commands.json") : nullptr;
}

bool WriteCompileCommands(const char *makefile_path, const char *directory) {
  if (makefile_path == nullptr || directory == nullptr) return false;
  FILE *file = HostOpenRegularFile(makefile_path);
  if (file == nullptr) return false;
  std::string makefile;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) makefile.append(buffer, got);
  fclose(file);
  const std::string text = MakeCompileCommands(makefile, directory);
  MallocText path(GetCompileCommandsPath(makefile_path));
  if (!path) return false;
  FILE *old = HostOpenRegularFile(path.get());
  if (old != nullptr) {
    std::string current;
    while ((got = fread(buffer, 1, sizeof buffer, old)) > 0) current.append(buffer, got);
    fclose(old);
    if (current == text) return true;
  }
  ReplacingFile replacing;
  FILE *stream = OpenReplacingFile(path.get(), &replacing, nullptr, 0);
  if (stream == nullptr) return false;
  if (fwrite(text.data(), 1, text.size(), stream) != text.size()) {
    AbandonReplacingFile(&replacing);
    return false;
  }
  return CommitReplacingFile(&replacing, nullptr, 0);
}
