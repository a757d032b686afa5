#include "util/text_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "util/heap.h"

TextList AddNode(TextList list, char *text) {
  TextNode *node = static_cast<TextNode *>(malloc(sizeof(TextNode)));
  if (!node) return list;
  node->text = text;
  node->next = nullptr;
  return AppendList(list, node);
}

TextList RemoveNode(TextList list, const char *text) {
  if (!list || !text) return list;
  TextNode **link = &list;
  while (*link) {
    if ((*link)->text == text) {
      TextNode *gone = *link;
      *link = gone->next;
      free(gone);
      break;
    }
    link = &(*link)->next;
  }
  return list;
}

TextList AppendList(TextList first, TextList second) {
  if (!first) return second;
  TextNode *tail = first;
  while (tail->next) tail = tail->next;
  tail->next = second;
  return first;
}

int TextListContains(TextList list, const char *text) {
  if (!text) return 0;
  for (TextNode *node = list; node; node = node->next)
    if (node->text && strcmp(node->text, text) == 0) return 1;
  return 0;
}

TextList StringToHeapList(const char *text, const char *delimiters) {
  if (!text || !*text) return nullptr;
  size_t length = strlen(text);
  char *work = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, length + 1));
  if (!work) return nullptr;
  memcpy(work, text, length);
  TextListBuilder list(true);
  char *save = nullptr;
  for (char *piece = strtok_r(work, delimiters, &save); piece;
       piece = strtok_r(nullptr, delimiters, &save)) {
    size_t piece_length = strlen(piece);
    char *copy = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, piece_length + 1));
    if (!copy) continue;
    memcpy(copy, piece, piece_length);
    list.Append(copy);
  }
  HeapFree(0, 0, work);
  return list.Release();
}

char *ListToString(TextList list, const char *joiner) {
  if (!list) return nullptr;
  size_t joiner_length = joiner ? strlen(joiner) : 0;
  int32_t total = 0;
  for (TextNode *node = list; node; node = node->next)
    if (node->text) total += static_cast<int32_t>(strlen(node->text) + joiner_length);
  if (total < 0 || total == INT32_MAX) return nullptr;
  char *joined = static_cast<char *>(malloc(static_cast<size_t>(total) + 1));
  if (!joined) return nullptr;
  joined[0] = '\0';
  // The joiner is written after every text; the terminator then goes just
  // past the last text, dropping the joiner that followed it.
  char *write = joined;
  char *end = joined;
  for (TextNode *node = list; node; node = node->next) {
    if (!node->text) continue;
    size_t text_length = strlen(node->text);
    memcpy(write, node->text, text_length);
    end = write + text_length;
    memcpy(end, joiner ? joiner : "", joiner_length);
    write = end + joiner_length;
  }
  *end = '\0';
  return joined;
}

namespace {

template <typename Release>
void ClearNodes(TextList list, Release release) {
  while (list) {
    TextNode *next = list->next;
    release(list->text);
    free(list);
    list = next;
  }
}

}  // namespace

void ClearSimpleHeapNodes(TextList list) {
  ClearNodes(list, [](char *text) { HeapFree(0, 0, text); });
}

void ClearSimpleNodes(TextList list) {
  ClearNodes(list, [](char *text) { free(text); });
}

void ShallowClearNodes(TextList list) {
  ClearNodes(list, [](char *) {});
}

void TextListBuilder::Append(char *text) {
  TextNode *node = static_cast<TextNode *>(malloc(sizeof(TextNode)));
  if (!node) {
    if (heap_texts)
      HeapFree(0, 0, text);
    else
      free(text);
    return;
  }
  node->text = text;
  node->next = nullptr;
  *tail = node;
  tail = &node->next;
}
