/*
 * Tests a scanner that finds Fortran dependency statements (use, module, submodule, include) in
 * source text. The helpers Statements and Classify turn the node lists from SplitLineStatements
 * and the StatementInfo from ClassifyStatement into plain strings, so each case is a pair of texts
 * compared with EXPECT_EQ. ScanSourceText drives a SourceLineReader over a whole text and sends
 * each joined line through the same split-then-classify path, adding "#" for preprocessor markers.
 * The fixture compiles the dependency patterns once before its tests run; the line-marker test
 * uses a plain TEST without it.
 */
#include "depends/line_scanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

class LineScannerTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite, so every TEST_F below finds the patterns already
  // compiled; AllPatternsCompile checks that this worked.
  static void SetUpTestSuite() { CompileDependencyPatterns(); }
};

// Statements of one line joined with '|'.
std::string Statements(const char *line) {
  TextList list = SplitLineStatements(line);
  // The separator goes before every node but the first, so one statement gives no '|' and an empty
  // list gives "".
  std::string joined;
  for (TextNode *n = list; n; n = n->next) {
    if (n != list) joined += '|';
    joined += n->text;
  }
  // The list and its texts belong to the caller; they are freed only after each text has been
  // copied into joined.
  ClearSimpleNodes(list);
  return joined;
}

// "KIND name [parent]" for one statement.
std::string Classify(const char *statement) {
  StatementInfo info;
  int kind = ClassifyStatement(statement, &info);
  // Names are looked up by the kind number returned, so this order has to match the kind values
  // that ClassifyStatement uses.
  static const char *const kNames[] = {"none", "use", "module", "submodule", "include", "system"};
  std::string out = kNames[kind];
  // Name and parent are appended only when set: "submodule (a:b) c" gives "submodule a:c a:b",
  // while "none" has neither.
  if (info.name) out += std::string(" ") + info.name;
  if (info.parent) out += std::string(" ") + info.parent;
  // Frees the strings held in info, after they have been copied into out.
  ClearStatementInfo(&info);
  return out;
}

// One text fed to a helper and the string it must give back.
struct Case {
  const char *input;
  const char *expected;
};

// Expects 1 once SetUpTestSuite has compiled every pattern.
TEST_F(LineScannerTest, AllPatternsCompile) { EXPECT_EQ(1, DependencyPatternsReady()); }

