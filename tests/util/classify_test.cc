/*
 * Checks the extension classifier of util/classify: the exported table of extension rows, and the
 * lookups that turn a file name into an editor lexer code, a build role, a project or C answer,
 * and the extension of a copy a Fortran compiler accepts. The table test fixes the shape the
 * lookups walk: lower-case, unique extensions, an end row with a null extension that carries the
 * fallback, and copies only on compiled Fortran rows. Each lookup test feeds names in mixed case,
 * names in directories, names without an extension, and null.
 */
#include "util/classify.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Rows are walked until the null extension, so `rows` ends as the index of the end row, which the
// checks after the loop read as the fallback.
TEST(ExtensionTable, LowerCaseUniqueRowsThenPlainText) {
  int rows = 0;
  for (; extension_table[rows].extension != nullptr; rows++) {
    const ExtensionRow &row = extension_table[rows];
    // The lookups compare without regard to case, so an upper-case letter in the table could never
    // match. The cast keeps isupper defined for bytes above 127.
    for (const char *c = row.extension; *c; c++)
      EXPECT_FALSE(isupper(static_cast<unsigned char>(*c))) << row.extension;
    // Each row is compared with every earlier row, because a duplicate would shadow the later one.
    for (int earlier = 0; earlier < rows; earlier++)
      EXPECT_STRNE(extension_table[earlier].extension, row.extension);
    // Only Fortran sources that are compiled are ever copied.
    if (row.copy_extension != nullptr) {
      EXPECT_EQ(ROLE_DIRECTLY_COMPILED_FORTRAN, row.role) << row.extension;
    }
  }
  EXPECT_STREQ("c", extension_table[0].extension);
  // The end row holds what an unknown extension gets: code 0, the language "Plain Text" and no
  // build role.
  EXPECT_EQ(0, extension_table[rows].code);
  EXPECT_STREQ("Plain Text", extension_table[rows].language);
  EXPECT_EQ(ROLE_NONE, extension_table[rows].role);
}

struct LexerCase {
  const char *name;
  int code;
};

TEST(GetSciLexer, CodesByExtensionIgnoringCase) {
  // Only the text after the last dot counts, so "x.f90.bak" is unknown. A name without a dot, such
  // as "Makefile", is looked up whole and in any case, in a directory or not. Trailing '/' or '.',
  // an empty name and an over-long extension all give 1.
  const LexerCase cases[] = {
      {"a.F90", 36},         {"src/b.FOR", 37},      {"c.Cpp", 3},         {"d.txt", 1},
      {"e.", 1},             {"dir/Makefile", 11},   {"makefile", 11},     {"x.h", 3},
      {"x.js", 3},           {"x.inc", 37},          {"x.f08", 36},        {"x.ftn95", 36},
      {"x.ftn", 37},         {"x.S", 34},            {"x.rc", 120},        {"x.py", 2},
      {"x.mk", 11},          {"x.cmd", 12},          {"x.sh", 62},         {"x.lua", 15},
      {"x.vba", 8},          {"x.css", 38},          {"x.HTM", 4},         {"x.tcl", 25},
      {"x.patch", 16},       {"x.diff", 16},         {"dir/", 1},          {"", 1},
      {"x.averyveryverylongextension", 1},           {"x.fortran", 36},    {"x.f90.bak", 1},
      {"x.prj", 1},          {"x.o", 1},             {"x.so", 1},          {"x.hpp", 1},
  };
  for (const LexerCase &c : cases) EXPECT_EQ(c.code, GetSciLexer(c.name)) << c.name;
  // A null name gets the same 1 as an unknown extension.
  EXPECT_EQ(1, GetSciLexer(nullptr));
}

struct RoleCase {
  const char *name;
  BuildRole role;
};

