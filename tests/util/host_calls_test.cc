// The check that keeps every question of the world outside the process
// behind the host's door.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

// The script lives under scripts/ in the source tree named by VR_SOURCE_DIR.
std::string Script() { return std::string(VR_SOURCE_DIR) + "/scripts/host_calls"; }

TEST(HostCallsTest, TheSourcesAskOnlyThroughTheDoor) {
  // Run with no argument, the script checks the sources themselves and must exit 0.
  vrtest::RunResult run = vrtest::Run({Script()});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
}

TEST(HostCallsTest, APlantedQuestionIsNamed) {
  struct Case {
    const char *line;
    bool reported;
  };
  // Reading calls such as getenv, stat, fopen for reading, open and fork are reported. Writing, a
  // comment, a line ending in a "// host:" note, and calls through a Host function are not.
  const Case cases[] = {
      {"const char *home = getenv(\"HOME\");", true},
      {"if (stat(path, &info) == 0) return;", true},
      {"FILE *in = fopen(path, \"rb\");", true},
      {"int fd = open(path, O_RDONLY);", true},
      {"pid_t child = fork();", true},
      {"FILE *out = fopen(path, \"w\");", false},        // writing is no question
      {"// realpath(path) is asked through the door", false},  // a comment
      {"int fd = open(path, O_RDONLY);  // host: a lock", false},
      {"if (HostStatus(path, &info) == 0) return;", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    vrtest::TempDir dir;
    ASSERT_TRUE(vrtest::MakeDirs(dir.Path("src/depends")));
    const std::string planted = dir.Path("src/depends/planted.cc");
    ASSERT_TRUE(vrtest::WriteFile(planted, std::string("void Planted() {\n") + c.line + "\n}\n"));
    vrtest::RunResult run = vrtest::Run({Script(), dir.Path("src")});
    EXPECT_EQ(c.reported ? 1 : 0, run.exit_code) << run.out;
    EXPECT_EQ(c.reported, run.out.find("host: depends/planted.cc:2:") != std::string::npos) << run.out;
  }
}

}  // namespace
