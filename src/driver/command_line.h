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
//   --update       with init: add what the project file does not list yet
//   --             ends the options and words: what follows is handed to
//                  the program `run` starts, after its launch options' own
//
// Anything else that begins with `-` is a usage error (exit 2).

#include <string>
#include <vector>

struct CommandLine {
  bool help = false;
  bool version = false;
  int jobs = 0;             // 0: not given
  bool verbose = false;     // -v
  bool keep_going = false;  // -k
  bool cache_stats = false;  // --cache-stats
  bool cache_clear = false;  // --cache-clear
  bool update = false;       // --update (init only)
  int word_count = 0;
  char **words = nullptr;   // the words in order (owned by the caller's argv storage)
  std::string error;        // non-empty: a usage error, the text to print
  bool has_program_arguments = false;       // "--" was given
  std::vector<std::string> program_arguments;  // the words after "--"
};

// What a command word does besides the makefile step that precedes it
// (regenerate when the project's makefile is automatic). Words that are not
// in the table only get the makefile step.
struct CommandWord {
  const char *word = nullptr;
  const char *usage = nullptr;       // line of the usage text; null: in CommandLineUsageText
  bool is_makefile = false;          // "makefile": generate, or touch when not automatic
  bool shows_banner = false;         // "version"
  bool creates_directories = false;  // "directories", "build", "run"
  bool builds = false;               // "build", "run"
  bool cleans = false;               // "clean": the makefile's clean rule, then the sub-projects'
  bool runs = false;                 // "run": after the build, the target with its launch options
  bool tests = false;                // "test": after the build, the test programs (launch.h)
};

// The command words, in the order of the usage text.
inline constexpr CommandWord kCommandWords[] = {
    {.word = "directories", .usage = "\tdirectories\tcreate necessary build directories", .creates_directories = true},
    {.word = "makefile", .usage = "\tmakefile   \tgenerate or touch a makefile", .is_makefile = true},
    {.word = "build",
     .usage = "\tbuild      \tbuild the specified project",
     .creates_directories = true,
     .builds = true},
    {.word = "version", .usage = "\tversion    \tshow the banner", .shows_banner = true},
    {.word = "clean", .cleans = true},
    {.word = "run", .creates_directories = true, .builds = true, .runs = true},
    {.word = "test", .creates_directories = true, .builds = true, .tests = true},
};

// The row of `word`, compared without regard to case; null for any other
// word.
const CommandWord *FindCommandWord(const char *word);

// Parses argv[1..argc-1] into `line`; `words` must hold argc pointers.
// False (with line->error set) on an unknown option or a bad job count.
bool ParseCommandLine(int argc, char **argv, char **words, CommandLine *line);

// The lines of the usage text that describe the options and the words
// beyond the four command words, each ending in a line feed.
const char *CommandLineUsageText();
