#pragma once
// The tree of the compile cache's sequences (tests/e2e/compile_cache_sequence_test.cc
// and the random edits in tests/e2e/slow): vrprjtk runs with a store of
// their own, copies of a project, and the outputs of two builds compared
// byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tool_tree.h"

namespace vrtest {

class CacheSequenceTest : public ToolTreeTest {
 protected:
  void SetUp() override {
    ToolTreeTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(MakeDirs(Path("home/.vendrel")));
  }

  // vrprjtk `word` on `project` in `directory`, with the store `store` (none
  // when empty) and the `extra` variables.
  RunResult Toolkit(const std::string &directory, const std::string &word, const std::string &project,
                    const std::string &store, std::vector<std::string> extra = {}) const {
    std::vector<std::string> env = ToolEnvironment(Path("home"), Path("tmp"));
    env.push_back("WMAKE_JOBS=2");
    env.push_back(store.empty() ? "VRPRJTK_CACHE=" : "VRPRJTK_CACHE=" + store);
    env.insert(env.end(), extra.begin(), extra.end());
    return vrtest::Run({"timeout", "600", VrprjtkPath(), word, project}, Path(directory), env);
  }

  // Copies the files `names` (relative) from `from` to a new `to`.
  void Copy(const std::string &from, const std::string &to, const std::vector<std::string> &names) const {
    std::filesystem::remove_all(Path(to));
    for (const std::string &name : names) {
      ASSERT_TRUE(MakeDirs(std::filesystem::path(Path(to + "/" + name)).parent_path().string()));
      std::filesystem::copy_file(Path(from + "/" + name), Path(to + "/" + name));
    }
  }

  // Every file below `directory`'s build and module directories and the
  // program `program`, by name.
  std::map<std::string, std::string> Outputs(const std::string &directory, const std::string &program) const {
    std::map<std::string, std::string> files;
    for (const char *part : {"build", "modules"}) {
      if (!std::filesystem::exists(Path(directory + "/" + part))) continue;
      for (const auto &entry : std::filesystem::recursive_directory_iterator(Path(directory + "/" + part))) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".o" || extension == ".mod" || extension == ".smod"))
          files[std::string(part) + "/" + name] = ReadFile(entry.path().string());
      }
    }
    files[program] = ReadFile(Path(directory + "/" + program));
    return files;
  }

  // The names whose bytes differ (or that only one side has).
  static std::vector<std::string> Differing(const std::map<std::string, std::string> &a,
                                            const std::map<std::string, std::string> &b) {
    std::vector<std::string> names;
    for (const auto &file : a) {
      auto other = b.find(file.first);
      if (other == b.end() || other->second != file.second) names.push_back(file.first);
    }
    for (const auto &file : b)
      if (a.find(file.first) == a.end()) names.push_back(file.first);
    return names;
  }

  static size_t Hits(const RunResult &run) {
    size_t hits = 0;
    for (const std::string &source : CompiledSources(run.out))
      if (source.size() > 9 && source.compare(source.size() - 9, 9, " (cached)") == 0) hits++;
    return hits;
  }
};

}  // namespace vrtest
