/*
 * Checks SplitCommandWords, which splits a command line into words under one of four WordRules. A
 * single table shows, row by row, where the rules disagree. A helper joins the words with '|' so
 * each expected result is one string, and marks a refused text.
 */
#include "util/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Words of `text` joined with '|', or "<refused>".
std::string Split(WordRules rules, const char *text) {
  std::vector<std::string> words;
  // A false return stands as "<refused>", which no joined result of these rows can equal.
  if (!SplitCommandWords(text, rules, &words)) return "<refused>";
  std::string joined;
  for (size_t i = 0; i < words.size(); i++) joined += (i ? "|" : "") + words[i];
  return joined;
}

// The rules differ where the table's rows do: each row is one text under
// the four rules (shell, arguments, arguments with escapes, plain).
TEST(CommandWordsTest, EachRuleSplitsTheSameTextItsOwnWay) {
  struct Case {
    const char *text;
    const char *shell, *arguments, *escaped, *plain;
  };
  // kWordsPlain refuses every row that holds a backslash, a single quote, a line break or a '$'.
  // The shell rules refuse an unclosed quote or a trailing backslash that the argument rules keep
  // as text, and they join a backslash-newline.
  const Case cases[] = {
      {"-O2  -g\t-c", "-O2|-g|-c", "-O2|-g|-c", "-O2|-g|-c", "-O2|-g|-c"},
      {"-I\"/a dir\" x", "-I/a dir|x", "-I/a dir|x", "-I/a dir|x", "-I/a dir|x"},
      {"C:\\dir a\\ b", "C:dir|a b", "C:\\dir|a\\|b", "C:dir|a b", "<refused>"},
      {"'q w' x", "q w|x", "q w|x", "q w|x", "<refused>"},
      {"a\r\nb", "a\r|b", "a|b", "a|b", "<refused>"},
      {"ab\\\ncd", "abcd", "ab\\|cd", "ab\ncd", "<refused>"},
      {"\"x\\\ny\"", "xy", "x\\\ny", "x\\\ny", "<refused>"},
      {"\"\\$HOME\"", "$HOME", "$HOME", "$HOME", "<refused>"},
      {"\"open", "<refused>", "open", "open", "<refused>"},
      {"'open", "<refused>", "open", "open", "<refused>"},
      {"trailing\\", "<refused>", "trailing\\", "trailing\\", "<refused>"},
      {"$HOME a;b", "$HOME|a;b", "$HOME|a;b", "$HOME|a;b", "<refused>"},
      {"'' \"\"", "|", "|", "|", "<refused>"},
      {"\"\" -o", "|-o", "|-o", "|-o", "|-o"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.shell, Split(kWordsShell, c.text));
    EXPECT_EQ(c.arguments, Split(kWordsArguments, c.text));
    EXPECT_EQ(c.escaped, Split(kWordsArgumentsEscaped, c.text));
    EXPECT_EQ(c.plain, Split(kWordsPlain, c.text));
  }
  // A null text gives no words under every rule, and it is not refused.
  for (WordRules rules : {kWordsShell, kWordsArguments, kWordsArgumentsEscaped, kWordsPlain})
    EXPECT_EQ("", Split(rules, nullptr));
}

}  // namespace
