#include "depends/line_scanner.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "util/owned.h"

// Process-lifetime patterns: compiled once at start-up, never freed.
pcre *fortran_required_regex = nullptr;
pcre *fortran_provided_regex = nullptr;
pcre *fortran_submodule_regex = nullptr;
pcre *fortran_included_regex = nullptr;
pcre *cpp_included_regex = nullptr;

namespace {

// The patterns in compile order. Every one begins with (?i); `^` anchors at
// the start of the statement text.
struct PatternRow {
  pcre **global;
  const char *text;
};
const PatternRow kPatterns[] = {
    {&fortran_required_regex,
     R"re((?i)(?:^|;)\s*USE(?:\s+|(?:(?:\s*,\s*(?:NON_)?INTRINSIC)?\s*::))\s*(?P<module>\w+))re"},
    {&fortran_provided_regex, R"re((?i)^\s*MODULE\s+(?P<module>\w+)\s*$)re"},
    {&fortran_submodule_regex,
     R"re((?i)^\s*SUBMODULE\s*\(\s*(?P<parentmodule>\w+(?:\s*:\s*\w+)*)\s*\)\s*(?P<submodule>\w+))re"},
    {&fortran_included_regex,
     R"re((?i)(?:^|['">]\s*;)\s*INCLUDE\s+(?:\w+_)?[<"'](?P<include>.+?)(?=["'>]))re"},
    {&cpp_included_regex, R"re((?i)(?:^\s*\#\s*include\s+["<](?P<include>[^">]+)*[">]))re"},
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Removes leading blanks by moving the text left, then trailing blanks.
void StripBlanks(char *text) {
  size_t start = 0;
  while (IsBlank(text[start])) start++;
  size_t length = strlen(text + start);
  memmove(text, text + start, length + 1);
  while (length > 0 && IsBlank(text[length - 1])) text[--length] = '\0';
}

// Removes every white-space character: "p : q" -> "p:q".
void RemoveSpaces(char *text) {
  char *out = text;
  for (const char *in = text; *in; in++)
    if (!isspace(static_cast<unsigned char>(*in))) *out++ = *in;
  *out = '\0';
}

void LowerInPlace(char *text) {
  for (; *text; text++) *text = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
}

bool ContainsKeyword(const char *lowered, const char *keyword) {
  return strstr(lowered, keyword) != nullptr;
}

}  // namespace

void CompileDependencyPatterns() {
  for (const PatternRow &row : kPatterns) {
    if (*row.global) continue;
    const char *error = nullptr;
    int error_offset = 0;
    *row.global = pcre_compile(row.text, 0, &error, &error_offset, nullptr);
  }
}

int DependencyPatternsReady() {
  for (const PatternRow &row : kPatterns)
    if (!*row.global) return 0;
  return 1;
}

char *RegexCheckLine(const char *text, pcre *pattern, const char *group) {
  if (!text || !pattern || !group) return nullptr;
  int ovector[30];
  int captured = pcre_exec(pattern, nullptr, text, static_cast<int>(strlen(text)), 0, 0, ovector, 30);
  if (captured < 2) return nullptr;
  size_t size = static_cast<size_t>(ovector[1] - ovector[0]) + 129;
  MallocText block(static_cast<char *>(malloc(size)));
  if (!block) return nullptr;
  if (pcre_copy_named_substring(pattern, text, ovector, captured, group, block.get(),
                                static_cast<int>(size)) < 0)
    return nullptr;
  return block.release();
}

TextList SplitLineStatements(const char *line) {
  if (!line) return nullptr;
  MallocText buffer(strdup(line));
  if (!buffer) return nullptr;
  char *text = buffer.get();

  // A line read with its newline ends in it, so only a line without one
  // loses its trailing blanks here.
  StripBlanks(text);
  if (strlen(text) < 4 || text[0] == '!') return nullptr;
  char *bang = strchr(text, '!');
  if (bang) {
    *bang = '\0';
    StripBlanks(text);
  }

  TextListBuilder statements;
  char *rest = text;
  while (rest) {
    char *statement = rest;
    char *semicolon = strchr(rest, ';');
    if (semicolon) {
      *semicolon = '\0';
      rest = semicolon + 1;
    } else {
      rest = nullptr;
    }
    if (strlen(statement) < 4) continue;
    if (char *copy = strdup(statement)) statements.Append(copy);
  }
  return statements.Release();
}

