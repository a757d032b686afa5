#include "makefile/build_roles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "depends/classify.h"

namespace {

// The role the name-based questions of the classification give a file, in
// the order the makefile asks them.
BuildRole ClassifiedRole(const char *name) {
  const int lexer = GetSciLexer(name);
  if ((lexer == LEXER_FORTRAN_FREE || lexer == LEXER_FORTRAN_FIXED) &&
      IsFortranIncludeFilename(name) == 0)
    return ROLE_DIRECTLY_COMPILED_FORTRAN;
  if (IsCFile(name) == 1 && IsCHeaderFile(name) == 0) return ROLE_C_FILE;
  if (IsResourceFile(name) == 1) return ROLE_RESOURCE_FILE;
  if (IsProjectFilename(name) == 1) return ROLE_PROJECT_FILE;
  if (IsFilenameType(name, object_extensions) == 1) return ROLE_OBJECT_FILE;
  if (IsFilenameType(name, library_file_extensions) == 1) return ROLE_LIBRARY_FILE;
  return ROLE_NONE;
}

std::string Upper(std::string text) {
  for (char &c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Every extension the classification knows, in lower, upper and mixed case,
// with and without a folder, gets the role the classification gives it.
TEST(BuildRoles, AgreeWithTheClassification) {
  std::vector<std::string> extensions = {"finc", "fi", "i", "hpp", "hh", "hxx", "fortran",
                                         "txt", "", "mod", "smod", "F90.bak"};
  for (const LexerRow *row = lexers; row->extension != nullptr; row++)
    extensions.push_back(row->extension);
  for (const char *const *list :
       {object_extensions, library_file_extensions, project_extensions, problem_f77_extensions,
        problem_f90_extensions})
    for (const char *const *entry = list; (*entry)[0] != '\0'; entry++) extensions.push_back(*entry);
  for (const std::string &extension : extensions) {
    std::string mixed = extension;
    if (!mixed.empty()) mixed[0] = Upper(mixed.substr(0, 1))[0];
    for (const std::string &form : {extension, Upper(extension), mixed}) {
      for (const std::string &name : {"x." + form, "dir.d/x." + form, form}) {
        EXPECT_EQ(ClassifiedRole(name.c_str()), GetBuildRole(name.c_str())) << name;
      }
    }
  }
  EXPECT_EQ(ROLE_NONE, GetBuildRole(nullptr));
  EXPECT_EQ(ROLE_NONE, GetBuildRole("src/"));
}

TEST(BuildRoles, CompilableCopies) {
  struct {
    const char *name, *copy;
  } cases[] = {
      {"a.f77", "f"},   {"a.FTN77", "f"}, {"a.ftn", "f"},     {"a.ftn90", "f90"},
      {"a.f90", nullptr}, {"a.f", nullptr}, {"a.ftn95", nullptr}, {"a.c", nullptr},
      {"a.fortran", nullptr}, {nullptr, nullptr},
  };
  for (const auto &c : cases) {
    const char *copy = GetCompilableCopyExtension(c.name);
    EXPECT_STREQ(c.copy, copy) << (c.name ? c.name : "null");
    // Only directly compiled Fortran sources are ever copied, and the
    // classification agrees on which extensions need it.
    if (c.name != nullptr && copy != nullptr) {
      EXPECT_EQ(ROLE_DIRECTLY_COMPILED_FORTRAN, GetBuildRole(c.name));
      EXPECT_EQ(1, IsFilenameType(c.name, problem_f77_extensions) +
                       IsFilenameType(c.name, problem_f90_extensions));
    }
  }
}

}  // namespace