TEST_F(LineScannerTest, SplitsLinesIntoStatements) {
  // The rules these cases pin down are as follows. Leading blanks are dropped only at the start of
  // the line, not after a ';'. A '!' outside a literal ends the line. Any piece shorter than 4
  // characters is dropped. Trailing blanks stay only when a newline follows. Example: "a=1;use
  // m;b=2; module q\n" splits into "a=1", "use m", "b=2" and " module q\n"; the two 3-character
  // pieces go, leaving "use m| module q\n".
  const Case cases[] = {
      {"use foo\n", "use foo\n"},
      {"   \tuse foo\n", "use foo\n"},
      {"use foo   \t", "use foo"},            // no newline: trailing blanks go
      {"use foo   \n", "use foo   \n"},       // newline: trailing blanks stay
      {"\n", ""},
      {"   \t  \n", ""},
      {"     ", ""},
      {"ab\n", ""},                           // shorter than 4 with its newline
      {"abc\n", "abc\n"},
      {"abc", ""},
      {"! use foo\n", ""},
      {"   ! use foo\n", ""},                 // comment after the leading blanks
      {"use m ! use n\n", "use m"},
      {"print *, 'a!b'; use x\n", "print *, 'a!b'| use x\n"},  // a '!' in a literal stays
      {"print *, 'hint; use mb for more'\n", "print *, 'hint; use mb for more'\n"},
      {"print *, \"a;b\", 'c;d'; use x ! e;f\n", "print *, \"a;b\", 'c;d'| use x"},
      {"print *, 'it''s; a ! b'; use x\n", "print *, 'it''s; a ! b'| use x\n"},
      {"print *, \"don't; use y\"\n", "print *, \"don't; use y\"\n"},
      {"print *, 'open; use z\n", "print *, 'open; use z\n"},  // a literal left open
      {"a = 1; use m\n", "a = 1| use m\n"},
      {"a=1;use m;b=2; module q\n", "use m| module q\n"},  // a=1 and b=2 too short
      {"use a;;;;use b\n", "use a|use b\n"},
      {"use m;\n", "use m"},                  // "\n" alone is too short
      {"use m\r\n", "use m\r\n"},
      {"include 'x.inc' ! ; use y\n", "include 'x.inc'"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expected, Statements(c.input)) << "line: " << c.input;
  // A null line yields an empty list rather than a crash.
  EXPECT_EQ("", Statements(nullptr));
}

TEST_F(LineScannerTest, ClassifiesStatements) {
  // Names are lowercased, and kind_ prefixes and the INTRINSIC or NON_INTRINSIC attributes are
  // skipped. A submodule is named after its first ancestor: in "submodule (a:b) c" the parent is
  // "a:b" and the name is "a:c". An include name ends at the first closing quote, so 'it''s.inc'
  // gives "it".
  const Case cases[] = {
      {"use foo\n", "use foo"},
      {"USE Foo", "use foo"},
      {"use :: foo", "use foo"},
      {"USE, INTRINSIC :: ISO_C_BINDING\n", "use iso_c_binding"},
      {"use , non_intrinsic :: mine", "use mine"},
      {"use m, only: a, b\r\n", "use m"},
      {"   use  m", "use m"},
      {"useful = 1", "none"},
      {"user = because", "none"},
      {"x = use", "none"},
      {"module Foo\n", "module foo"},
      {"MODULE foo\r\n", "module foo"},
      {"module foo   ", "module foo"},
      {"module procedure bar\n", "none"},
      {"end module Foo\n", "none"},
      {"module", "none"},
      {"submodule (Base) Impl\n", "submodule base:impl base"},
      {"SUBMODULE(Shapes) Circle", "submodule shapes:circle shapes"},
      // Named after the first ancestor at every depth, as the compiler
      // names its .smod files.
      {"submodule (a:b) c\n", "submodule a:c a:b"},
      {"SUBMODULE (Parent:Child1) GrandChild", "submodule parent:grandchild parent:child1"},
      {"submodule (parent:grandchild) ggc ! x", "submodule parent:ggc parent:grandchild"},
      // Blanks inside the parentheses and none after them: the parent is
      // kept without its blanks.
      {"submodule ( p ) c\n", "submodule p:c p"},
      {"submodule (p ) c", "submodule p:c p"},
      {"submodule ( p) c", "submodule p:c p"},
      {"submodule(p)c\n", "submodule p:c p"},
      {"SUBMODULE\t(\tP\t)\tC", "submodule p:c p"},
      {"submodule (p : q) r\n", "submodule p:r p:q"},
      {"submodule( A :B )C ! x", "submodule a:c a:b"},
      {"submodule (p q) r", "none"},
      {"submodule (p) = 1", "none"},
      {"submodule (:p) r", "none"},
      {"submodule (Base)\n", "none"},
      {"end submodule Impl", "none"},
      {"include 'defs.inc'\n", "include defs.inc"},
      {"include \"defs.inc\"\n", "include defs.inc"},
      {"INCLUDE <sys.inc>", "include sys.inc"},
      {"include kind_'Mixed Case.INC'", "include Mixed Case.INC"},
      {"include 'it''s.inc'", "include it"},
      {"#include \"defs.h\"\n", "none"},
      {"# include <defs.h>", "none"},
      {"call include('x')", "none"},
      {"include defs.inc", "none"},
      {"x = 1", "none"},
      {"", "none"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expected, Classify(c.input)) << "statement: " << c.input;
}

TEST_F(LineScannerTest, RegexCheckLineReturnsTheNamedGroup) {
  // The third argument picks a named group; the match is returned as a heap copy that the caller
  // frees.
  char *name = RegexCheckLine("use Alpha", fortran_required_regex, "module");
  ASSERT_NE(nullptr, name);
  EXPECT_STREQ("Alpha", name);
  free(name);
  // No match, an unknown group, a null regex and a null line each give nullptr.
  EXPECT_EQ(nullptr, RegexCheckLine("call x", fortran_required_regex, "module"));
  EXPECT_EQ(nullptr, RegexCheckLine("use a", fortran_required_regex, "nosuchgroup"));
  EXPECT_EQ(nullptr, RegexCheckLine("use a", nullptr, "module"));
  EXPECT_EQ(nullptr, RegexCheckLine(nullptr, fortran_required_regex, "module"));
}

// Random lines made of the characters the scanner cares about must neither
// crash nor yield statements that break the documented shape.
TEST_F(LineScannerTest, SurvivesRandomLines) {
  // The alphabet holds the letters of the keywords plus every separator, quote, bracket and
  // line-end character the scanner treats specially.
  const std::string alphabet = "usemodulbincUSEMODUL :;,!'\"<>()_\t\r\n#&x1";
  // A fixed seed makes any failing line reproducible from run to run.
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; round++) {
    std::string line;
    size_t length = random() % 80;
    for (size_t i = 0; i < length; i++) line += alphabet[random() % alphabet.size()];
    TextList list = SplitLineStatements(line.c_str());
    for (TextNode *n = list; n; n = n->next) {
      // No statement may come out shorter than the 4-character minimum that splitting enforces.
      ASSERT_GE(strlen(n->text), 4u) << line;
      // No ';' or '!' outside character literals.
      char quote = 0;
      for (const char *p = n->text; *p; p++) {
        if (!quote) {
          ASSERT_TRUE(*p != ';' && *p != '!') << line;
        }
        // A quote opens a literal, and only the same quote closes it; a doubled '' closes and
        // reopens the literal, so its inner quote still counts as inside.
        if (quote ? *p == quote : (*p == '\'' || *p == '"')) quote = quote ? 0 : *p;
      }
      StatementInfo info;
      int kind = ClassifyStatement(n->text, &info);
      // A name must be set exactly when a kind is found, and a parent exactly when that kind is a
      // submodule.
      ASSERT_EQ(kind != STATEMENT_NONE, info.name != nullptr) << line;
      ASSERT_EQ(kind == STATEMENT_SUBMODULE, info.parent != nullptr) << line;
      ClearStatementInfo(&info);
    }
    ClearSimpleNodes(list);
  }
}

}  // namespace

