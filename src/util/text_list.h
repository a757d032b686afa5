#pragma once
// Text lists: singly linked lists of text pointers; the null pointer is the
// empty list. Nodes come from malloc. Whether a list owns its texts depends on
// how it was built; the two Clear operations say what happens to them.
// Every operation returns the (possibly new) head: always store it.

struct TextNode {
  char *text;
  TextNode *next;
};
typedef TextNode *TextList;

// Appends a node holding `text` itself (not a copy); unchanged list when the
// node cannot be allocated.
TextList AddNode(TextList list, char *text);

// Links `second` after the tail of `first`; no nodes are copied.
TextList AppendList(TextList first, TextList second);

// 1 when some node's text equals `text` byte for byte, else 0.
int TextListContains(TextList list, const char *text);

// Splits `text` at runs of the delimiter characters into a new list whose
// texts are zero-filled heap copies (release with ClearSimpleHeapNodes).
// Null, empty or all-delimiter text gives the empty list.
TextList StringToHeapList(const char *text, const char *delimiters);

// Release every node; texts with HeapFree or with free.
void ClearSimpleHeapNodes(TextList list);
void ClearSimpleNodes(TextList list);

// A list under construction that keeps its tail, so that appending costs
// the same at any length. It owns its texts until Release hands them over:
// malloc'd texts by default (release the list with ClearSimpleNodes), heap
// texts when made with `heap_texts` true (release with ClearSimpleHeapNodes).
struct TextListBuilder {
  TextList head = nullptr;
  TextNode **tail = &head;
  bool heap_texts = false;

  explicit TextListBuilder(bool heap = false) : heap_texts(heap) {}
  TextListBuilder(const TextListBuilder &) = delete;
  TextListBuilder &operator=(const TextListBuilder &) = delete;
  ~TextListBuilder() { heap_texts ? ClearSimpleHeapNodes(head) : ClearSimpleNodes(head); }

  // The list built so far; the builder starts again empty.
  TextList Release() {
    TextList list = head;
    head = nullptr;
    tail = &head;
    return list;
  }

  // Appends `text` (taken over, may be null); when no node can be had the
  // text is freed and the list stays as it was.
  void Append(char *text);
};
