/*
 * Builds, searches, splits and frees singly linked text lists whose nodes come from malloc.
 * AddNode and TextListBuilder append nodes holding texts as given, while StringToHeapList copies
 * each piece into HeapAlloc memory. The two Clear functions free every node along with its text by
 * the matching allocator.
 */
#include "util/text_list.h"

#include <cstdlib>
#include <cstring>

#include "util/heap.h"

TextList AddNode(TextList list, char *text) {
  TextNode *node = static_cast<TextNode *>(malloc(sizeof(TextNode)));
  // On failure the text is not freed, unlike TextListBuilder::Append, so the caller still owns it.
  if (!node) return list;
  node->text = text;
  node->next = nullptr;
  return AppendList(list, node);
}

TextList AppendList(TextList first, TextList second) {
  // Each call walks every node of `first`, so n AddNode calls cost quadratic time.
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
  // strtok_r writes NULs into what it splits, so a writable copy is split instead of `text`.
  char *work = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, length + 1));
  if (!work) return nullptr;
  memcpy(work, text, length);
  TextListBuilder list(true);
  char *save = nullptr;
  for (char *piece = strtok_r(work, delimiters, &save); piece;
       piece = strtok_r(nullptr, delimiters, &save)) {
    size_t piece_length = strlen(piece);
    char *copy = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, piece_length + 1));
    // A piece whose copy fails is skipped and the rest still go in.
    if (!copy) continue;
    memcpy(copy, piece, piece_length);
    list.Append(copy);
  }
  HeapFree(0, 0, work);
  return list.Release();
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
