#include "depends/line_scanner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "util/owned.h"
#include "util/paths.h"

// Process-lifetime patterns: compiled once at start-up, never freed.
pcre *fortran_required_regex = nullptr;
pcre *fortran_provided_regex = nullptr;
pcre *fortran_submodule_regex = nullptr;
pcre *fortran_included_regex = nullptr;
pcre *cpp_included_regex = nullptr;

namespace {

// The patterns in compile order. Every one begins with (?i); `^` anchors at
// the start of the statement text. A statement holds a ';' only inside a
// character literal (SplitLineStatements splits at every other), so no
// pattern starts a match after one.
struct PatternRow {
  pcre **global;
  const char *text;
};
const PatternRow kPatterns[] = {
    {&fortran_required_regex,
     R"re((?i)^\s*USE(?:\s+|(?:(?:\s*,\s*(?:NON_)?INTRINSIC)?\s*::))\s*(?P<module>\w+))re"},
    {&fortran_provided_regex, R"re((?i)^\s*MODULE\s+(?P<module>\w+)\s*$)re"},
    {&fortran_submodule_regex,
     R"re((?i)^\s*SUBMODULE\s*\(\s*(?P<parentmodule>\w+(?:\s*:\s*\w+)*)\s*\)\s*(?P<submodule>\w+))re"},
    {&fortran_included_regex,
     R"re((?i)^\s*INCLUDE\s*(?:\w+_)?[<"'](?P<include>.+?)(?=["'>]))re"},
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

bool ContainsKeyword(const char *lowered, const char *keyword) {
  return strstr(lowered, keyword) != nullptr;
}

// The quote of the character literal open after `c`, when `quote` is the
// one open before it (0: none). A doubled quote inside a literal closes and
// reopens it, so it needs no rule of its own.
char QuoteAfter(char quote, char c) {
  if (quote) return c == quote ? 0 : quote;
  return c == '\'' || c == '"' ? c : 0;
}

