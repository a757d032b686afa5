// compile_commands.json beside the makefile: each entry, run as it stands,
// makes exactly the object the build made.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "format/json.h"
#include "util/heap.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::ReadFile;
using vrtest::RunResult;

struct Entry {
  std::string directory, file, output;
  std::vector<std::string> arguments;
};

// Returns the unescaped text of a JSON string value, or an empty string when the value or its text
// is null. The buffer from json_unescape is copied into the result, then released with HeapFree.
std::string Decoded(const json_value *value) {
  char *text = json_unescape(value && value->text ? value->text : "");
  std::string decoded = text ? text : "";
  HeapFree(0, 0, text);
  return decoded;
}

// The value under a label is the label's child. An absent label gives null, which Decoded and the
// loops below read as empty.
const json_value *Member(const json_value *object, const char *name) {
  const json_value *label = json_find_first_label(object, name);
  return label ? label->child : nullptr;
}

// The entries of a compile_commands.json text; empty when it does not parse.
std::vector<Entry> Entries(const std::string &text) {
  std::vector<Entry> entries;
  json_value *root = nullptr;
  // The parser takes objects only: the array goes into one.
  if (json_parse_document(&root, ("{\"entries\": " + text + "}").c_str()) != JSON_PARSE_SUCCESS) return entries;
  JsonTree tree(root);
  const json_value *array = Member(root, "entries");
  // Array elements are reached through child, then next. A missing or empty "entries" member
  // yields no entries.
  for (const json_value *object = array ? array->child : nullptr; object; object = object->next) {
    Entry entry;
    entry.directory = Decoded(Member(object, "directory"));
    entry.file = Decoded(Member(object, "file"));
    entry.output = Decoded(Member(object, "output"));
    const json_value *arguments = Member(object, "arguments");
    // Argument order is kept, because the test later runs this list as the command line itself.
    for (const json_value *word = arguments ? arguments->child : nullptr; word; word = word->next)
      entry.arguments.push_back(Decoded(word));
    entries.push_back(entry);
  }
  return entries;
}

class CompileCommandsTest : public vrtest::ToolTreeTest {
 protected:
  void SetUp() override {
    ToolTreeTest::SetUp();
    // If the base setup already failed, copying the example project is skipped.
    if (HasFatalFailure()) return;
    std::filesystem::copy(vrtest::SourceDir() + "/examples/calc", tmp_.Path("calc"),
                          std::filesystem::copy_options::recursive);
    // The path is made canonical so that it matches each entry's directory by exact string
    // comparison.
    project_ = std::filesystem::canonical(tmp_.Path("calc")).string();
  }
  RunResult Toolkit(const std::string &word) const {
    // Each call runs the toolkit on calc.prj from the project directory, with its home under the
    // temporary tree.
    return vrtest::Run({vrtest::VrprjtkPath(), word, "calc.prj"}, project_,
                       vrtest::ToolEnvironment(tmp_.Path("home")));
  }
  std::string project_;
};

TEST_F(CompileCommandsTest, EveryEntryMakesTheBuildsObject) {
  RunResult built = Toolkit("build");
  ASSERT_EQ(0, built.exit_code) << built.out << built.err;
  const std::string commands = project_ + "/compile_commands.json";
  std::vector<Entry> entries = Entries(ReadFile(commands));
  ASSERT_EQ(8u, entries.size()) << ReadFile(commands);  // seven Fortran sources and one C file
  for (const Entry &entry : entries) {
    EXPECT_EQ(project_, entry.directory);
    EXPECT_TRUE(vrtest::PathExists(entry.file)) << entry.file;
    const std::string object = project_ + "/" + entry.output;
    // The object must exist and is then deleted. A match afterwards therefore proves the entry's
    // command wrote it anew, not that a stale file remained.
    const std::string made = ReadFile(object);
    ASSERT_NE("", made) << object;
    ASSERT_TRUE(std::filesystem::remove(object));
    // The command runs from the entry's own directory, with no added environment.
    RunResult compiled = vrtest::Run(entry.arguments, entry.directory);
    EXPECT_EQ(0, compiled.exit_code) << entry.file << "\n" << compiled.err;
    EXPECT_TRUE(made == ReadFile(object)) << "the entry for " << entry.file << " makes another object";
  }
  // The project's define reaches the preprocessed source's entry.
  bool define = false;
  for (const Entry &entry : entries)
    for (const std::string &word : entry.arguments) define = define || (word == "-DUSE_STATS" && entry.file.find("report.F90") != std::string::npos);
  EXPECT_TRUE(define) << ReadFile(commands);

  // It stands with the makefile and comes back when deleted ...
  ASSERT_TRUE(std::filesystem::remove(commands));
  // Running only the makefile step writes compile_commands.json again.
  ASSERT_EQ(0, Toolkit("makefile").exit_code);
  EXPECT_EQ(8u, Entries(ReadFile(commands)).size());
  // ... and changes with it.
  ASSERT_TRUE(vrtest::ReplaceInFile(project_ + "/calc.prj", "\"Fortran Flags\": \"-DUSE_STATS\"",
                                    "\"Fortran Flags\": \"-DUSE_STATS -DEXTRA\""));
  ASSERT_EQ(0, Toolkit("makefile").exit_code);
  // The quotes around -DEXTRA require it to appear as a separate argument, not merged into another
  // one.
  EXPECT_NE(std::string::npos, ReadFile(commands).find("\"-DEXTRA\"")) << ReadFile(commands);
}

}  // namespace
