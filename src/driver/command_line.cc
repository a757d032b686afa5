/*
 * Parses the argument vector into a CommandLine. Words are gathered in order, options set flags,
 * and "--" hands everything after it to the program. The first bad option stops parsing with an
 * error text. Also looks up command words without regard to case and supplies the options part of
 * the usage text.
 */
#include "driver/command_line.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace {

// A job count: a whole number from 1 to 1024; 0 for anything else.
int ParseJobs(const char *text) {
  // The first character must be a digit, so a sign or leading blank that strtol would accept gives
  // 0; "-j -4" is refused.
  if (text == nullptr || *text < '0' || *text > '9') return 0;
  char *end = nullptr;
  long value = strtol(text, &end, 10);
  // Text after the digits ("4x") gives 0, as does a value outside 1 to 1024. A huge number
  // saturates to LONG_MAX and so is refused too.
  return *end == '\0' && value >= 1 && value <= 1024 ? static_cast<int>(value) : 0;
}

bool Refuse(CommandLine *line, const std::string &text) {
  line->error = text;
  return false;
}

}  // namespace

const CommandWord *FindCommandWord(const char *word) {
  for (const CommandWord &command : kCommandWords)
    if (strcasecmp(word, command.word) == 0) return &command;
  return nullptr;
}

bool ParseCommandLine(int argc, char **argv, char **words, CommandLine *line) {
  line->words = words;
  line->word_count = 0;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // Everything after "--", options included, goes to the program unparsed, and the loop ends
    // there.
    if (strcmp(arg, "--") == 0) {
      line->has_program_arguments = true;
      for (int j = i + 1; j < argc; j++) line->program_arguments.push_back(argv[j]);
      break;
    }
    // A lone "-" counts as a word. At most argc-1 words are stored, within the argc slots the
    // caller provides.
    if (arg[0] != '-' || arg[1] == '\0') {
      words[line->word_count++] = argv[i];
      continue;
    }
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      line->help = true;
    } else if (strcmp(arg, "--version") == 0) {
      line->version = true;
    } else if (strcmp(arg, "-v") == 0 || strcmp(arg, "--verbose") == 0) {
      line->verbose = true;
    } else if (strcmp(arg, "-k") == 0 || strcmp(arg, "--keep-going") == 0) {
      line->keep_going = true;
    } else if (strcmp(arg, "--cache-stats") == 0) {
      line->cache_stats = true;
    } else if (strcmp(arg, "--cache-clear") == 0) {
      line->cache_clear = true;
    } else if (strcmp(arg, "--update") == 0) {
      line->update = true;
    } else if (strncmp(arg, "-j", 2) == 0) {
      // Both "-j8" and "-j 8" are taken. In the second form the next argument is consumed whatever
      // it is; when none is left, count is null and the error quotes no value.
      const char *count = arg[2] != '\0' ? arg + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      line->jobs = ParseJobs(count);
      if (line->jobs == 0)
        return Refuse(line, std::string("option -j needs a number of jobs from 1 to 1024") +
                                (count ? std::string(", not '") + count + "'" : std::string()));
    } else {
      return Refuse(line, std::string("unknown option '") + arg + "'");
    }
  }
  return true;
}

const char *CommandLineUsageText() {
  return "\tclean      \tremove what the build made (sub-projects too)\n"
         "\trun        \tbuild, then run the target with its launch options\n"
         "\ttest       \tbuild, then run the test programs (sub-projects marked \"Test\")\n"
         "\tinit [dir] \twrite a project file for the sources below dir (no project file)\n"
         "\tinit --update [dir]\tadd the sources the project file does not list yet\n"
         "\nOptions:\n"
         "\t-h, --help \tshow this text\n"
         "\t--version  \tshow the banner\n"
         "\t-j N       \trun up to N jobs at once in the make tool\n"
         "\t-v         \tshow every command the make tool runs\n"
         "\t-k         \tkeep going past a failed target\n"
         "\t--cache-stats\tshow the compile cache's hits, misses, entries and size\n"
         "\t--cache-clear\tremove every entry of the compile cache\n"
         "\t-- ARGS...  \tafter run PROJECT: more arguments for the program\n";
}