// The first `stop` of `text` outside character literals, or null.
char *FindOutsideLiterals(char *text, char stop) {
  char quote = 0;
  for (char *p = text; *p; p++) {
    if (!quote && *p == stop) return p;
    quote = QuoteAfter(quote, *p);
  }
  return nullptr;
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
  // A '!' or ';' inside a character literal is part of it.
  char *bang = FindOutsideLiterals(text, '!');
  if (bang) {
    *bang = '\0';
    StripBlanks(text);
  }

  TextListBuilder statements;
  char *rest = text;
  while (rest) {
    char *statement = rest;
    char *semicolon = FindOutsideLiterals(rest, ';');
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
  LowerCase(lowered.get());

  // The substring tests only spare the patterns statements that cannot
  // match; the pattern decides.
  if (ContainsKeyword(lowered.get(), "use")) {
    char *name = RegexCheckLine(statement, fortran_required_regex, "module");
    if (name) {
      LowerCase(name);
      *info = StatementInfo{STATEMENT_USE, name, nullptr};
      return STATEMENT_USE;
    }
  }
  if (ContainsKeyword(lowered.get(), "module")) {
    char *name = RegexCheckLine(statement, fortran_provided_regex, "module");
    if (name) {
      LowerCase(name);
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
      LowerCase(child.get());
      LowerCase(parent.get());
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

namespace {

// Reads the quoted file name of a line marker at `p` (on its opening quote),
// with its backslash escapes undone, into `name`. The character after the
// closing quote, or null when the name is unterminated.
const char *ReadMarkerName(const char *p, std::string *name) {
  for (p++;; p++) {
    if (*p == '\0' || *p == '\n' || *p == '\r') return nullptr;  // unterminated
    if (*p == '"') return p + 1;
    if (*p == '\\' && p[1] != '\0') {
      p++;
      // Octal escapes stand for bytes the preprocessor would not print.
      if (*p >= '0' && *p <= '7') {
        int value = 0;
        for (int i = 0; i < 3 && *p >= '0' && *p <= '7'; i++, p++) value = value * 8 + (*p - '0');
        p--;
        *name += static_cast<char>(value);
        continue;
      }
      if (*p == 'n') {
        *name += '\n';
        continue;
      }
    }
    *name += *p;
  }
}

}  // namespace

char *ParseLineMarker(const char *line, int *system_header) {
  if (system_header) *system_header = 0;
  if (!line || line[0] != '#') return nullptr;
  const char *p = line + 1;
  while (*p == ' ' || *p == '\t') p++;
  bool directive = false;
  if (strncmp(p, "line", 4) == 0) {
    p += 4;
    if (*p != ' ' && *p != '\t') return nullptr;
    while (*p == ' ' || *p == '\t') p++;
    directive = true;
  }
  std::string name;
  if (directive && *p == '"') {
    // flang's form: #line "<file>" <n>
    p = ReadMarkerName(p, &name);
    if (!p || (*p != ' ' && *p != '\t')) return nullptr;
    while (*p == ' ' || *p == '\t') p++;
    if (!isdigit(static_cast<unsigned char>(*p))) return nullptr;
    return name.empty() ? nullptr : strdup(name.c_str());
  }
  if (!isdigit(static_cast<unsigned char>(*p))) return nullptr;
  while (isdigit(static_cast<unsigned char>(*p))) p++;
  if (*p != ' ' && *p != '\t') return nullptr;
  while (*p == ' ' || *p == '\t') p++;
  if (*p != '"') return nullptr;
  p = ReadMarkerName(p, &name);
  if (!p || name.empty()) return nullptr;
  // Flags: blank-separated numbers up to the end of the line.
  while (*p) {
    while (*p == ' ' || *p == '\t') p++;
    if (!isdigit(static_cast<unsigned char>(*p))) break;
    long flag = strtol(p, const_cast<char **>(&p), 10);
    if (flag == 3 && system_header) *system_header = 1;
  }
  return strdup(name.c_str());
}

namespace {

// One physical line of a source text: [start, end) without its line end,
// `next` the start of the following line.
struct PhysicalLine {
  size_t start = 0;
  size_t end = 0;
  size_t next = 0;
};

PhysicalLine PhysicalLineAt(const SourceLineReader &reader, size_t at) {
  PhysicalLine line;
  line.start = at;
  const void *newline = memchr(reader.text + at, '\n', reader.size - at);
  if (newline) {
    line.end = static_cast<size_t>(static_cast<const char *>(newline) - reader.text);
    line.next = line.end + 1;
  } else {
    line.end = line.next = reader.size;
  }
  // A carriage return before the newline belongs to the line end.
  if (line.end > line.start && reader.text[line.end - 1] == '\r') line.end--;
  return line;
}

bool IsMarkerLine(const SourceLineReader &reader, const PhysicalLine &line) {
  return reader.markers && line.end > line.start && reader.text[line.start] == '#';
}

// The text of [from, to) cut at its first '!' outside character literals,
// with trailing blanks removed. `*quote` (null: none) is the quote of a
// literal continued from an earlier line and open at `from`; it is set to
// the quote of the literal still open at the end.
std::string CodeText(const char *text, size_t from, size_t to, char *quote = nullptr) {
  char open = quote ? *quote : 0;
  size_t end = from;
  for (; end < to; end++) {
    if (!open && text[end] == '!') break;
    open = QuoteAfter(open, text[end]);
  }
  if (quote) *quote = open;
  while (end > from && IsBlank(text[end - 1])) end--;
  return std::string(text + from, end - from);
}

// First position of [from, to) that is not a blank (`to` when none).
size_t SkipBlanks(const char *text, size_t from, size_t to) {
  while (from < to && IsBlank(text[from])) from++;
  return from;
}

// Free form: a line holding nothing but blanks or a comment.
bool IsFreeCommentLine(const SourceLineReader &reader, const PhysicalLine &line) {
  size_t first = SkipBlanks(reader.text, line.start, line.end);
  return first == line.end || reader.text[first] == '!';
}

// Free form: the line's statement goes on on the next line.
bool FreeLineContinues(const SourceLineReader &reader, const PhysicalLine &line) {
  if (IsMarkerLine(reader, line) || IsFreeCommentLine(reader, line)) return false;
  std::string code = CodeText(reader.text, line.start, line.end);
  return !code.empty() && code.back() == '&';
}

// Fixed form: a comment line (C, c, *, D, d or ! in column 1, '!' as the
// first character that is not blank outside column 6) or a blank one.
bool IsFixedCommentLine(const SourceLineReader &reader, const PhysicalLine &line) {
  if (line.end == line.start) return true;
  char first = reader.text[line.start];
  if (strchr("cC*dD!", first)) return true;
  size_t nonblank = SkipBlanks(reader.text, line.start, line.end);
  if (nonblank == line.end) return true;
  return reader.text[nonblank] == '!' && nonblank - line.start != 5;
}

// Fixed form: where the text of a continuation line starts, or 0 when the
// line continues nothing.
size_t FixedContinuationStart(const SourceLineReader &reader, const PhysicalLine &line) {
  if (IsMarkerLine(reader, line) || IsFixedCommentLine(reader, line)) return 0;
  const char *text = reader.text + line.start;
  size_t length = line.end - line.start;
  if (text[0] == '\t') {
    return length >= 2 && text[1] >= '1' && text[1] <= '9' ? line.start + 2 : 0;
  }
  if (length < 6) return 0;
  for (int column = 0; column < 5; column++)
    if (text[column] != ' ') return 0;
  if (text[5] == ' ' || text[5] == '0' || text[5] == '\t') return 0;
  return line.start + 6;
}

// Hands on the physical line [at, next) in pieces, as read.
void StartPieces(SourceLineReader *reader, const PhysicalLine &line) {
  reader->pieces.assign(reader->text + line.start, line.next - line.start);
  reader->piece_at = 0;
}

// Joins the free-form statement that starts on `first` (which continues).
std::string JoinFreeStatement(SourceLineReader *reader, const PhysicalLine &first) {
  char quote = 0;
  std::string joined = CodeText(reader->text, first.start, first.end, &quote);
  joined.pop_back();  // the '&'
  size_t at = first.next;
  while (at < reader->size) {
    PhysicalLine line = PhysicalLineAt(*reader, at);
    at = line.next;
    if (IsMarkerLine(*reader, line)) {
      reader->passed_markers.emplace_back(reader->text + line.start, line.next - line.start);
      continue;
    }
    if (IsFreeCommentLine(*reader, line)) continue;
    size_t from = SkipBlanks(reader->text, line.start, line.end);
    from = reader->text[from] == '&' ? from + 1 : line.start;
    std::string code = CodeText(reader->text, from, line.end, &quote);
    const bool continues = !code.empty() && code.back() == '&';
    if (continues) code.pop_back();
    joined += code;
    if (!continues) break;
  }
  reader->at = at;
  return joined;
}

// Joins the fixed-form statement that starts on `first` with the
// continuation lines that follow it; empty when none follows.
bool JoinFixedStatement(SourceLineReader *reader, const PhysicalLine &first, std::string *joined) {
  bool any = false;
  char quote = 0;
  size_t at = first.next;
  std::vector<std::string> markers;
  for (;;) {
    // Comment lines and markers before the next continuation line belong to
    // the statement only when such a line follows.
    size_t look = at;
    std::vector<std::string> passed;
    size_t start = 0;
    PhysicalLine line;
    while (look < reader->size) {
      line = PhysicalLineAt(*reader, look);
      if (IsMarkerLine(*reader, line)) {
        passed.emplace_back(reader->text + line.start, line.next - line.start);
        look = line.next;
        continue;
      }
      if (IsFixedCommentLine(*reader, line)) {
        look = line.next;
        continue;
      }
      start = FixedContinuationStart(*reader, line);
      break;
    }
    if (look >= reader->size || start == 0) break;
    if (!any) *joined = CodeText(reader->text, first.start, first.end, &quote);
    any = true;
    *joined += CodeText(reader->text, start, line.end, &quote);
    for (std::string &marker : passed) markers.push_back(std::move(marker));
    at = line.next;
  }
  if (!any) return false;
  for (std::string &marker : markers) reader->passed_markers.push_back(std::move(marker));
  reader->at = at;
  return true;
}

}  // namespace

void BlankConditionalSentinels(std::string *text, int form) {
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    const size_t next = end == std::string::npos ? text->size() : end + 1;
    if (end == std::string::npos) end = text->size();
    if (end > start && (*text)[end - 1] == '\r') end--;
    size_t sentinel = std::string::npos;
    if (form == SOURCE_FORM_FIXED) {
      if (end - start >= 2 && strchr("!cC*", (*text)[start]) && (*text)[start + 1] == '$') {
        sentinel = start;
        // Columns 3 to 5 hold blanks or a label; a tab ends them.
        for (size_t column = start + 2; column < start + 5 && column < end; column++) {
          const char c = (*text)[column];
          if (c == '\t') break;
          if (c != ' ' && !isdigit(static_cast<unsigned char>(c))) {
            sentinel = std::string::npos;
            break;
          }
        }
      }
    } else {
      size_t first = start;
      while (first < end && IsBlank((*text)[first])) first++;
      if (end - first >= 2 && (*text)[first] == '!' && (*text)[first + 1] == '$' &&
          (first + 2 == end || IsBlank((*text)[first + 2]) || (*text)[first + 2] == '&'))
        sentinel = first;
    }
    if (sentinel != std::string::npos) (*text)[sentinel] = (*text)[sentinel + 1] = ' ';
    start = next;
  }
}

void StartSourceLines(SourceLineReader *reader, const char *text, size_t size, int form,
                      bool markers, bool openmp) {
  *reader = SourceLineReader();
  reader->text = text;
  reader->size = text ? size : 0;
  reader->form = form;
  reader->markers = markers;
  if (openmp && text) {
    // The reader works on its own copy, whose sentinels are blanked.
    reader->conditional.assign(text, size);
    BlankConditionalSentinels(&reader->conditional, form);
    reader->text = reader->conditional.data();
  }
}

namespace {

// The next piece of the physical line being handed on; 0 when none is left.
int NextPiece(SourceLineReader *reader, std::string *line) {
  if (reader->piece_at >= reader->pieces.size()) return 0;
  size_t length = std::min<size_t>(DEPENDS_LINE_PIECE, reader->pieces.size() - reader->piece_at);
  line->assign(reader->pieces, reader->piece_at, length);
  reader->piece_at += length;
  return 1;
}

}  // namespace

int NextSourceLine(SourceLineReader *reader, std::string *line, std::string *marker) {
  marker->clear();
  if (NextPiece(reader, line)) return 1;
  reader->pieces.clear();
  reader->piece_at = 0;
  if (reader->at >= reader->size) return 0;

  PhysicalLine physical = PhysicalLineAt(*reader, reader->at);
  if (IsMarkerLine(*reader, physical)) {
    marker->assign(reader->text + physical.start, physical.next - physical.start);
  } else if (reader->form == SOURCE_FORM_FIXED) {
    std::string joined;
    if (!IsFixedCommentLine(*reader, physical) && JoinFixedStatement(reader, physical, &joined)) {
      *line = joined + "\n";
      return 1;
    }
  } else if (FreeLineContinues(*reader, physical)) {
    *line = JoinFreeStatement(reader, physical) + "\n";
    return 1;
  }
  reader->at = physical.next;
  StartPieces(reader, physical);
  if (NextPiece(reader, line)) return 1;
  // An empty last line without a line end: nothing is left.
  marker->clear();
  return 0;
}
