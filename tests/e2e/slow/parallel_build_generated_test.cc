// Shuffled builds of a generated project of 300 sources with the real
// vrprjtk, wmake, gfortran and gcc give the program the generator expects
// (the sample project's are in ../parallel_build_test.cc). A test of the
// slow program: the sanitizer stage leaves it out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/parallel_build_fixture.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::ParallelBuildTest;
using vrtest::ReadFile;
using vrtest::RunResult;

TEST_F(ParallelBuildTest, ShuffledBuildsOfAGeneratedProjectGiveTheSameProgram) {
  std::string directory = tmp_.Path("gen");
  RunResult generated = vrtest::Run({vrtest::GeneratorPath(), "300", "3", directory});
  ASSERT_EQ(0, generated.exit_code) << generated.err;
  std::vector<std::string> outputs =
      ShuffledOutputs(directory, "bench.prj", "Makefile.bench", "bench", false, 2);
  std::string expected = ReadFile(directory + "/expected_output.txt");
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  for (std::string output : outputs) {
    while (!output.empty() && output.back() == '\n') output.pop_back();
    EXPECT_EQ(expected, output);
  }
}

}  // namespace
