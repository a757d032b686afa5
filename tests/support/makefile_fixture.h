#pragma once
// A project for the makefile writer's tests: a fresh in-memory index, a
// temporary project directory that is also the working directory (as when
// the toolkit runs in the project directory), a Project record registered in
// the index, and compiler options with their documented defaults.
//
//   class RulesTest : public vrtest::MakefileTest {};
//   TEST_F(RulesTest, X) {
//     int32_t main = AddSource("src/main.f90");
//     Requires(main, "mathmod");
//     EXPECT_EQ("...", Rules());
//   }

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "index_fixture.h"
#include "project/project.h"
#include "settings/compiler_options.h"
#include "test_support.h"

namespace vrtest {

class MakefileTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The canonical project directory (no trailing slash).
  const std::string &Dir() const { return dir_; }
  std::string Path(const std::string &relative) const { return dir_ + "/" + relative; }

  // Registers Dir()/relative in the project (relative name as given), writing
  // `content` to it first when `write` is true. Returns the file id.
  int32_t AddSource(const std::string &relative, bool enabled = true, bool write = false,
                    const std::string &content = "");

  // Relations as the scanner records them for this project.
  void Provides(int32_t file, const char *module);
  void Requires(int32_t file, const char *module);
  void Includes(int32_t file, const char *name);

  // Replaces a text option of the project (the old text is freed).
  static void SetText(char **field, const char *text);

  // Everything `write` writes to a memory stream.
  static std::string Capture(const std::function<void(FILE *)> &write);

  // The per-file rules of the project as the makefile writes them: read
  // into a build view, then written (rules.h). `accepted`, when not null,
  // receives the number of files accepted.
  std::string Rules(int *accepted = nullptr);

  TempDir tmp_;
  std::string dir_;
  std::string previous_cwd_;
  Project project_ = {};
  CompilerOptions options_ = {};
};

}  // namespace vrtest
