/*
 * Copies the words of the shared splitter into a null-terminated malloc'd array.
 */
#include "depends/shell_words.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/command_words.h"

char **SplitShellWords(const char *text, int *count) {
  if (count) *count = 0;
  std::vector<std::string> split;
  if (!SplitCommandWords(text, kWordsShell, &split)) return nullptr;
  // The extra slot ends the array, and because calloc zeroes every slot, an early return frees
  // only the words copied so far.
  ShellWords words(static_cast<char **>(calloc(split.size() + 1, sizeof(char *))));
  if (!words) return nullptr;
  for (size_t i = 0; i < split.size(); i++) {
    words.get()[i] = strdup(split[i].c_str());
    if (!words.get()[i]) return nullptr;
  }
  if (count) *count = static_cast<int>(split.size());
  return words.release();
}

void FreeShellWords(char **words) {
  if (!words) return;
  for (char **w = words; *w; w++) free(*w);
  free(words);
}