// What a whole text records, as Classify gives each statement, joined with
// '|'; markers handed on are named "#".
std::string ScanSourceText(const std::string &text, int form, bool markers = false,
                           bool openmp = false) {
  SourceLineReader reader;
  StartSourceLines(&reader, text.data(), text.size(), form, markers, openmp);
  std::string line, marker, out;
  while (NextSourceLine(&reader, &line, &marker)) {
    // A marker returned with the line, or one passed over while joining, adds a single "#" entry
    // before the statements of that line.
    if (!marker.empty() || !reader.passed_markers.empty()) out += out.empty() ? "#" : "|#";
    // Cleared each time so that a passed marker is reported only once.
    reader.passed_markers.clear();
    TextList statements = SplitLineStatements(line.c_str());
    for (TextNode *n = statements; n; n = n->next) {
      std::string kind = Classify(n->text);
      // Statements that classify as "none" are left out, so a text with no dependencies gives "".
      if (kind != "none") out += (out.empty() ? "" : "|") + kind;
    }
    ClearSimpleNodes(statements);
  }
  return out;
}

// Free form joins at a trailing '&', and a leading '&' on the next line removes the break too, so
// "mod&\n&ule mz" reads as "module mz". Comment and blank lines between the two parts are skipped.
// In fixed form, a character in column 6 continues the line, but '0' does not: "      USE MA\n
// 0  MB\n" records only "use ma". A dangling "use &" at the end of the text records nothing.
TEST_F(LineScannerTest, JoinsContinuedStatements) {
  struct {
    const char *text;
    int form;
    const char *expected;
  } cases[] = {
      {"use &\n  mb\n", SOURCE_FORM_FREE, "use mb"},
      {"use, non_intrinsic :: &\n& mc\n", SOURCE_FORM_FREE, "use mc"},
      {"use&\n mb\n", SOURCE_FORM_FREE, "use mb"},
      {"module &\n  mz\n", SOURCE_FORM_FREE, "module mz"},
      {"mod&\n&ule mz\n", SOURCE_FORM_FREE, "module mz"},
      {"use & ! which\n! a comment\n\n   & mb\n", SOURCE_FORM_FREE, "use mb"},
      {"use a, only: &\n  x, &\n  y\nuse b\n", SOURCE_FORM_FREE, "use a|use b"},
      {"x = 1; use &\n mb; use mc\n", SOURCE_FORM_FREE, "use mb|use mc"},
      {"include &\n 'a.inc'\n", SOURCE_FORM_FREE, "include a.inc"},
      {"submodule (p) &\n c\n", SOURCE_FORM_FREE, "submodule p:c p"},
      {"use mb\r\n", SOURCE_FORM_FREE, "use mb"},
      {"! use x &\nuse mb\n", SOURCE_FORM_FREE, "use mb"},
      {"use &", SOURCE_FORM_FREE, ""},
      {"      USE\n     &  MB\n", SOURCE_FORM_FIXED, "use mb"},
      {"      USE\nC the module\n*\n\n     1  MB\n", SOURCE_FORM_FIXED, "use mb"},
      {"      MODU\n     &LE MZ\n", SOURCE_FORM_FIXED, "module mz"},
      {"\tUSE\n\t1 MB\n", SOURCE_FORM_FIXED, "use mb"},
      {"      USE MA\n     0  MB\n", SOURCE_FORM_FIXED, "use ma"},
      {"      USE MA\nC     USE MB\n      USE MC\n", SOURCE_FORM_FIXED, "use ma|use mc"},
      {"      USE MA; USE\n     + MB\n", SOURCE_FORM_FIXED, "use ma|use mb"},
      // A marker of the preprocessor's output never continues a statement
      // but is handed on.
      {"use &\n# 5 \"a.F90\"\n  mb\n", SOURCE_FORM_FREE, "#|use mb"},
  };
  // Markers are turned on so that the case with a "#" line can show it as "#".
  for (const auto &c : cases)
    EXPECT_EQ(c.expected, ScanSourceText(c.text, c.form, true)) << c.text;
}

