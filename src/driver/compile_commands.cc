/*
 * Builds the text of compile_commands.json from the compile entries of a build view and writes it
 * beside the makefile. MakeCompileCommands turns each entry into one JSON object, quoting every
 * string through JsonQuoted. WriteCompileCommands compares that text with the file's current
 * contents. It replaces the file only when they differ, through a replacing file that is committed
 * or abandoned.
 */
#include "driver/compile_commands.h"

#include <cstdio>
#include <vector>

#include "makefile/rules.h"
#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/replace_file.h"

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

std::string MakeCompileCommands(const BuildView &view, const std::string &directory) {
  std::string base = directory;
  // A relative source is made absolute by joining it to the directory with exactly one slash:
  // "src/a.f90" in "/p" gives "/p/src/a.f90".
  if (!base.empty() && base.back() != '/') base += '/';
  std::string json = "[\n";
  const std::vector<CompileEntry> entries = GetCompileEntries(view);
  for (size_t e = 0; e < entries.size(); e++) {
    const CompileEntry &entry = entries[e];
    json += "  {\n    \"directory\": " + JsonQuoted(directory) + ",\n    \"arguments\": [";
    for (size_t i = 0; i < entry.arguments.size(); i++)
      json += (i ? ", " : "") + JsonQuoted(entry.arguments[i]);
    json += "],\n    \"file\": " +
            JsonQuoted(!entry.source.empty() && entry.source[0] == '/' ? entry.source
                                                                       : base + entry.source) +
            ",\n    \"output\": " + JsonQuoted(entry.object) + "\n  }";
    // No comma follows the last object, since JSON allows no trailing comma. An empty entry list
    // gives "[\n]\n".
    json += e + 1 < entries.size() ? ",\n" : "\n";
  }
  return json + "]\n";
}

char *GetCompileCommandsPath(const char *makefile_path) {
  MallocText directory(GetPathFromFilename(makefile_path));
  return directory ? JoinPathsAsText(directory.get(), "compile_commands.json") : nullptr;
}

bool WriteCompileCommands(const char *makefile_path, const char *directory, const BuildView &view) {
  if (makefile_path == nullptr || directory == nullptr) return false;
  const std::string text = MakeCompileCommands(view, directory);
  char buffer[65536];
  size_t got;
  MallocText path(GetCompileCommandsPath(makefile_path));
  if (!path) return false;
  FILE *old = HostOpenRegularFile(path.get());
  if (old != nullptr) {
    std::string current;
    while ((got = fread(buffer, 1, sizeof buffer, old)) > 0) current.append(buffer, got);
    fclose(old);
    // An identical file is left untouched, so its time stamp does not change.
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
