#pragma once
// The command line of vrprjtk: options and words.
//
// Arguments that begin with `-` are options; every other argument is a word.
// The development environment passes only words, so every command line made
// of words alone keeps its meaning: the words from the first to the last but
// one are command words, the last is the project file.
//
//   -h, --help     usage text, exit 0
//   --version      the banner, exit 0; no project is read
//   -j N, -jN      N jobs (1 to 1024), handed to the make tool
//   -v             the make tool echoes every command it runs
//   -k             the make tool goes on past a failed target
//   --cache-stats  the compile cache's figures, from the make tool; no
//                  project is read and no words may follow
//   --cache-clear  empties the compile cache, likewise
//
// Anything else that begins with `-` is a usage error (exit 2).

#include <string>

struct CommandLine {
  bool help = false;
  bool version = false;
  int jobs = 0;             // 0: not given
  bool verbose = false;     // -v
  bool keep_going = false;  // -k
  bool cache_stats = false;  // --cache-stats
  bool cache_clear = false;  // --cache-clear
  int word_count = 0;
  char **words = nullptr;   // the words in order (owned by the caller's argv storage)
  std::string error;        // non-empty: a usage error, the text to print
};

// Parses argv[1..argc-1] into `line`; `words` must hold argc pointers.
// False (with line->error set) on an unknown option or a bad job count.
bool ParseCommandLine(int argc, char **argv, char **words, CommandLine *line);

// The lines of the usage text that describe the options and the words
// beyond the four command words, each ending in a line feed.
const char *CommandLineUsageText();
