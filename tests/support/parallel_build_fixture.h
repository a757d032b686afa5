#pragma once
// The shuffled builds of tests/e2e/parallel_build_test.cc and of the
// generated project in tests/e2e/slow: a build with vrprjtk, then builds
// with wmake --shuffle from a cleaned tree.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tool_tree.h"

namespace vrtest {

class ParallelBuildTest : public ToolTreeTest {
 protected:
  // Runs a program in `directory` with the built tools first on PATH and an
  // empty home (no settings files).
  RunResult RunIn(const std::string &directory, const std::vector<std::string> &argv) const {
    return vrtest::Run(argv, directory, ToolEnvironment(Path("home")));
  }

  // Builds with vrprjtk once (`reference`; else only writes the makefile and
  // the build directories), then `rounds` times from a cleaned tree with
  // wmake --shuffle=<seed> -j 2; returns the program's output each time.
  std::vector<std::string> ShuffledOutputs(const std::string &directory, const std::string &project,
                                           const std::string &makefile, const std::string &program,
                                           bool reference, int rounds) const {
    std::vector<std::string> outputs;
    if (reference) {
      RunResult built = RunIn(directory, {VrprjtkPath(), "build", project});
      EXPECT_EQ(0, built.exit_code) << built.out << built.err;
      outputs.push_back(RunIn(directory, {directory + "/" + program}).out);
    } else {
      RunResult written = RunIn(directory, {VrprjtkPath(), "makefile", project});
      EXPECT_EQ(0, written.exit_code) << written.out << written.err;
      MakeDirs(directory + "/build");
      MakeDirs(directory + "/modules");
    }
    for (int seed = 1; seed <= rounds; seed++) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      RunResult cleaned = RunIn(directory, {WmakePath(), "-h", "-f", makefile, "clean"});
      EXPECT_EQ(0, cleaned.exit_code) << cleaned.err;
      EXPECT_FALSE(PathExists(directory + "/" + program));
      RunResult r = RunIn(directory, {WmakePath(), "-h", "-e", "-j2", "--shuffle=" + std::to_string(seed),
                                      "-f", makefile, "all"});
      EXPECT_EQ(0, r.exit_code) << r.out << r.err;
      outputs.push_back(RunIn(directory, {directory + "/" + program}).out);
    }
    return outputs;
  }
};

}  // namespace vrtest
