/*
 * Tests SplitShellWords, which splits text into quote-aware words without any expansion and
 * returns a null-terminated array along with the word count. The array is freed with
 * FreeShellWords.
 */
#include "depends/shell_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Words of `text` joined with '|', or "<null>" when the split fails.
std::string Split(const char *text) {
  // Count starts at -1 so that a failed split which leaves it unchanged shows as "<bad count>",
  // not as the expected "<null>".
  int count = -1;
  char **words = SplitShellWords(text, &count);
  if (!words) return count == 0 ? "<null>" : "<bad count>";
  std::string joined;
  int seen = 0;
  // Walks to the null terminator and then compares the number of words seen with the reported
  // count.
  for (char **w = words; *w; w++, seen++) {
    if (w != words) joined += '|';
    joined += *w;
  }
  FreeShellWords(words);
  if (seen != count) return "<count mismatch>";
  return joined;
}

struct Case {
  const char *text;
  const char *words;
};

// Quotes and backslashes are removed as a shell would remove them, but $, backticks, globs, ~, #
// and ;|&> stay plain text. An escaped newline joins the words on either side of it.
TEST(ShellWordsTest, SplitsLikeAShellWithoutExpanding) {
  const Case cases[] = {
      {"", ""},
      {"   \t\n ", ""},
      {"-O2 -g", "-O2|-g"},
      {"  -O2\t\t-g\n", "-O2|-g"},
      {" -fmax-errors=201  -I\"/usr/include\"", "-fmax-errors=201|-I/usr/include"},
      {"-I\"/a dir/inc\" -DX=1", "-I/a dir/inc|-DX=1"},
      {"'single quoted' word", "single quoted|word"},
      {"'a\\b' \"a\\b\"", "a\\b|a\\b"},
      {"\"a\\\"b\" \"\\$HOME\" \"\\`x\\`\" \"\\\\\"", "a\"b|$HOME|`x`|\\"},
      {"a\\ b c", "a b|c"},
      {"\\'x\\'", "'x'"},
      {"'' \"\" x", "||x"},
      {"ab\\\ncd", "abcd"},
      {"a \\\n b", "a|b"},
      {"x'y'\"z\"", "xyz"},
      {"$(rm -rf /) `id` $HOME *.f90 ~ #c a;b|c&d>e", "$(rm|-rf|/)|`id`|$HOME|*.f90|~|#c|a;b|c&d>e"},
      {"'$(id)'", "$(id)"},
      {"\"'\" '\"'", "'|\""},
  };
  for (const Case &c : cases) EXPECT_EQ(c.words, Split(c.text)) << "text: " << c.text;
}

TEST(ShellWordsTest, RejectsUnfinishedQuotingAndToleratesNull) {
  // Each of these texts ends inside a quote or right after a backslash, so the split fails.
  const char *bad[] = {"'open", "a \"open", "\"a\\\"", "trailing\\"};
  for (const char *text : bad) EXPECT_EQ("<null>", Split(text)) << "text: " << text;

  int count = -1;
  // A null text is an empty split, not a failure: the array exists, the count is 0 and the first
  // entry is the terminator.
  char **words = SplitShellWords(nullptr, &count);
  ASSERT_NE(nullptr, words);
  EXPECT_EQ(0, count);
  EXPECT_EQ(nullptr, words[0]);
  FreeShellWords(words);
  FreeShellWords(nullptr);
}

}  // namespace