int ClassifyStatement(const char *statement, StatementInfo *info) {
  if (!info) return STATEMENT_NONE;
  *info = StatementInfo{STATEMENT_NONE, nullptr, nullptr};
  if (!statement || !DependencyPatternsReady()) return STATEMENT_NONE;
  MallocText lowered(strdup(statement));
  if (!lowered) return STATEMENT_NONE;
  LowerInPlace(lowered.get());

  // The substring tests only spare the patterns statements that cannot
  // match; the pattern decides.
  if (ContainsKeyword(lowered.get(), "use")) {
    char *name = RegexCheckLine(statement, fortran_required_regex, "module");
    if (name) {
      LowerInPlace(name);
      *info = StatementInfo{STATEMENT_USE, name, nullptr};
      return STATEMENT_USE;
    }
  }
  if (ContainsKeyword(lowered.get(), "module")) {
    char *name = RegexCheckLine(statement, fortran_provided_regex, "module");
    if (name) {
      LowerInPlace(name);
      *info = StatementInfo{STATEMENT_MODULE, name, nullptr};
      return STATEMENT_MODULE;
    }
  }
  if (ContainsKeyword(lowered.get(), "submodule")) {
    MallocText child(RegexCheckLine(statement, fortran_submodule_regex, "submodule"));
    MallocText parent(RegexCheckLine(statement, fortran_submodule_regex, "parentmodule"));
    if (child && parent) {
      // Submodule names are lower-cased like MODULE and USE names, so that
      // "submodule (Shapes) circle" requires the "shapes" that
      // "module Shapes" provides.
      LowerInPlace(child.get());
      LowerInPlace(parent.get());
      // Blanks may stand around the names and the colon of the parent
      // ("submodule ( p : q ) r"); the module files know the names only.
      RemoveSpaces(parent.get());
      // A submodule is named after its first ancestor, whatever its depth:
      // "submodule (a:p) s" provides a:s (the compiler writes a@s.smod) and
      // requires a:p (it reads a@p.smod).
      size_t ancestor = strcspn(parent.get(), ":");
      size_t size = ancestor + strlen(child.get()) + 2;
      char *provided = static_cast<char *>(malloc(size));
      if (!provided) return STATEMENT_NONE;  // consumed without recording
      snprintf(provided, size, "%.*s:%s", static_cast<int>(ancestor), parent.get(), child.get());
      *info = StatementInfo{STATEMENT_SUBMODULE, provided, parent.release()};
      return STATEMENT_SUBMODULE;
    }
  }
  if (ContainsKeyword(lowered.get(), "include")) {
    char *name = RegexCheckLine(statement, fortran_included_regex, "include");
    if (name) {
      *info = StatementInfo{STATEMENT_INCLUDE, name, nullptr};
      return STATEMENT_INCLUDE;
    }
  }
  return STATEMENT_NONE;
}

void ClearStatementInfo(StatementInfo *info) {
  if (!info) return;
  free(info->name);
  free(info->parent);
  *info = StatementInfo{STATEMENT_NONE, nullptr, nullptr};
}

char *ParseLineMarker(const char *line, int *system_header) {
  if (system_header) *system_header = 0;
  if (!line || line[0] != '#') return nullptr;
  const char *p = line + 1;
  while (*p == ' ' || *p == '\t') p++;
  if (strncmp(p, "line", 4) == 0) {
    p += 4;
    if (*p != ' ' && *p != '\t') return nullptr;
    while (*p == ' ' || *p == '\t') p++;
  }
  if (!isdigit(static_cast<unsigned char>(*p))) return nullptr;
  while (isdigit(static_cast<unsigned char>(*p))) p++;
  if (*p != ' ' && *p != '\t') return nullptr;
  while (*p == ' ' || *p == '\t') p++;
  if (*p != '"') return nullptr;
  p++;
  std::string name;
  for (;; p++) {
    if (*p == '\0' || *p == '\n' || *p == '\r') return nullptr;  // unterminated
    if (*p == '"') break;
    if (*p == '\\' && p[1] != '\0') {
      p++;
      // Octal escapes stand for bytes the preprocessor would not print.
      if (*p >= '0' && *p <= '7') {
        int value = 0;
        for (int i = 0; i < 3 && *p >= '0' && *p <= '7'; i++, p++) value = value * 8 + (*p - '0');
        p--;
        name += static_cast<char>(value);
        continue;
      }
      if (*p == 'n') {
        name += '\n';
        continue;
      }
    }
    name += *p;
  }
  if (name.empty()) return nullptr;
  // Flags: blank-separated numbers up to the end of the line.
  for (p++; *p;) {
    while (*p == ' ' || *p == '\t') p++;
    if (!isdigit(static_cast<unsigned char>(*p))) break;
    long flag = strtol(p, const_cast<char **>(&p), 10);
    if (flag == 3 && system_header) *system_header = 1;
  }
  return strdup(name.c_str());
}
