/*
 * Points HOME at the fixture's own home_ directory for each test, recording in SetUp whether HOME
 * was set and to what, so TearDown can restore or unset it.
 */
#include "support/project_fixture.h"

#include <cstdlib>

namespace vrtest {

JsonTree ParseJson(const std::string &text) {
  json_value *root = nullptr;
  int code = json_parse_document(&root, text.c_str());
  EXPECT_EQ(JSON_PARSE_SUCCESS, code) << text;
  return JsonTree(root);
}

void ProjectTest::SetUp() {
  IndexTest::SetUp();
  if (const char *home = getenv("HOME")) {
    had_home_ = true;
    old_home_ = home;
  }
  setenv("HOME", home_.path().c_str(), 1);
}

void ProjectTest::TearDown() {
  if (had_home_)
    setenv("HOME", old_home_.c_str(), 1);
  else
    unsetenv("HOME");
  // The base fixture is torn down after HOME is restored, the reverse of SetUp's order.
  IndexTest::TearDown();
}

void ProjectTest::WriteDefaultOptions(const std::string &text) {
  home_.Write(".vendrel/Default Project Options.3.json", text);
}

}  // namespace vrtest
