#pragma once
// Splitting a command line into words: the one splitter of both programs
// (vrprjtk's preprocessor flags and launch arguments, wmake's compile
// cache). No expansion ever happens: '$', '`', '*', '?', '#', '~' and
// operator characters are kept as they are, or refused where the rules say.
// A row of kWordRules in command_words.cc holds each set of rules; they
// differ in the blanks, in what a backslash does outside quotes (escapes,
// is kept, refuses the text), in what it escapes inside double quotes, and
// in whether an unterminated quote refuses the text or keeps what it read.
// Part of the vrprocess library, which wmake links too: it depends on
// nothing else of src/.

#include <string>
#include <vector>

enum WordRules {
  // A POSIX shell's splitting: blanks are space, tab and newline; single
  // quotes keep everything; inside double quotes a backslash escapes only
  // $ ` " \ and newline; outside quotes it keeps the next character; a
  // backslash-newline pair disappears. An unterminated quote or a trailing
  // lone backslash refuses the text.
  kWordsShell,
  // Arguments written in a project file: blanks are space, tab, newline and
  // carriage return; a backslash outside quotes is an ordinary character
  // (Windows paths); inside double quotes it escapes only " \ $ `; an
  // unterminated quote ends the text and keeps what it read.
  kWordsArguments,
  // kWordsArguments, but a backslash outside quotes keeps the next
  // character, whatever it is.
  kWordsArgumentsEscaped,
  // Only what /bin/sh would take as it is: blanks are space and tab; words
  // of letters, digits and _-./,:+=@%^, and double-quoted text without
  // $ ` or \. Anything else refuses the text.
  kWordsPlain,
};

// Splits `text` (null: no words) into `words` (appended) by `rules`. False
// when the rules refuse the text; `words` then holds what was split before.
bool SplitCommandWords(const char *text, WordRules rules, std::vector<std::string> *words);
