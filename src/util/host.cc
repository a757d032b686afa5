/*
 * Prints the texts of message boxes and info bars to standard error, with markup removed by
 * PlainText, and counts each one in shown; the other window calls do nothing.
 */
#include "util/host.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
int shown = 0;

// The markup tags of message texts, which a window renders and a terminal
// would show as they are.
constexpr const char *kMarkupTags[] = {"b", "i", "u", "s", "big", "small", "tt", "sub", "sup", "span"};

// The length of the markup tag at `text` ("<b>", "</big>", "<span ...>"),
// or 0 when there is none.
size_t MarkupTagLength(const char *text) {
  if (text[0] != '<') return 0;
  size_t at = text[1] == '/' ? 2 : 1;
  for (const char *tag : kMarkupTags) {
    const size_t length = strlen(tag);
    // Tags are tried in list order, and a matching prefix alone is not enough: for "<big>", "b"
    // matches but is followed by 'i', so the loop goes on to "big".
    if (strncmp(text + at, tag, length) != 0) continue;
    const char after = text[at + length];
    if (after == '>') return at + length + 1;
    if (after != ' ') continue;
    // A tag with attributes runs to the first '>'. If a '<' or a newline comes first, it is no
    // tag, and its '<' is copied as text.
    const char *end = strpbrk(text + at + length, "<>\n");
    if (end && *end == '>') return static_cast<size_t>(end - text) + 1;
  }
  return 0;
}

}  // namespace

std::string PlainText(const char *text) {
  std::string plain;
  if (text == nullptr) return plain;
  static const struct {
    const char *entity;
    char character;
  } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  for (const char *c = text; *c != '\0';) {
    if (size_t tag = MarkupTagLength(c)) {
      c += tag;
      continue;
    }
    bool replaced = false;
    if (*c == '&') {
      for (const auto &entity : kEntities) {
        const size_t length = strlen(entity.entity);
        // The input moves past the whole entity, so "&amp;lt;" gives "&lt;" and is not decoded
        // twice; a '&' that starts no entity is copied as it is.
        if (strncmp(c, entity.entity, length) == 0) {
          plain.push_back(entity.character);
          c += length;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) plain.push_back(*c++);
  }
  return plain;
}

int HostMessagesShown() { return shown; }

int MessageBox(HostWindow, const char *text, const char *caption, int) {
  shown++;
  fprintf(stderr, "%s - %s\n", PlainText(caption).c_str(), PlainText(text).c_str());
  return 0;
}

void DisplayMainWindowInfoBar(HostWindow, const char *text, int) {
  shown++;
  fprintf(stderr, "%s\n", PlainText(text).c_str());
}

intptr_t SendMessage(HostWindow, uint32_t, intptr_t, intptr_t) { return 0; }

HostWindow FindAssociatedSplit(HostWindow, HostWindow) { return nullptr; }

void SetSplitterPercentPosition(HostWindow, int) {}

int LoadTools(const json_value *, int32_t) { return 0; }

int TranslateSuggestType(const char *) { return 0; }
