#include "util/process.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

TEST(ProcessTest, ReturnsExitStatus) {
  const char *ok[] = {"true", nullptr};
  const char *fails[] = {"sh", "-c", "exit 7", nullptr};
  EXPECT_EQ(0, RunProgram(ok, nullptr));
  EXPECT_EQ(7, RunProgram(fails, nullptr));
}

TEST(ProcessTest, FailuresToStartAndSignals) {
  const char *missing[] = {"vr-no-such-program", nullptr};
  const char *killed[] = {"sh", "-c", "kill -9 $$", nullptr};
  const char *empty[] = {nullptr};
  EXPECT_EQ(-1, RunProgram(missing, nullptr));
  EXPECT_EQ(-1, RunProgram(killed, nullptr));
  EXPECT_EQ(-1, RunProgram(empty, nullptr));
  EXPECT_EQ(-1, RunProgram(nullptr, nullptr));
}

TEST(ProcessTest, RunsInTheGivenDirectory) {
  vrtest::TempDir dir;
  const char *touch[] = {"touch", "made-here", nullptr};
  EXPECT_EQ(0, RunProgram(touch, dir.path().c_str()));
  EXPECT_TRUE(vrtest::PathExists(dir.Path("made-here")));
  EXPECT_EQ(-1, RunProgram(touch, dir.Path("missing").c_str()));
}

TEST(ProcessTest, ArgumentsReachTheProgramUntouched) {
  vrtest::TempDir dir;
  // Shell syntax in an argument is a plain name, never run.
  std::string name = "$(touch pwned) `x` 'q' \"d\";*";
  const char *touch[] = {"touch", name.c_str(), nullptr};
  EXPECT_EQ(0, RunProgram(touch, dir.path().c_str()));
  EXPECT_TRUE(vrtest::PathExists(dir.Path(name)));
  EXPECT_FALSE(vrtest::PathExists(dir.Path("pwned")));
}

}  // namespace
