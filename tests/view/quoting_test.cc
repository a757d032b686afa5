#include "view/quoting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Quote(const char *name, MakefileNameUse use) {
  char *text = QuoteMakefileName(name, use);
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

TEST(MakefileNameQuoting, OrdinaryNamesAreWrittenUnchanged) {
  const char *names[] = {"src/main.f90", "build/a b.o", "lib-1.2_x+y@host/z.f90",
                         "\xc3\xa9t\xc3\xa9.f90", "n\xff\xfeu.f90", ""};
  for (const char *name : names) {
    EXPECT_EQ(1, IsOrdinaryMakefileName(name)) << name;
    for (MakefileNameUse use : {NAME_IN_RULE, NAME_IN_COMMAND, NAME_IN_PROGRESS})
      EXPECT_EQ(name, Quote(name, use)) << name;
  }
}

TEST(MakefileNameQuoting, EachUseEscapesForItsReaders) {
  struct {
    const char *name, *rule, *command, *progress;
  } cases[] = {
      {"x$(touch P).f90", "x$$(touch P).f90", "x\\$$(touch P).f90", "\"x\\$$(touch P).f90\""},
      {"`touch P`.f90", "`touch P`.f90", "\\`touch P\\`.f90", "\"\\`touch P\\`.f90\""},
      {"a;touch P;.f90", "a;touch P;.f90", "a;touch P;.f90", "\"a;touch P;.f90\""},
      {"q\"uo'te.f90", "q\\\"uo'te.f90", "q\\\"uo'te.f90", "\"q\\\"uo'te.f90\""},
      {"h#a.f90", "h$#a.f90", "h$#a.f90", "\"h$#a.f90\""},
      {"a\\b", "a\\b", "a\\\\b", "\"a\\\\b\""},
      {"a\\\"b", "a\\\\\"b", "a\\\\\\\"b", "\"a\\\\\\\"b\""},
      {"t&", "t&", "t&", "\"t&\""},
      {"x(86)", "x(86)", "x(86)", "\"x(86)\""},
      // Bytes no makefile line can carry.
      {"a\nall: x", "a?all: x", "a?all: x", "\"a?all: x\""},
      {"tab\there\x7f", "tab?here?", "tab?here?", "\"tab?here?\""},
      {"end\\", "end?", "end?", "\"end?\""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(0, IsOrdinaryMakefileName(c.name)) << c.name;
    EXPECT_EQ(c.rule, Quote(c.name, NAME_IN_RULE)) << c.name;
    EXPECT_EQ(c.command, Quote(c.name, NAME_IN_COMMAND)) << c.name;
    EXPECT_EQ(c.progress, Quote(c.name, NAME_IN_PROGRESS)) << c.name;
  }
}

TEST(MakefileNameQuoting, NullHasNoForm) {
  EXPECT_EQ(0, IsOrdinaryMakefileName(nullptr));
  EXPECT_EQ("<null>", Quote(nullptr, NAME_IN_RULE));
}

}  // namespace
