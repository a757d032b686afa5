/*
 * Builds project files as JSON text for the end-to-end tests and runs programs in the project
 * directory. ProjectText assembles the file from a ProjectShape, passing every string field
 * through JsonString. WriteProject checks that text against the project schema before writing it.
 * RunIn wraps a command in timeout and merges env_ into the tool environment.
 */
#include "support/project_dir.h"

#include <algorithm>

#include "support/schema_check.h"

#include <cstdio>

namespace vrtest {

std::string JsonString(const std::string &text) {
  std::string out = "\"";
  // Iterating over unsigned char keeps bytes above 127 out of the < 0x20 test, so they pass
  // through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string ProjectText(const ProjectShape &shape) {
  std::string files, includes;
  for (const std::string &name : shape.files)
    files += (files.empty() ? "" : ",\n") + std::string("{\"filename\": ") + JsonString(name) +
             ", \"enabled\": 1}";
  for (const std::string &name : shape.include_directories)
    includes += (includes.empty() ? "" : ", ") + JsonString(name);
  return "{\"Name\": \"hostile\", \"Root\": {\"Folders\": [], \"Files\": [\n" + files +
         "]},\n\"Options\": {\"Revision\": 2, \"Type\": " + std::to_string(shape.type) +
         ", \"Target\": " + JsonString(shape.target) +
         ",\n\"File Options\": {\"Build Directory\": " + JsonString(shape.build_directory) +
         ", \"Module Directory\": " + JsonString(shape.module_directory) +
         ", \"Include Directories\": [" + includes + "], \"Library Directories\": []}" +
         ",\n\"Compiler Options\": {\"Fortran Flags\": " + JsonString(shape.fortran_flags) +
         ", \"C Flags\": \"\", \"Link Flags\": \"\"}" +
         ",\n\"Build Options\": {\"Makefile\": " + JsonString(shape.makefile) +
         ", \"Auto Makefile\": \"true\", \"Auto Management\": \"" +
         (shape.auto_management ? "true" : "false") + "\"}}}\n";
}

void ProjectDirTest::WriteProject(const ProjectShape &shape, const std::string &name) const {
  const std::string text = ProjectText(shape);
  // EXPECT rather than ASSERT: a schema mismatch is reported, and the file is still written.
  EXPECT_EQ(std::vector<std::string>{}, SchemaErrors(ProjectSchema(), text)) << text;
  ASSERT_TRUE(WriteFile(Project(name), text));
}

void ProjectDirTest::SetUp() {
  ToolTreeTest::SetUp();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(MakeDirs(Project("src")));
}

RunResult ProjectDirTest::RunIn(std::vector<std::string> argv) const {
  argv.insert(argv.begin(), {"timeout", "120"});
  std::vector<std::string> env = ToolEnvironment(Path("home"), Path("tmp"));
  // An entry of env_ replaces one of the same name: a program sees the
  // first of two.
  for (const std::string &entry : env_) {
    // The prefix keeps the '=', so FOO= does not match FOOBAR=. An entry with no '=' gives npos +
    // 1, which wraps to 0, and the resulting empty prefix then removes every variable.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&](const std::string &e) { return e.compare(0, name.size(), name) == 0; }),
              env.end());
    // The entry is appended after any same-named variable is removed, so it is the only definition
    // of that name.
    env.push_back(entry);
  }
  return vrtest::Run(argv, Project(""), env);
}

}  // namespace vrtest
