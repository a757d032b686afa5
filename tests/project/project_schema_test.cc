// docs/project.schema.json against the project files we ship and write, and
// against the mistakes it must catch.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/init_project.h"
#include "support/project_dir.h"
#include "support/schema_check.h"
#include "support/test_support.h"

namespace {

using vrtest::ProjectSchema;
using vrtest::SchemaErrors;

// Each document must produce an empty error vector. Comparing against an empty vector prints any
// errors found when the test fails.
TEST(ProjectSchemaTest, ShippedAndWrittenProjectFilesHold) {
  const std::string schema = ProjectSchema();
  ASSERT_NE("", schema);
  // Both shipped example projects are read from the source tree.
  for (const char *example : {"/examples/calc/calc.prj", "/examples/calc/mathlib/mathlib.prj"}) {
    EXPECT_EQ(std::vector<std::string>{}, SchemaErrors(schema, vrtest::ReadFile(vrtest::SourceDir() + example)))
        << example;
  }
  // What init writes.
  vrtest::TempDir tmp;
  // The tree gives init sources, an include file in a subdirectory and another project file to
  // describe.
  tmp.Write("app/src/main.f90", "program main\nend program\n");
  tmp.Write("app/src/inc/a.inc", "integer :: a\n");
  tmp.Write("app/lib/lib.prj", "{}");
  std::string summary;
  // Only the returned project text is checked; summary just receives init's second output.
  EXPECT_EQ(std::vector<std::string>{}, SchemaErrors(schema, MakeInitialProjectText(tmp.Path("app"), &summary)));
  // The shared fixture's projects (ProjectDirTest checks each one it writes).
  vrtest::ProjectShape shape;
  shape.files = {"src/a.f90", "b c.f90"};
  shape.include_directories = {"inc"};
  shape.fortran_flags = "-O2";
  EXPECT_EQ(std::vector<std::string>{}, SchemaErrors(schema, vrtest::ProjectText(shape)));
}

// Each mistake the loader would pass over silently is caught.
TEST(ProjectSchemaTest, MistakesAreCaught) {
  const std::string schema = ProjectSchema();
  // Wraps an "Options" value in an otherwise valid document, so the expected error comes from the
  // options alone.
  auto with_options = [](const std::string &options) {
    return "{\"Root\": {\"Files\": [{\"filename\": \"a.f90\", \"enabled\": 1}]}, \"Options\": " + options + "}";
  };
  struct Case {
    std::string document;
    std::string error;
  } cases[] = {
      {with_options("{\"Revision\": 2, \"Compiler Options\": {\"Fortan Flags\": \"-O2\"}}"),
       "/Options/Compiler Options: member \"Fortan Flags\" is not allowed"},
      {with_options("{\"Type\": 0}"), "/Options: member \"Revision\" is missing"},
      {with_options("{\"Revision\": 2, \"Type\": 5}"), "/Options/Type: matches none of anyOf"},
      {with_options("{\"Revision\": 2, \"Type\": \"executable\"}"), "/Options/Type: matches none of anyOf"},
      {with_options("{\"Revision\": 2, \"Build Options\": {\"Auto Makefile\": true}}"),
       "/Options/Build Options/Auto Makefile: wrong type"},
      {with_options("{\"Revision\": 2, \"Build Directory\": \"b\"}"),
       "/Options: member \"Build Directory\" is not allowed"},
      {"{\"Root\": {\"Files\": [{\"file\": \"a.f90\"}]}}", "/Root/Files[0]: member \"filename\" is missing"},
      {"{\"Root\": {\"Folders\": [{\"Files\": []}]}}", "/Root/Folders[0]: member \"Name\" is missing"},
  };
  // A case passes when its expected error is one of the messages reported; other errors may appear
  // alongside it.
  for (const Case &c : cases) {
    std::vector<std::string> errors = SchemaErrors(schema, c.document);
    bool found = false;
    for (const std::string &error : errors) found = found || error == c.error;
    EXPECT_TRUE(found) << c.document << "\n" << testing::PrintToString(errors);
  }
}

}  // namespace