// What the makefile does with a file, by its name; the extension is
// compared without regard to case.
TEST(GetBuildRole, ByExtensionIgnoringCase) {
  // Include files (.inc, .finc, .fi), headers, modules and scripts get no role. "libm.so.6" has
  // the extension "6", so it is not taken as a library, and "z.obj2" is not taken as an object.
  const RoleCase cases[] = {
      {"src/main.f90", ROLE_DIRECTLY_COMPILED_FORTRAN}, {"y.f", ROLE_DIRECTLY_COMPILED_FORTRAN},
      {"x.F08", ROLE_DIRECTLY_COMPILED_FORTRAN},        {"old.Ftn77", ROLE_DIRECTLY_COMPILED_FORTRAN},
      {"new.fortran", ROLE_DIRECTLY_COMPILED_FORTRAN},  {"y.inc", ROLE_NONE},
      {"y.finc", ROLE_NONE},                            {"y.fi", ROLE_NONE},
      {"a.c", ROLE_C_FILE},                             {"a.CXX", ROLE_C_FILE},
      {"a.js", ROLE_C_FILE},                            {"a.h", ROLE_NONE},
      {"a.H", ROLE_NONE},                               {"a.hpp", ROLE_NONE},
      {"app.RC", ROLE_RESOURCE_FILE},                   {"sub.vrprj", ROLE_PROJECT_FILE},
      {"/p/Demo.PRJ", ROLE_PROJECT_FILE},               {"demo.json", ROLE_NONE},
      {"z.OBJ", ROLE_OBJECT_FILE},                      {"z.o", ROLE_OBJECT_FILE},
      {"z.obj2", ROLE_NONE},                            {"libm.so", ROLE_LIBRARY_FILE},
      {"libm.so.6", ROLE_NONE},                         {"X.LIB", ROLE_LIBRARY_FILE},
      {"libz.a", ROLE_LIBRARY_FILE},                    {"x.dll", ROLE_LIBRARY_FILE},
      {"x.mod", ROLE_NONE},                             {"x.sh", ROLE_NONE},
      {"Makefile", ROLE_NONE},                          {"src/", ROLE_NONE},
      {"x.", ROLE_NONE},                                {nullptr, ROLE_NONE},
  };
  for (const RoleCase &c : cases) EXPECT_EQ(c.role, GetBuildRole(c.name)) << (c.name ? c.name : "null");
}

TEST(NamePredicates, ProjectsAndC) {
  // EXPECT_EQ against 1 fixes the exact value these predicates return, not just any non-zero one.
  EXPECT_EQ(1, IsProjectFilename("sub.vrprj"));
  EXPECT_EQ(1, IsProjectFilename("/p/Demo.PRJ"));
  EXPECT_EQ(0, IsProjectFilename("demo.json"));
  EXPECT_EQ(0, IsProjectFilename(nullptr));
  // IsCFile counts a header as C, though GetBuildRole gives "a.h" no role.
  EXPECT_EQ(1, IsCFile("x.h"));
  EXPECT_EQ(1, IsCFile("x.CXX"));
  EXPECT_EQ(0, IsCFile("x.f90"));
}

// gfortran takes f, for, ftn, f90, f95, f03 and f08 by their extension;
// every other Fortran source is compiled from a copy of the same form.
TEST(GetCompilableCopyExtension, OnlyWhereTheCompilerNeedsIt) {
  // `copy` is the extension of the compilable copy, without its dot, or null when the source is
  // compiled under its own name. It is "f" for f77, FTN77 and ftn, and "f90" for the other forms
  // listed.
  struct {
    const char *name, *copy;
  } cases[] = {
      {"a.f77", "f"},      {"a.FTN77", "f"},      {"a.ftn", "f"},     {"a.ftn90", "f90"},
      {"a.ftn95", "f90"},  {"a.f00", "f90"},      {"a.Fortran", "f90"}, {"a.f90", nullptr},
      {"a.f95", nullptr},  {"a.f03", nullptr},    {"a.f08", nullptr},   {"a.f", nullptr},
      {"a.for", nullptr},  {"a.inc", nullptr},    {"a.c", nullptr},     {nullptr, nullptr},
  };
  // EXPECT_STREQ takes two null pointers as equal, so the null rows check that no copy is asked
  // for.
  for (const auto &c : cases)
    EXPECT_STREQ(c.copy, GetCompilableCopyExtension(c.name)) << (c.name ? c.name : "null");
}

}  // namespace
