#include "depends/shell_words.h"

#include <cstdlib>

char **SplitShellWords(const char *, int *count) {
  if (count) *count = 0;
  return nullptr;
}
void FreeShellWords(char **words) { free(words); }
