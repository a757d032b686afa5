/*
 * Tests running an external command with its output captured, and asking pkg-config for flags.
 * ExecuteAndCaptureExternal splits the command on whitespace and runs it without a shell. It
 * returns standard output and error together as a heap text, released here with HeapFree.
 * RequestPkgConfigFlags returns pkg-config's answer on one line. It adds private libraries when
 * static is asked and drops -L words when SNAP is set.
 */
#include "settings/external.h"

#include <gtest/gtest.h>

#include <string>

#include "support/makefile_env.h"
#include "util/heap.h"

namespace {

// The captured text, or "<null>"; releases the heap block.
std::string Take(char *text) {
  std::string s = text ? text : "<null>";
  HeapFree(0, 0, text);
  return s;
}

std::string Capture(const char *command) { return Take(ExecuteAndCaptureExternal(command)); }

// Words split on spaces and tabs; a program that cannot be run yields "name: not found", and an
// empty or blank command yields null.
TEST(ExecuteAndCaptureExternal, CapturesOutput) {
  struct {
    const char *command, *output;
  } cases[] = {
      {"echo hello world", "hello world\n"},
      {"  echo\tspaced   out  ", "spaced out\n"},
      {"true", ""},
      // No shell: nothing is expanded, redirected or run after a separator.
      {"echo $HOME;false >x `y` *", "$HOME;false >x `y` *\n"},
      {"vrtest-no-such-program --flag", "vrtest-no-such-program: not found\n"},
      {"", "<null>"},
      {" \t ", "<null>"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.output, Capture(c.command)) << c.command;
  EXPECT_EQ(nullptr, ExecuteAndCaptureExternal(nullptr));
}

TEST(ExecuteAndCaptureExternal, CapturesStandardErrorToo) {
  std::string out = Capture("cat /vrtest/no/such/file");
  EXPECT_NE(std::string::npos, out.find("/vrtest/no/such/file")) << out;
  EXPECT_NE(std::string::npos, out.find("No such file")) << out;
}

// The expected text is 108894 bytes, so the capture must keep growing past any first buffer.
TEST(ExecuteAndCaptureExternal, LongOutputGrowsTheText) {
  std::string expected;
  for (int i = 1; i <= 20000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(expected, Capture("seq 1 20000"));
}

std::string PkgConfig(const char *query, int use_static, const char *package) {
  return Take(RequestPkgConfigFlags(query, use_static, package));
}

class PkgConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    packages.Add("vrx", "-I/opt/x/include", "-lX11 -L/opt/x/lib\nLibs.private: -L/opt/y -lxcb");
    packages.Add("vrl", "", "-L/opt/v/lib -lX11");
  }
  vrtest::PkgConfigPackages packages;
  // SNAP is unset for every test, so flags come back unchanged unless a test sets it.
  vrtest::ScopedEnv no_snap{"SNAP", nullptr};
};

TEST_F(PkgConfigTest, FirstLineOfTheAnswer) {
  // Without static only the Libs line is returned, ending in a space; with static the Libs.private
  // flags follow on the same line.
  EXPECT_EQ("-lX11 -L/opt/x/lib ", PkgConfig("libs", 0, "vrx"));
  EXPECT_EQ("-lX11 -L/opt/x/lib -L/opt/y -lxcb ", PkgConfig("libs", 1, "vrx"));
  EXPECT_EQ("-I/opt/x/include ", PkgConfig("cflags", 0, "vrx"));
  std::string missing = PkgConfig("libs", 0, "vrtest-missing");
  // A missing package's answer has no newline, yet still holds pkg-config's "not found".
  EXPECT_EQ(std::string::npos, missing.find('\n'));
  EXPECT_NE(std::string::npos, missing.find("not found")) << missing;
}

TEST_F(PkgConfigTest, SnapDropsLibraryDirectories) {
  vrtest::ScopedEnv snap("SNAP", "/snap/vendrel/1");
  // Each -L word is removed but the spaces around it stay, so "-L/opt/v/lib -lX11" gives " -lX11
  // "; cflags are untouched.
  EXPECT_EQ(" -lX11 ", PkgConfig("libs", 0, "vrl"));
  EXPECT_EQ("-lX11  ", PkgConfig("libs", 0, "vrx"));
  EXPECT_EQ("-lX11   -lxcb ", PkgConfig("libs", 1, "vrx"));
  EXPECT_EQ("-I/opt/x/include ", PkgConfig("cflags", 0, "vrx"));
}

TEST_F(PkgConfigTest, MissingArgumentsOrTool) {
  EXPECT_EQ(nullptr, RequestPkgConfigFlags(nullptr, 0, "vrx"));
  EXPECT_EQ(nullptr, RequestPkgConfigFlags("libs", 0, nullptr));
  vrtest::TempDir empty;
  vrtest::ScopedEnv path("PATH", empty.path().c_str());
  // With PATH set to an empty directory pkg-config cannot be found, and that message has no
  // trailing newline.
  EXPECT_EQ("pkg-config: not found", PkgConfig("libs", 0, "vrx"));
}

}  // namespace
