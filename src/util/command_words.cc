#include "util/command_words.h"

#include <cstring>

namespace {

// One set of rules. The scanner below reads every set the same way; only
// these fields tell them apart.
struct Rules {
  const char *blanks;          // characters that separate words
  const char *plain;           // null: any character; else only these outside quotes (others refuse)
  bool single_quotes;          // '...' keeps its text (refused by `plain` otherwise)
  bool backslash_escapes;      // outside quotes: keeps the next character; false: a plain backslash
  bool backslash_newline_joins;  // `\` newline disappears, inside double quotes too
  const char *double_escapes;  // what a backslash escapes inside double quotes
  const char *double_refused;  // characters that refuse double-quoted text (null: none)
  bool unterminated_refuses;   // an open quote or a trailing backslash refuses; else the text ends
};

constexpr const char *kPlainCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./,:+=@%^";

// Indexed by WordRules: keep the order of the enum.
const Rules kWordRules[] = {
    /* kWordsShell */ {" \t\n", nullptr, true, true, true, "$`\"\\\n", nullptr, true},
    /* kWordsArguments */ {" \t\n\r", nullptr, true, false, false, "\"\\$`", nullptr, false},
    /* kWordsArgumentsEscaped */ {" \t\n\r", nullptr, true, true, false, "\"\\$`", nullptr, false},
    /* kWordsPlain */ {" \t", kPlainCharacters, false, false, false, "", "$`\\", true},
};

bool IsOneOf(char c, const char *set) { return c != '\0' && strchr(set, c) != nullptr; }

}  // namespace

bool SplitCommandWords(const char *text, WordRules which, std::vector<std::string> *words) {
  const Rules &rules = kWordRules[which];
  if (!text) return true;
  const size_t length = strlen(text);
  std::string word;
  bool in_word = false;  // a quoted empty text still makes a word
  size_t i = 0;
  while (i < length) {
    const char c = text[i];
    if (IsOneOf(c, rules.blanks)) {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
      i++;
      continue;
    }
    if (c == '"') {
      in_word = true;
      for (i++; i < length && text[i] != '"'; i++) {
        if (rules.double_refused && IsOneOf(text[i], rules.double_refused)) return false;
        if (text[i] == '\\' && i + 1 < length && IsOneOf(text[i + 1], rules.double_escapes)) {
          i++;
          if (text[i] == '\n' && rules.backslash_newline_joins) continue;
        }
        word.push_back(text[i]);
      }
      if (i >= length) {
        if (rules.unterminated_refuses) return false;
        break;
      }
      i++;
      continue;
    }
    if (rules.plain && !IsOneOf(c, rules.plain)) return false;
    if (c == '\'' && rules.single_quotes) {
      in_word = true;
      const char *close = strchr(text + i + 1, '\'');
      if (!close) {
        if (rules.unterminated_refuses) return false;
        word.append(text + i + 1);
        break;
      }
      word.append(text + i + 1, close);
      i = static_cast<size_t>(close - text) + 1;
      continue;
    }
    if (c == '\\' && rules.backslash_escapes) {
      if (i + 1 >= length) {
        if (rules.unterminated_refuses) return false;
        word.push_back(c);  // a trailing lone backslash is kept
        in_word = true;
        break;
      }
      if (text[i + 1] != '\n' || !rules.backslash_newline_joins) {
        word.push_back(text[i + 1]);
        in_word = true;
      }
      i += 2;
      continue;
    }
    word.push_back(c);
    in_word = true;
    i++;
  }
  if (in_word) words->push_back(word);
  return true;
}
