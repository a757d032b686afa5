#pragma once
// Splitting a text into words the way a POSIX shell splits a command line,
// without any expansion: blanks (space, tab, newline) separate words; single
// quotes keep everything up to the closing quote; inside double quotes a
// backslash escapes only $ ` " \ and newline; outside quotes a backslash
// keeps the next character (a backslash-newline pair disappears). '$', '`',
// '*', '?', '#', '~' and operator characters are ordinary characters: there
// is no parameter expansion, command substitution, globbing or comment.
// The splitting is kWordsShell of the one splitter (util/command_words.h);
// this is its form as a malloc'd array.

#include <memory>

// Splits `text` into a null-terminated array of words. The array and every
// word are malloc'd; release with FreeShellWords. `count` (may be null)
// receives the number of words. Null text gives an empty array. Returns null
// for an unterminated quote, a trailing lone backslash, or when memory runs
// out.
char **SplitShellWords(const char *text, int *count);

// Releases an array from SplitShellWords; null is ignored.
void FreeShellWords(char **words);

// Owns an array from SplitShellWords and releases it with FreeShellWords.
struct ShellWordsDeleter {
  void operator()(char **words) const { FreeShellWords(words); }
};
using ShellWords = std::unique_ptr<char *, ShellWordsDeleter>;
