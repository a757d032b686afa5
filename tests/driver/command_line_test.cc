// The command line's grammar, the splitting of launch arguments and the
// compile commands read off a makefile, as tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "driver/launch.h"
#include "project/project_check.h"

namespace {

// Options may come before or after the words (as in "build -j8 -v -k"), and -j takes its number
// either joined or as the next argument. Rejected cases include an out-of-range or non-numeric
// count, a trailing -j, the --jobs= form, bundled letters and a value on --cache-stats.
TEST(CommandLineTest, OptionsAndWords) {
  struct Case {
    std::vector<std::string> args;
    bool parsed;
    std::vector<std::string> words;
    int jobs;
    bool verbose, keep_going, help, version;
    // These two fields default to false, so only the cache row has to spell them out.
    bool cache_stats = false, cache_clear = false;
  } cases[] = {
      {{"build", "p.prj"}, true, {"build", "p.prj"}, 0, false, false, false, false},
      {{"-j", "2", "build", "p.prj"}, true, {"build", "p.prj"}, 2, false, false, false, false},
      {{"build", "-j8", "-v", "-k", "p.prj"}, true, {"build", "p.prj"}, 8, true, true, false, false},
      {{"--help"}, true, {}, 0, false, false, true, false},
      {{"-h", "x"}, true, {"x"}, 0, false, false, true, false},
      {{"--version"}, true, {}, 0, false, false, false, true},
      {{"--cache-stats", "--cache-clear"}, true, {}, 0, false, false, false, false, true, true},
      {{"--cache-stats=x"}, false, {}, 0, false, false, false, false},
      {{"-", "p.prj"}, true, {"-", "p.prj"}, 0, false, false, false, false},  // a lone dash is a word
      {{"-j", "1025", "build", "p.prj"}, false, {}, 0, false, false, false, false},
      {{"-j", "two", "build", "p.prj"}, false, {}, 0, false, false, false, false},
      {{"build", "p.prj", "-j"}, false, {}, 0, false, false, false, false},
      {{"--jobs=2", "build", "p.prj"}, false, {}, 0, false, false, false, false},
      {{"-vk", "build", "p.prj"}, false, {}, 0, false, false, false, false},
  };
  for (const Case &c : cases) {
    // argv[0] stands in for the program name, as main would receive it. The words buffer gets one
    // slot per argv entry, so a line made only of words still fits.
    std::vector<char *> argv = {const_cast<char *>("vrprjtk")};
    for (const std::string &arg : c.args) argv.push_back(const_cast<char *>(arg.c_str()));
    std::vector<char *> words(argv.size());
    CommandLine line;
    std::string shown = testing::PrintToString(c.args);
    // ASSERT stops at the first parse result that differs, because the remaining fields mean
    // nothing when the parse went the other way.
    ASSERT_EQ(c.parsed, ParseCommandLine(static_cast<int>(argv.size()), argv.data(), words.data(), &line)) << shown;
    if (!c.parsed) {
      // A refused line must always say why.
      EXPECT_NE("", line.error) << shown;
      continue;
    }
    EXPECT_EQ(c.words, std::vector<std::string>(line.words, line.words + line.word_count)) << shown;
    EXPECT_EQ(c.jobs, line.jobs) << shown;
    EXPECT_EQ(c.verbose, line.verbose) << shown;
    EXPECT_EQ(c.keep_going, line.keep_going) << shown;
    EXPECT_EQ(c.help, line.help) << shown;
    EXPECT_EQ(c.version, line.version) << shown;
    EXPECT_EQ(c.cache_stats, line.cache_stats) << shown;
    EXPECT_EQ(c.cache_clear, line.cache_clear) << shown;
  }
}

// Each command word's steps, found without regard to case; any other word
// only gets the makefile step.
TEST(CommandLineTest, CommandWords) {
  // The rows show the order of implied steps: build also creates directories, and run also creates
  // directories and builds. Words are matched ignoring case but must match whole, so "builds" and
  // "" are not found.
  struct Case {
    const char *word;
    bool found;
    bool is_makefile, shows_banner, creates_directories, builds, cleans, runs;
  } cases[] = {
      {"directories", true, false, false, true, false, false, false},
      {"MAKEFILE", true, true, false, false, false, false, false},
      {"Build", true, false, false, true, true, false, false},
      {"version", true, false, true, false, false, false, false},
      {"clean", true, false, false, false, false, true, false},
      {"run", true, false, false, true, true, false, true},
      {"init", false, false, false, false, false, false, false},
      {"builds", false, false, false, false, false, false, false},
      {"", false, false, false, false, false, false, false},
  };
  for (const Case &c : cases) {
    const CommandWord *command = FindCommandWord(c.word);
    ASSERT_EQ(c.found, command != nullptr) << c.word;
    if (!command) continue;
    EXPECT_EQ(c.is_makefile, command->is_makefile) << c.word;
    EXPECT_EQ(c.shows_banner, command->shows_banner) << c.word;
    EXPECT_EQ(c.creates_directories, command->creates_directories) << c.word;
    EXPECT_EQ(c.builds, command->builds) << c.word;
    EXPECT_EQ(c.cleans, command->cleans) << c.word;
    EXPECT_EQ(c.runs, command->runs) << c.word;
  }
}

// Launch arguments keep quotes and spaces but expand nothing. An unclosed quote runs to the end of
// the text instead of failing.
TEST(LaunchTest, ArgumentsSplitAsTheShellSplitsPlainWordsAndQuotes) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"  a  b\tc ", {"a", "b", "c"}},
      {"'two words' \"three more words\"", {"two words", "three more words"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"q\\\"uote\" \"back\\\\slash\" \"\\$HOME\" \"\\n\"", {"q\"uote", "back\\slash", "$HOME", "\\n"}},
      {"'it''s' '' \"\"", {"its", "", ""}},
      {"$HOME *.f90 a;b >out", {"$HOME", "*.f90", "a;b", ">out"}},  // no shell: all plain text
      {"\"unclosed word", {"unclosed word"}},
  };
  for (const Case &c : cases) EXPECT_EQ(c.words, SplitArguments(c.text)) << c.text;
  // A backslash outside quotes: plain in launch arguments, an escape in a
  // makefile's command line.
  EXPECT_EQ(std::vector<std::string>{"C:\\dir\\x"}, SplitArguments("C:\\dir\\x"));
  EXPECT_EQ((std::vector<std::string>{"$5", "a b"}), SplitArguments("\\$5 a\\ b", true));
  EXPECT_EQ(std::vector<std::string>{}, SplitArguments(nullptr));
}

// The distance ignores case and counts single edits. "Tpye" is 2 from "Type", so a swap of two
// letters costs two edits, and an empty name is as far from a word as that word's length.
TEST(ProjectCheckTest, NameDistanceIgnoresCase) {
  EXPECT_EQ(0, NameDistance("fortran flags", "Fortran Flags"));
  EXPECT_EQ(1, NameDistance("Fortan Flags", "Fortran Flags"));
  EXPECT_EQ(2, NameDistance("Tpye", "Type"));
  EXPECT_EQ(4, NameDistance("", "Type"));
}

}  // namespace
