#include "wmake_parser.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "wmake_macros.h"
#include "wmake_os.h"

namespace {

// Characters no makefile may hold (control characters but tab, bell and
// form feed; a carriage return only before a line end), anywhere, comments
// too: the first one is reported and nothing of the file is read. False
// after reporting it.
bool CheckCharacters(WmMakefile *mf, const char *file, const char *text, size_t length) {
  int number = 1;
  for (size_t i = 0; i < length; i++) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 || byte == '\t' || byte == '\a' || byte == '\f') continue;
    if (byte == '\n') {
      number++;
    } else if (byte != '\r' || (i + 1 < length && text[i + 1] != '\n')) {
      WmReport(mf, kWmFatal, file, number, "Error(F46): Illegal character value (0x%02X)", byte);
      return false;
    }
  }
  return true;
}

// Splits the text into logical lines (comments removed, continuations
// joined) and hands each, with the line of the file where it starts, to
// `each`, which returns false to stop. `$$` and `$#` are kept as they are
// (expansion turns them into `$` and `#`), so that neither starts a comment.
// One line at a time in one buffer: a makefile of 2,000 sources has 20,000
// lines. The text has passed CheckCharacters.
template <typename Each>
void SplitLines(const char *text, size_t length, Each each) {
  std::string current;
  size_t protected_amp = std::string::npos;  // a `$^&`, `$[&` or `$]&` ends here
  bool comment = false;
  int number = 1, start = 1;
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    if (c == '\r' && (i + 1 == length || text[i + 1] == '\n')) continue;
    if (c == '\n') {
      number++;
      if (!comment && !current.empty() && current.back() == '&' &&
          protected_amp != current.size()) {
        current.pop_back();
        continue;
      }
      if (!each(current, start)) return;
      current.clear();
      protected_amp = std::string::npos;
      comment = false;
      start = number;
      continue;
    }
    if (comment) {  // on to the line end
      const char *line_end = static_cast<const char *>(memchr(text + i, '\n', length - i));
      i = (line_end ? static_cast<size_t>(line_end - text) : length) - 1;
      continue;
    }
    if (c == '#') {
      comment = true;
      continue;
    }
    if (c != '$') {  // the plain characters up to the next that matters at once
      size_t end = i + 1;
      while (end < length && text[end] != '\n' && text[end] != '\r' && text[end] != '#' && text[end] != '$') end++;
      current.append(text + i, end - i);
      i = end - 1;
      continue;
    }
    current += c;
    if (i + 1 < length) {
      char next = text[i + 1];
      if (next == '$' || next == '#') {
        current += next;
        i++;
      } else if ((next == '^' || next == '[' || next == ']') && i + 2 < length && text[i + 2] == '&') {
        current += next;
        current += '&';
        i += 2;
        protected_amp = current.size();
      }
    }
  }
  if (!current.empty()) each(current, start);
}

// A logical line: comments removed, continuations joined.
struct Line {
  const std::string &text;
  int number;  // line of the file where it starts
};

bool IsBlank(const std::string &text) {
  return text.find_first_not_of(" \t") == std::string::npos;
}

std::string Trim(const std::string &text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Characters of an unquoted file name.
bool IsFileNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // UTF-8 names
  return c != '\0' && strchr("_-+&$!%'()^{}~@`/\\:.*?", c) != nullptr;
}

// `.WORD`: a directive or an attribute, never a file name unless quoted.
bool IsDotName(const std::string &word) {
  if (word.size() < 2 || word[0] != '.') return false;
  for (size_t i = 1; i < word.size(); i++) {
    char c = word[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

struct AttributeName {
  const char *name;
  uint32_t bit;  // 0: an attribute of the dialect that this tool does not support
};

const AttributeName kAttributes[] = {
    {".SYMBOLIC", kWmSymbolic}, {".EXISTSONLY", kWmExistsOnly}, {".ALWAYS", kWmAlways},
    {".PRECIOUS", kWmPrecious}, {".MULTIPLE", 0},               {".RECHECK", 0},
    {".PROCEDURE", 0},          {".EXPLICIT", 0},               {".AUTODEPEND", 0},
};

struct Token {
  std::string text;
  bool quoted;
};

struct Reader {
  WmMakefile *mf = nullptr;
  const char *file = nullptr;
  bool seen_rule = false;
  std::vector<int32_t> rule_targets;  // targets of the rule being read
  std::vector<bool> rule_accepts;     // false: the target has commands from another rule
};

void AddCommand(Reader &r, const std::string &command, int line) {
  if (!r.seen_rule) {
    WmReport(r.mf, kWmWarning, r.file, line,
             "Warning(W20): Command list does not belong to any target");
    return;
  }
  int32_t serial = r.mf->rule_count;
  for (size_t k = 0; k < r.rule_targets.size(); k++) {
    if (!r.rule_accepts[k]) continue;
    WmTarget &target = r.mf->targets[static_cast<size_t>(r.rule_targets[k])];
    if (target.command_rule != serial) {
      if (target.command_rule >= 0) {
        WmReport(r.mf, kWmError, r.file, line, "Error(E24): More than one command list found for (%s)",
                 target.name.c_str());
        r.rule_accepts[k] = false;
        continue;
      }
      target.command_rule = serial;
    }
    target.commands.push_back(command);
  }
}

// Splits an expanded dependency line into names; false after an error.
bool Tokenize(Reader &r, const std::string &text, int line, std::vector<Token> *tokens) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      i++;
    } else if (c == '"') {
      std::string name;
      size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; j++) {
        if (text[j] == '\\' && j + 1 < text.size() && text[j + 1] == '"') j++;
        name += text[j];
      }
      if (j >= text.size()) {
        WmReport(r.mf, kWmError, r.file, line, "Error: Missing closing quote in (%s)", text.c_str() + i);
        return false;
      }
      tokens->push_back(Token{name, true});
      i = j + 1;
    } else if (IsFileNameChar(c)) {
      size_t j = i;
      while (j < text.size() && IsFileNameChar(text[j])) j++;
      tokens->push_back(Token{text.substr(i, j - i), false});
      i = j;
    } else {
      WmReport(r.mf, kWmWarning, r.file, line,
               "Warning(W18): Unrecognized or out of place character '%c'", c);
      i++;
    }
  }
  return true;
}