// How the compiler reads what older scanners missed: INCLUDE with no blank
// before its name, OpenMP conditional compilation lines, and character
// literals holding ';' or '!' (also when continued).
TEST_F(LineScannerTest, ReadsLinesAsTheCompilerDoes) {
  // OpenMP lines count only when openmp is set. In free form the "!$" sentinel must be followed by
  // a blank ("!$use mh" records nothing). In fixed form "!$", "c$", "C$" and "*$" all act as
  // sentinels, while "!$omp" directives record nothing. Literals continued across lines keep their
  // ';' and '!' inside.
  const int kFree = SOURCE_FORM_FREE, kFixed = SOURCE_FORM_FIXED;
  struct {
    const char *text;
    int form;
    bool openmp;
    const char *expected;
  } cases[] = {
      {"INCLUDE'mpif.h'\n", kFree, false, "include mpif.h"},
      {"include\"k.inc\"\n", kFree, false, "include k.inc"},
      {"      INCLUDE'mpif.h'\n", kFixed, false, "include mpif.h"},
      {"include kind_'k.inc'\n", kFree, false, "include k.inc"},
      {"includex = 1\n", kFree, false, ""},
      {"include_dir = 'x'\n", kFree, false, ""},
      {"includes = \"abc\"\n", kFree, false, ""},
      {"include = 'x.inc'\n", kFree, false, ""},
      {"!$ use omp_mod\n", kFree, true, "use omp_mod"},
      {"!$ use omp_mod\n", kFree, false, ""},
      {"  !$ use mh\n", kFree, true, "use mh"},
      {"\t!$\tuse mh\r\n", kFree, true, "use mh"},
      {"!$use mh\n", kFree, true, ""},
      {"!$omp parallel\nuse ma\n!$omp end parallel\n", kFree, true, "use ma"},
      {"!$ use &\n!$ & mb\n", kFree, true, "use mb"},
      {"use &\n!$& mb\n", kFree, true, "use mb"},
      {"!$ include 'k.inc'\n", kFree, true, "include k.inc"},
      {"x = 1 ! !$ use mh\n", kFree, true, ""},
      {"!$    use ma\nc$    use mb\nC$    use mc\n*$    use md\n", kFixed, true,
       "use ma|use mb|use mc|use md"},
      {"!$    use ma\nc$    use mb\nC$    use mc\n*$    use md\n", kFixed, false, ""},
      {"c$omp parallel\n!$OMP end parallel\n*$omp barrier\n", kFixed, true, ""},
      {"!$    use\n!$   & mb\n", kFixed, true, "use mb"},
      {"      use\nc$   & mb\n", kFixed, true, "use mb"},
      {"c$\tuse ma\n", kFixed, true, "use ma"},
      {"c$ x use ma\n", kFixed, true, ""},
      {"print *, 'hint; use mb for more'\n", kFree, false, ""},
      {"print *, \"hint; use mb\"; use mc\n", kFree, false, "use mc"},
      {"print *, 'it''s; use mb'\n", kFree, false, ""},
      {"print *, 'a!' // &\n  'b'; use mb\n", kFree, false, "use mb"},
      {"print *, 'a; &\n  &use mb'\n", kFree, false, ""},
      {"print *, 'a; &\n  &b'; use mc\n", kFree, false, "use mc"},
      {"      PRINT *, 'A;'\n     +, 'B!'; USE MB\n", kFixed, false, "use mb"},
      {"      PRINT *, 'A;\n     +USE MB'\n", kFixed, false, ""},
  };
  // The openmp flag is shown in the failure message because the same text is expected to give
  // different results with and without it.
  for (const auto &c : cases)
    EXPECT_EQ(c.expected, ScanSourceText(c.text, c.form, false, c.openmp))
        << (c.openmp ? "openmp: " : "") << c.text;
}

