/*
 * Checks the file-name classification: the shape of the lexer table, the lexer code each name
 * gets, the predicates on bare names, and the same predicates asked about indexed files by id.
 * Name checks call the functions directly. The id checks insert names into the index set up by
 * vrtest::IndexTest. Expected codes are compared as plain numbers.
 */
#include "depends/classify.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "index/index_files.h"
#include "support/index_fixture.h"

namespace {

// Counts rows up to the first null extension and checks each extension is all lower case. The row
// at index 36 ends the table and must carry code 0 and the language "Plain Text".
TEST(LexerTable, ThirtySixLowerCaseRowsThenPlainText) {
  int rows = 0;
  while (lexers[rows].extension != nullptr) {
    for (const char *c = lexers[rows].extension; *c; c++)
      EXPECT_FALSE(isupper(static_cast<unsigned char>(*c))) << lexers[rows].extension;
    rows++;
  }
  EXPECT_EQ(36, rows);
  EXPECT_STREQ("c", lexers[0].extension);
  EXPECT_STREQ("diff", lexers[35].extension);
  EXPECT_EQ(0, lexers[36].code);
  EXPECT_STREQ("Plain Text", lexers[36].language);
}

struct LexerCase {
  const char *name;
  int code;
};

TEST(GetSciLexer, CodesByExtensionIgnoringCase) {
  // Extensions compare without case: "a.F90" and "x.f08" get the same code, as do "c.Cpp" and
  // "x.h". Every name the table cannot match gets 1, as a null name does at the end. That covers
  // no extension, a trailing dot, a path ending in "/", the empty name, an over-long or unlisted
  // extension, and "x.f90.bak", whose last extension is "bak". "Makefile" is matched by its base
  // name, in a directory or in lower case.
  const LexerCase cases[] = {
      {"a.F90", 36},         {"src/b.FOR", 37},      {"c.Cpp", 3},         {"d.txt", 1},
      {"e.", 1},             {"dir/Makefile", 11},   {"makefile", 11},     {"x.h", 3},
      {"x.js", 3},           {"x.inc", 37},          {"x.f08", 36},        {"x.ftn95", 36},
      {"x.ftn", 37},         {"x.S", 34},            {"x.rc", 120},        {"x.py", 2},
      {"x.mk", 11},          {"x.cmd", 12},          {"x.sh", 62},         {"x.lua", 15},
      {"x.vba", 8},          {"x.css", 38},          {"x.HTM", 4},         {"x.tcl", 25},
      {"x.patch", 16},       {"x.diff", 16},         {"dir/", 1},          {"", 1},
      {"x.averyveryverylongextension", 1},           {"x.fortran", 1},     {"x.f90.bak", 1},
  };
  // Streaming the name makes a failure show which case it was.
  for (const LexerCase &c : cases) EXPECT_EQ(c.code, GetSciLexer(c.name)) << c.name;
  EXPECT_EQ(1, GetSciLexer(nullptr));
}

struct NameCase {
  const char *name;
  int expected;
};

// Only a lone "H" is taken in either case: "x.HPP" and "x.Hxx" fail where their lower-case forms
// pass. A bare "h" with no dot passes, with or without a directory.
TEST(IsCHeaderFile, LowerCaseLongExtensionsOnly) {
  const NameCase cases[] = {{"x.H", 1},   {"x.h", 1},  {"x.hpp", 1}, {"x.HPP", 0},
                            {"x.hh", 1},  {"x.hxx", 1}, {"x.Hxx", 0}, {"x.", 0},
                            {"x.c", 0},   {"h", 1},     {"dir/h", 1}};
  for (const NameCase &c : cases) EXPECT_EQ(c.expected, IsCHeaderFile(c.name)) << c.name;
}

TEST(IsFortranIncludeFilename, IncludeExtensionsAnyCase) {
  const NameCase cases[] = {{"x.FI", 1}, {"x.inc", 1}, {"x.Finc", 1}, {"x.i", 1},
                            {"x.f", 0},  {"x.f90", 0}, {"x.", 0}};
  for (const NameCase &c : cases) EXPECT_EQ(c.expected, IsFortranIncludeFilename(c.name)) << c.name;
  EXPECT_EQ(0, IsFortranIncludeFilename(nullptr));
}

// "libm.so.6" is not a library, though "libm.so" is. IsCFile counts headers such as "x.h" as well.
TEST(NamePredicates, LibrariesProjectsResourcesAndC) {
  EXPECT_EQ(1, IsLibraryFilename("libm.so"));
  EXPECT_EQ(0, IsLibraryFilename("libm.so.6"));
  EXPECT_EQ(1, IsLibraryFilename("X.LIB"));
  EXPECT_EQ(1, IsLibraryFilename("libz.a"));
  EXPECT_EQ(1, IsProjectFilename("sub.vrprj"));
  EXPECT_EQ(1, IsProjectFilename("/p/Demo.PRJ"));
  EXPECT_EQ(0, IsProjectFilename("demo.json"));
  EXPECT_EQ(1, IsResourceFile("app.RC"));
  EXPECT_EQ(0, IsResourceFile("app.c"));
  EXPECT_EQ(1, IsCFile("x.h"));
  EXPECT_EQ(1, IsCFile("x.CXX"));
  EXPECT_EQ(0, IsCFile("x.f90"));
}

// A list holding only the empty string matches nothing. object_extensions matches "OBJ" in any
// case, but only as the whole extension.
TEST(IsFilenameType, EmptyListMatchesNothing) {
  const char *const empty[] = {""};
  EXPECT_EQ(0, IsFilenameType("x.o", empty));
  EXPECT_EQ(1, IsFilenameType("x.OBJ", object_extensions));
  EXPECT_EQ(0, IsFilenameType("x.obj2", object_extensions));
}

class FilePredicates : public vrtest::IndexTest {};

// Each predicate judges the name the id was inserted under. ".inc" is Fortran but is not compiled
// directly. ".ftn" and ".fortran" are flagged as problem extensions.
TEST_F(FilePredicates, AnswerOnTheIndexedName) {
  const int32_t inc = IndexingInsertFile("/p/y.inc");
  const int32_t fixed = IndexingInsertFile("/p/y.f");
  const int32_t c_source = IndexingInsertFile("/p/y.c");
  const int32_t object = IndexingInsertFile("/p/z.OBJ");
  const int32_t library = IndexingInsertFile("/p/libq.so");
  const int32_t f77 = IndexingInsertFile("/p/old.ftn");
  const int32_t f90 = IndexingInsertFile("/p/new.fortran");
  ASSERT_GE(f90, 0);

  EXPECT_EQ(1, IsFortranFile(inc));
  EXPECT_EQ(1, IsFortranIncludeFile(inc));
  EXPECT_EQ(0, IsDirectlyCompiledFortranFile(inc));
  EXPECT_EQ(1, IsDirectlyCompiledFortranFile(fixed));
  EXPECT_EQ(0, IsDirectlyCompiledFortranFile(c_source));
  EXPECT_EQ(1, IsObjectFile(object));
  EXPECT_EQ(0, IsObjectFile(c_source));
  EXPECT_EQ(1, IsLibraryFile(library));
  EXPECT_EQ(1, IsProblemF77Extension(f77));
  EXPECT_EQ(0, IsProblemF77Extension(fixed));
  EXPECT_EQ(1, IsProblemF90Extension(f90));
  // The upper-case entry still matches "/p/y.c"; the list ends at its empty string.
  const char *const upper_c[] = {"C", ""};
  EXPECT_EQ(1, IsFileType(c_source, upper_c));
}

// Negative ids, very large ids and ids never inserted all answer 0.
TEST_F(FilePredicates, UnknownIdsAreNothing) {
  EXPECT_EQ(0, IsFortranFile(-1));
  EXPECT_EQ(0, IsObjectFile(1234567));
  EXPECT_EQ(0, IsDirectlyCompiledFortranFile(999));
  EXPECT_EQ(0, IsFortranIncludeFile(-5));
}

}  // namespace
