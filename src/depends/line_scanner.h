#pragma once
// The pure core of the Fortran dependency scanner: turning one line of source
// text into statements and classifying each statement as a USE, MODULE,
// SUBMODULE or INCLUDE statement. Nothing here touches the disk or the index;
// fortran_depends.h connects it to files and to the relation tables.
//
// The scanner is shallow on purpose: it works on physical lines (read in
// pieces of at most 510 characters) split at semicolons, recognises a
// statement by a case-insensitive substring test followed by one regular
// expression, and does not parse Fortran.

#include <pcre.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/text_list.h"

// The five patterns, compiled once by CompileDependencyPatterns (from
// InitializeDependencies) and never freed. A pattern that failed to compile
// stays null. cpp_included_regex is compiled but never executed.
extern pcre *fortran_required_regex;
extern pcre *fortran_provided_regex;
extern pcre *fortran_submodule_regex;
extern pcre *fortran_included_regex;
extern pcre *cpp_included_regex;

// Longest piece of a physical line handled as one line; longer lines are
// read in pieces of this many characters, each scanned as a line of its own.
enum { DEPENDS_LINE_PIECE = 510 };

// Compiles the five patterns (compile options 0) into their globals, in table
// order. Compile errors are not reported; the global stays null. Calling it
// again does nothing for patterns already compiled.
void CompileDependencyPatterns();

// 1 when all five patterns compiled, else 0.
int DependencyPatternsReady();

// Runs `pattern` once on `text` from offset 0 and returns a copy of the named
// `group` of the first match (malloc'd; release with free), or null when
// there is no match, the group captured nothing, or memory runs out. A match
// that captured fewer than two strings counts as no match.
char *RegexCheckLine(const char *text, pcre *pattern, const char *group);

// Splits one line (or 510-character piece) as read, newline included, into
// its statements: leading and trailing blanks stripped (trailing ones only
// when the line has no newline), the line skipped when shorter than 4
// characters or starting with '!', cut at the first '!' and re-stripped,
// split at every ';' (later statements keep their leading blanks), and every
// statement shorter than 4 characters left out. A '!' or ';' inside a
// character literal ('...' or "...", a doubled quote standing for one)
// neither cuts nor splits. Returns a list of malloc'd statement texts
// (release with ClearSimpleNodes); null when none remain.
TextList SplitLineStatements(const char *line);

// What one statement records.
enum StatementKind {
  STATEMENT_NONE = 0,
  STATEMENT_USE = 1,        // name: required module, lower case
  STATEMENT_MODULE = 2,     // name: provided module, lower case
  STATEMENT_SUBMODULE = 3,  // name: provided "ancestor:child", parent: required
                            // parent, "ancestor" or "ancestor:p" (both lower
                            // case, parent without the blanks it may be
                            // written with)
  STATEMENT_INCLUDE = 4,    // name: included file exactly as written, or
                            // the file found for it (absolute)
  STATEMENT_SYSTEM_INCLUDE = 5,  // name: a system header the preprocessor
                                 // read (absolute); never a prerequisite
};

struct StatementInfo {
  int kind;      // StatementKind
  char *name;    // malloc'd, or null
  char *parent;  // malloc'd, or null (submodules only)
};

// Classifies one statement, trying USE, MODULE, SUBMODULE and INCLUDE in
// that order; fills `info` (its texts are malloc'd; release them with
// ClearStatementInfo) and returns the kind. STATEMENT_NONE (with null texts)
// when nothing matches, the patterns are not compiled, or memory runs out.
int ClassifyStatement(const char *statement, StatementInfo *info);

// Releases the texts of `info` and resets it to STATEMENT_NONE.
void ClearStatementInfo(StatementInfo *info);

// Reads a line marker of the preprocessor's output, `# <line> "<file>"`
// followed by optional flags (GNU form; "#line <n> "<file>"" too), or
// `#line "<file>" <n>` (flang's form, without flags): returns
// the file name with its backslash escapes undone (malloc'd; release with
// free), or null when `line` is no such marker or memory runs out. Sets
// `*system_header` (when not null) to 1 when the flags hold 3, the mark of a
// system header, else 0.
char *ParseLineMarker(const char *line, int *system_header);

// How a source continues a statement onto the next line.
enum SourceForm {
  SOURCE_FORM_FREE = 0,   // '&' ends the line, an optional '&' starts the next
  SOURCE_FORM_FIXED = 1,  // a character other than blank or '0' in column 6
};

// Hands a whole source text to the scanner line by line. A physical line
// that does not continue a statement onto the next is handed on as read: in
// pieces of at most DEPENDS_LINE_PIECE characters, the last with its newline.
// A statement continued over several physical lines is handed on as one line
// (ending in a newline), however long, so that no piece of it is classified
// on its own:
//   free form: the line's text before its first '!', blanks trimmed, ends in
//     '&'; the next line that is neither blank nor a comment carries on, after
//     its leading '&' when it has one, else from its first column;
//   fixed form: the following lines whose columns 1 to 5 are blank and whose
//     column 6 holds neither a blank nor '0' (or that start with a tab and a
//     digit 1 to 9) carry on from column 7 (after the digit).
// Each physical line's text is cut at its first '!' outside character
// literals before joining (a literal may itself be continued); comment and
// blank lines between continued lines are passed over. With `markers` (the
// preprocessor's output), a line that begins with '#' is a line marker: it
// never continues a statement, and NextSourceLine names it in `*marker`.
// With `openmp`, OpenMP conditional compilation lines are statement lines
// (see BlankConditionalSentinels); without, they are comments.
struct SourceLineReader {
  const char *text = nullptr;
  size_t size = 0;
  size_t at = 0;  // start of the next physical line
  int form = SOURCE_FORM_FREE;
  bool markers = false;
  std::string conditional;  // with OpenMP, the text read, its sentinels blanked
  std::string pieces;       // the rest of a physical line handed on in pieces
  size_t piece_at = 0;
  std::vector<std::string> passed_markers;  // markers met inside a continued statement
};

// Makes the OpenMP conditional compilation lines of the source `text`
// (written in `form`) statement lines by blanking their sentinels, as a
// compile with OpenMP reads them: in free form "!$" as the first thing on a
// line and followed by a blank, '&' or the line's end; in fixed form "!$",
// "c$", "C$" or "*$" in columns 1 and 2 with blanks or a label in columns 3
// to 5 (column 6 continues a statement as on any line). Every character
// keeps its place. "!$omp" directives stay comments.
void BlankConditionalSentinels(std::string *text, int form);

// Starts reading `size` bytes at `text` (which must outlive the reader);
// with `openmp` the reader reads a copy with its sentinels blanked.
void StartSourceLines(SourceLineReader *reader, const char *text, size_t size, int form,
                      bool markers, bool openmp = false);

// The next line or piece into `*line`. `*marker` is set to the whole
// physical line when the line handed on is a line marker, else cleared;
// markers passed over inside a continued statement are appended to
// reader->passed_markers. 0 at the end of the text, else 1.
int NextSourceLine(SourceLineReader *reader, std::string *line, std::string *marker);