// A statement joined from many lines is classified whole; physical lines
// that are not continued are still read in pieces of 510 characters.
TEST_F(LineScannerTest, LongLinesAndJoinedStatements) {
  std::string list;
  // 200 continued lines make one joined statement far longer than 510 characters, yet only its
  // start, "use mb", is classified.
  for (int i = 0; i < 200; i++) list += "  name" + std::to_string(i) + ", &\n";
  EXPECT_EQ("use mb", ScanSourceText("use mb, only: &\n" + list + "  last\n", SOURCE_FORM_FREE));
  // The second piece of a long line starts a statement of its own.
  std::string line = "x = 1" + std::string(505, ' ') + "use mb\n";
  EXPECT_EQ("use mb", ScanSourceText(line, SOURCE_FORM_FREE));
  // A continued statement is never cut at 510 characters into a false one.
  std::string joined = "x = 'a' // &\n  '" + std::string(520, 'b') + "module mz'\n";
  EXPECT_EQ("", ScanSourceText(joined, SOURCE_FORM_FREE));
}

// Flag 3 among the trailing numbers sets system_header to 1, and "13" does not count as 3. The
// file name must be quoted and non-empty, and both the "# N" and "#line" forms are read, with the
// number placed before or after the name. Escapes in the name are decoded.
TEST(LineMarkerTest, ReadsTheFileAndTheSystemHeaderFlag) {
  const struct {
    const char *line;
    const char *file;  // null: no marker
    int system_header;
  } cases[] = {
      {"# 1 \"a.F90\"\n", "a.F90", 0},
      {"# 3 \"src/x.inc\" 2\n", "src/x.inc", 0},
      {"# 1 \"/usr/include/s.h\" 1 3 4\n", "/usr/include/s.h", 1},
      {"# 12 \"sys.h\" 3", "sys.h", 1},
      {"# 1 \"<built-in>\"\n", "<built-in>", 0},
      {"#line 7 \"b.F90\"\n", "b.F90", 0},
      // flang's form: the name before the line number.
      {"#line \"./v.h\" 1\n", "./v.h", 0},
      {"#line \"src/m.F90\" 12", "src/m.F90", 0},
      {"#line \"a.h\"\n", nullptr, 0},
      {"#line \"\" 1\n", nullptr, 0},
      {"# \"a.h\" 1\n", nullptr, 0},
      {"# 1 \"dir with \\\"quote\\\" and \\\\ slash.h\" 1\n", "dir with \"quote\" and \\ slash.h", 0},
      {"# 1 \"a\\101b.h\"\n", "aAb.h", 0},
      {"# 13 \"x.inc\" 1 13\n", "x.inc", 0},
      {"#include \"x.inc\"\n", nullptr, 0},
      {"# define X 1\n", nullptr, 0},
      {"# 1 x.inc\n", nullptr, 0},
      {"# 1 \"unterminated\n", nullptr, 0},
      {"# 1 \"\"\n", nullptr, 0},
      {"#1\"a\"", nullptr, 0},
      {" # 1 \"a\"\n", nullptr, 0},
      {"! # 1 \"a\"\n", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const auto &c : cases) {
    // Starts at -1 so that a value left unwritten would show; it is checked only when a file name
    // comes back.
    int system_header = -1;
    char *file = ParseLineMarker(c.line, &system_header);
    if (c.file == nullptr) {
      EXPECT_EQ(nullptr, file) << c.line;
    } else {
      ASSERT_NE(nullptr, file) << c.line;
      EXPECT_STREQ(c.file, file) << c.line;
      EXPECT_EQ(c.system_header, system_header) << c.line;
    }
    // free(nullptr) does nothing, so this runs for every case, marker or not.
    free(file);
  }
  // A null line gives nullptr, and a null flag pointer is accepted; the name is still returned, as
  // the next call shows.
  EXPECT_EQ(nullptr, ParseLineMarker(nullptr, nullptr));
  char *file = ParseLineMarker("# 1 \"a\" 3", nullptr);
  EXPECT_STREQ("a", file);
  free(file);
}
