#include "depends/shell_words.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "util/owned.h"

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Inside double quotes a backslash keeps its meaning only before these.
bool IsDoubleQuoteEscapable(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

}  // namespace

char **SplitShellWords(const char *text, int *count) {
  if (count) *count = 0;
  if (!text) text = "";
  size_t length = strlen(text);
  // No text yields more than length / 2 + 1 words.
  size_t capacity = length / 2 + 2;
  ShellWords words(static_cast<char **>(calloc(capacity, sizeof(char *))));
  if (!words) return nullptr;
  // Every word is at most as long as the text.
  MallocText word(static_cast<char *>(malloc(length + 1)));
  if (!word) return nullptr;

  int found = 0;
  size_t i = 0;
  while (true) {
    while (i < length && IsSeparator(text[i])) i++;
    if (i >= length) break;
    size_t out = 0;
    bool in_word = false;  // a quoted empty text still makes a word
    while (i < length && !IsSeparator(text[i])) {
      char c = text[i];
      if (c == '\'') {
        in_word = true;
        const char *close = strchr(text + i + 1, '\'');
        if (!close) return nullptr;
        size_t n = static_cast<size_t>(close - (text + i + 1));
        memcpy(word.get() + out, text + i + 1, n);
        out += n;
        i += n + 2;
      } else if (c == '"') {
        in_word = true;
        i++;
        while (i < length && text[i] != '"') {
          if (text[i] == '\\' && i + 1 < length && IsDoubleQuoteEscapable(text[i + 1])) {
            if (text[i + 1] != '\n') word.get()[out++] = text[i + 1];
            i += 2;
          } else {
            word.get()[out++] = text[i++];
          }
        }
        if (i >= length) return nullptr;
        i++;
      } else if (c == '\\') {
        if (i + 1 >= length) return nullptr;
        if (text[i + 1] != '\n') {
          word.get()[out++] = text[i + 1];
          in_word = true;
        }
        i += 2;
      } else {
        word.get()[out++] = c;
        in_word = true;
        i++;
      }
    }
    if (!in_word) continue;  // only backslash-newline pairs
    char *copy = static_cast<char *>(malloc(out + 1));
    if (!copy) return nullptr;
    memcpy(copy, word.get(), out);
    copy[out] = '\0';
    words.get()[found++] = copy;
  }
  if (count) *count = found;
  return words.release();
}

void FreeShellWords(char **words) {
  if (!words) return;
  for (char **w = words; *w; w++) free(*w);
  free(words);
}