void ReadRule(Reader &r, const Line &line) {
  WmMakefile *mf = r.mf;
  // A ';' outside quotes ends the dependency part; the rest is a command.
  std::string head = line.text, command;
  bool quoted = false, has_command = false;
  for (size_t i = 0; i < line.text.size(); i++) {
    char c = line.text[i];
    if (quoted && c == '\\' && i + 1 < line.text.size() && line.text[i + 1] == '"') {
      i++;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      head = line.text.substr(0, i);
      command = Trim(line.text.substr(i + 1));
      has_command = true;
      break;
    }
  }

  // From here on a failure leaves a rule without targets, so that its command
  // lines are dropped quietly.
  r.seen_rule = true;
  r.rule_targets.clear();
  r.rule_accepts.clear();

  std::string expanded, error;
  WmExpandStatus status = WmExpandText(mf, head.c_str(), nullptr, &expanded, &error);
  if (status != kWmExpanded) {
    WmReport(mf, status == kWmExpandFatal ? kWmFatal : kWmError, r.file, line.number, "%s", error.c_str());
    return;
  }
  std::vector<Token> tokens;
  if (!Tokenize(r, expanded, line.number, &tokens)) return;

  std::vector<std::string> targets, dependents;
  uint32_t attributes = 0;
  bool colon = false;
  for (const Token &token : tokens) {
    std::string word = token.text;
    bool ends_with_colon = false;
    if (!token.quoted) {
      if (word.size() >= 2 && word.compare(word.size() - 2, 2, "::") == 0) {
        WmReport(mf, kWmError, r.file, line.number,
                 "Error: Double-colon rules are not supported by this wmake");
        return;
      }
      if (word.back() == ':') {
        ends_with_colon = true;
        word.pop_back();
      }
    }
    if (token.quoted && word.empty()) {
      WmReport(mf, kWmError, r.file, line.number, "Error: Empty file name");
      return;
    }
    if (!word.empty()) {
      if (!token.quoted && IsDotName(word)) {
        if (!colon) {
          WmReport(mf, kWmError, r.file, line.number,
                   "Error: Directive (%s) is not supported by this wmake", word.c_str());
          return;
        }
        const AttributeName *found = nullptr;
        const std::string upper = WmUpper(word);
        for (const AttributeName &attribute : kAttributes)
          if (upper == attribute.name) found = &attribute;
        if (!found) {
          WmReport(mf, kWmError, r.file, line.number, "Error(E09): Unknown dot-name (%s)", word.c_str());
          return;
        }
        if (!found->bit) {
          WmReport(mf, kWmError, r.file, line.number,
                   "Error: Attribute (%s) is not supported by this wmake", word.c_str());
          return;
        }
        attributes |= found->bit;
      } else {
        (colon ? dependents : targets).push_back(word);
      }
    }
    if (ends_with_colon) {
      if (colon) {
        WmReport(mf, kWmError, r.file, line.number, "Error: More than one colon on a dependency line");
        return;
      }
      colon = true;
    }
  }

  if (targets.empty()) {
    if (colon || !dependents.empty() || attributes || has_command)
      WmReport(mf, kWmError, r.file, line.number, "Error: No target before the colon");
    return;
  }
  // Targets without a colon are names of actions.
  if (!colon) attributes |= kWmSymbolic;

  std::vector<int32_t> dependent_ids;
  for (const std::string &name : dependents) dependent_ids.push_back(WmGetTarget(mf, name.c_str()));
  mf->rule_count++;
  for (const std::string &name : targets) {
    int32_t id = WmGetTarget(mf, name.c_str());
    bool repeated = false;
    for (int32_t earlier : r.rule_targets) repeated = repeated || earlier == id;
    if (repeated) continue;
    WmTarget &target = mf->targets[static_cast<size_t>(id)];
    target.dependents.insert(target.dependents.end(), dependent_ids.begin(), dependent_ids.end());
    target.attributes |= attributes;
    r.rule_targets.push_back(id);
    r.rule_accepts.push_back(true);
  }
  if (mf->first_target < 0) mf->first_target = r.rule_targets[0];
  if (has_command && !command.empty()) AddCommand(r, command, line.number);
}

