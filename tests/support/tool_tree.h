#pragma once
// The set-up of end-to-end runs of the built programs: a temporary tree
// named by its real path, with a home and temporaries of its own, and the
// environment that puts the built tools first on PATH.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace vrtest {

// The built tools' directory, then the caller's PATH (or /usr/bin:/bin).
std::string ToolSearchPath();

// The environment entries of a run of the built tools: "PATH=" with
// ToolSearchPath(), "HOME=<home>" and, unless `tmp` is empty,
// "TMPDIR=<tmp>".
std::vector<std::string> ToolEnvironment(const std::string &home, const std::string &tmp = "");

// The generator of bench/ that writes projects of many sources.
std::string GeneratorPath();

// Writes `text` to `path` (making its folders) as an executable script.
bool WriteScript(const std::string &path, const std::string &text);

// A fresh temporary tree: root_ is its real path (links resolved, as the
// toolkit prints paths), with the empty folders home and tmp.
class ToolTreeTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // root_ + "/" + relative
  std::string Path(const std::string &relative) const { return root_ + "/" + relative; }

  TempDir tmp_;
  std::string root_;
};

}  // namespace vrtest
