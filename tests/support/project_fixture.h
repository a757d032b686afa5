#pragma once
// Fixture for the project model, options and loader suites: a fresh index,
// a private home directory (so the user's real settings never leak in and
// nothing is written to them) and a scratch directory for project files.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "format/json.h"
#include "support/index_fixture.h"
#include "support/test_support.h"

namespace vrtest {

using ::JsonTree;

// Parses `text`; null (and a test failure) when it does not parse.
JsonTree ParseJson(const std::string &text);

class ProjectTest : public IndexTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the user's "Default Project Options" settings section.
  void WriteDefaultOptions(const std::string &text);

  TempDir home_;
  TempDir dir_;

 private:
  std::string old_home_;
  bool had_home_ = false;
};

}  // namespace vrtest