// NAME = value, NAME += value, %NAME = value. False when the line is not a
// macro definition.
bool ReadMacroDefinition(Reader &r, const Line &line) {
  const std::string &text = line.text;
  size_t name_end = 0;
  while (name_end < text.size() && WmIsMacroNameChar(text[name_end])) name_end++;
  if (name_end == 0) return false;
  size_t at = name_end;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) at++;
  bool append = false;
  if (at < text.size() && text[at] == '+' && at + 1 < text.size() && text[at + 1] == '=') {
    append = true;
    at += 2;
  } else if (at < text.size() && text[at] == '=') {
    at += 1;
  } else {
    return false;
  }
  std::string name = text.substr(0, name_end), value = text.substr(at);
  if (name[0] != '%') {
    if (!WmDefineMacro(r.mf, name.c_str(), value.c_str(), append, false))
      WmReport(r.mf, kWmFatal, r.file, line.number, "%s", WmTooLongMessage().c_str());
    return true;
  }
  // Environment variables get their value expanded now.
  std::string variable = WmUpper(name.substr(1)), expanded, error;
  if (variable.empty()) {
    WmReport(r.mf, kWmError, r.file, line.number, "Error(E08): Invalid macro name (%s)", name.c_str());
    return true;
  }
  WmExpandStatus status = WmExpandText(r.mf, value.c_str(), nullptr, &expanded, &error);
  if (status != kWmExpanded) {
    WmReport(r.mf, status == kWmExpandFatal ? kWmFatal : kWmError, r.file, line.number, "%s",
             error.c_str());
    return true;
  }
  if (append) {
    const char *old = WmGetEnvironment(r.mf, variable.c_str());
    bool separated = value[0] == ' ' || value[0] == '\t';
    expanded = std::string(old ? old : "") + (separated ? " " : "") + expanded;
  }
  r.mf->environment[variable] = WmCollapseValue(expanded);
  return true;
}

}  // namespace

bool WmParseText(WmMakefile *mf, const char *file_name, const char *text, size_t length) {
  int32_t errors_before = mf->error_count;
  if (!CheckCharacters(mf, file_name, text, length)) return false;
  Reader r;
  r.mf = mf;
  r.file = file_name;
  SplitLines(text, length, [&](const std::string &text_of_line, int number) {
    if (IsBlank(text_of_line)) return true;
    const Line line{text_of_line, number};
    char first = line.text[0];
    if (first == ' ' || first == '\t') {
      AddCommand(r, Trim(line.text), line.number);
    } else if (first == '!') {
      WmReport(mf, kWmError, file_name, line.number,
               "Error: Preprocessing directives are not supported by this wmake");
    } else if (!ReadMacroDefinition(r, line)) {
      ReadRule(r, line);
    }
    return !mf->fatal;
  });
  return mf->error_count == errors_before;
}

bool WmLoadMakefile(WmMakefile *mf, const char *path) {
  std::unique_ptr<FILE, int (*)(FILE *)> file(WmOsOpenFile(path, "rb"), fclose);
  if (!file) {
    WmReport(mf, kWmError, nullptr, 0, "Error(E32): Opening file (%s): %s", path, strerror(errno));
    return false;
  }
  std::string text;
  struct stat info;  // read into one buffer of the file's size, not grown piece by piece
  if (fstat(fileno(file.get()), &info) == 0 && info.st_size > 0) text.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, got);
  if (ferror(file.get())) {
    WmReport(mf, kWmError, nullptr, 0, "Error(E32): Reading file (%s): %s", path, strerror(errno));
    return false;
  }
  return WmParseText(mf, path, text.data(), text.size());
}

bool WmDefineCommandLineMacro(WmMakefile *mf, const char *definition) {
  const char *equals = strchr(definition, '=');
  if (!equals || equals == definition) return false;
  std::string name(definition, static_cast<size_t>(equals - definition));
  for (char c : name)
    if (!WmIsMacroNameChar(c)) return false;
  if (name[0] == '%') {
    if (name.size() < 2) return false;
    mf->environment[WmUpper(name.substr(1))] = WmCollapseValue(equals + 1);
  } else {
    return WmDefineMacro(mf, name.c_str(), equals + 1, false, true);
  }
  return true;
}
