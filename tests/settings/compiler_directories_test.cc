/*
 * Tests how "$(%NAME)" environment references in a text are found and expanded.
 * ExpandWmakeEnvironmentVariables returns a heap text with each complete reference replaced, or
 * null when nothing was replaced. Values are expanded again and unset variables give empty text.
 * The result is kept under 4095 bytes, which also ends self-referring and cyclic values.
 */
#include "settings/compiler_directories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/makefile_env.h"

namespace {

// Only the "$(%" form counts: "$(HOME)" and "$%(HOME)" give 0, while a trailing "$(%" with no name
// or closing parenthesis already gives 1.
TEST(WmakeEnvironment, HasReferences) {
  EXPECT_EQ(0, HasWmakeEnvironmentVariables(nullptr));
  EXPECT_EQ(0, HasWmakeEnvironmentVariables(""));
  EXPECT_EQ(0, HasWmakeEnvironmentVariables("$(HOME)/lib"));
  EXPECT_EQ(0, HasWmakeEnvironmentVariables("$%(HOME)"));
  EXPECT_EQ(1, HasWmakeEnvironmentVariables("$(%HOME)/lib"));
  EXPECT_EQ(1, HasWmakeEnvironmentVariables("/x/$(%"));
}

// Converts the heap result to a string and frees it, with "<null>" standing for a null result so
// nulls compare like texts.
std::string Expand(const char *text) {
  char *expanded = ExpandWmakeEnvironmentVariables(text);
  std::string s = expanded ? expanded : "<null>";
  free(expanded);
  return s;
}

TEST(WmakeEnvironment, Expands) {
  vrtest::ScopedEnv home("HOME", "/home/u");
  vrtest::ScopedEnv a("VRT_A", "alpha");
  vrtest::ScopedEnv b("VRT_B", "$(%VRT_A)/beta");
  vrtest::ScopedEnv unset("VRT_UNSET", nullptr);
  struct {
    const char *text, *expanded;
  } cases[] = {
      {"$(%HOME)/lib", "/home/u/lib"},
      {"$(%HOME)/a:$(%VRT_A)", "/home/u/a:alpha"},
      {"$(%VRT_B)/x", "alpha/beta/x"},        // values are expanded again
      {"/a/$(%VRT_UNSET)/b", "/a//b"},         // a variable not set is empty
      {"$(%VRT_UNSET)$(%VRT_A)", "alpha"},     // and the expansion goes on
      {"$(%VRT_A)/$(%HOME", "alpha/$(%HOME"},  // an open reference stays
      {"$(%HOME", "<null>"},
      {"/usr/lib", "<null>"},
      {"", "<null>"},
  };
  // A text with no complete reference, such as "$(%HOME" or "/usr/lib", comes back as null rather
  // than as a copy.
  for (const auto &c : cases) EXPECT_EQ(c.expanded, Expand(c.text)) << c.text;
  EXPECT_EQ(nullptr, ExpandWmakeEnvironmentVariables(nullptr));
}

// VRT_SELF expands to its own text, so the result equals the input; the growing and ping-pong
// values stop under 4095 bytes, with a reference still left unexpanded in the cycle.
TEST(WmakeEnvironment, SelfReferenceEnds) {
  vrtest::ScopedEnv same("VRT_SELF", "$(%VRT_SELF)");
  vrtest::ScopedEnv grows("VRT_GROW", "x$(%VRT_GROW)");
  vrtest::ScopedEnv ping("VRT_PING", "$(%VRT_PONG)/");
  vrtest::ScopedEnv pong("VRT_PONG", "$(%VRT_PING)/");
  EXPECT_EQ("$(%VRT_SELF)/lib", Expand("$(%VRT_SELF)/lib"));
  std::string grown = Expand("$(%VRT_GROW)");
  EXPECT_LE(grown.size(), 4095u);
  EXPECT_EQ(0u, grown.find("xxxx"));
  std::string cycle = Expand("$(%VRT_PING)");
  EXPECT_LE(cycle.size(), 4095u);
  EXPECT_NE(std::string::npos, cycle.find("$(%VRT_P"));
}

// 3000 bytes plus "/" is 3001; a second 3000-byte value would make 6001, past 4095, so that
// reference stays as written.
TEST(WmakeEnvironment, LongValuesStopBeforeThePathLimit) {
  std::string big(3000, 'v');
  vrtest::ScopedEnv v("VRT_BIG", big.c_str());
  EXPECT_EQ(big + "/", Expand("$(%VRT_BIG)/"));
  // The second reference would pass 4095 bytes: the first expansion stands.
  EXPECT_EQ(big + "/$(%VRT_BIG)", Expand("$(%VRT_BIG)/$(%VRT_BIG)"));
}

}  // namespace
