#include "view/subprojects.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

// A project file whose files are `names`, each enabled unless it is
// written with a leading '-'.
std::string ProjectListing(const std::vector<std::string> &names) {
  vrtest::ProjectShape shape;
  std::vector<std::string> disabled;
  for (const std::string &name : names) {
    shape.files.push_back(name[0] == '-' ? name.substr(1) : name);
    if (name[0] == '-') disabled.push_back(name.substr(1));
  }
  std::string text = vrtest::ProjectText(shape);
  for (const std::string &name : disabled) {
    const std::string enabled = vrtest::JsonString(name) + ", \"enabled\": 1";
    text.replace(text.find(enabled), enabled.size(), vrtest::JsonString(name) + ", \"enabled\": 0");
  }
  return text;
}

TEST(FindSubprojectCycle, NamesTheFirstCycleByBaseNames) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::vector<std::string>>> files;  // project file, its files
    const char *cycle;
  } cases[] = {
      {"a chain", {{"a.prj", {"m.f90", "b/b.prj"}}, {"b/b.prj", {"../c/c.prj"}}, {"c/c.prj", {"c.f90"}}}, ""},
      {"a project listing itself", {{"a.prj", {"m.f90", "a.prj"}}}, "a.prj -> a.prj"},
      {"two projects", {{"a.prj", {"b/b.prj"}}, {"b/b.prj", {"../a.prj"}}}, "a.prj -> b.prj -> a.prj"},
      {"below the top",
       {{"a.prj", {"b/b.prj"}}, {"b/b.prj", {"c.prj"}}, {"b/c.prj", {"b.prj"}}},
       "b.prj -> c.prj -> b.prj"},
      {"a diamond",
       {{"a.prj", {"b/b.prj", "c/c.prj"}}, {"b/b.prj", {"../c/c.prj"}}, {"c/c.prj", {"c.f90"}}},
       ""},
      {"a disabled edge", {{"a.prj", {"b/b.prj"}}, {"b/b.prj", {"-../a.prj"}}}, ""},
      {"a missing sub-project", {{"a.prj", {"gone/x.prj"}}}, ""},
      {"a sub-project that is no JSON", {{"a.prj", {"b/b.prj"}}, {"b/b.prj", {}}}, ""},
  };
  for (const Case &c : cases) {
    vrtest::TempDir dir;
    for (const auto &file : c.files) {
      const bool broken = std::string(c.what) == "a sub-project that is no JSON" && file.first != "a.prj";
      dir.Write(file.first, broken ? "{ not json" : ProjectListing(file.second));
    }
    EXPECT_EQ(c.cycle, FindSubprojectCycle(dir.Path("a.prj").c_str())) << c.what;
  }
}

}  // namespace
