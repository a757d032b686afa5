/*
 * Tests the heap wrappers and the text lists built on them. A TextList is a chain of TextNode
 * linked through next. Texts from malloc are freed with ClearSimpleNodes and texts from HeapAlloc
 * with ClearSimpleHeapNodes, so each list is cleared with the function that matches how its texts
 * were made.
 */
#include "util/text_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/heap.h"

namespace {

// Copies the texts in order without freeing the list, and shows a null text as <null>.
std::vector<std::string> Texts(TextList list) {
  std::vector<std::string> texts;
  for (TextNode *node = list; node; node = node->next) texts.push_back(node->text ? node->text : "<null>");
  return texts;
}

TEST(HeapTest, AllocZeroAndFree) {
  // A zero-size request gives null, HEAP_ZERO_MEMORY fills the block with zeros, and freeing null
  // is accepted.
  EXPECT_EQ(nullptr, HeapAlloc(0, 0, 0));
  unsigned char *block = static_cast<unsigned char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, 5));
  ASSERT_NE(nullptr, block);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0, block[i]);
  HeapFree(0, 0, block);
  HeapFree(0, 0, nullptr);
}

// ReAlloc copies as much of the old block as both sizes allow. Ten bytes shrunk to 4 keep 0123;
// ten bytes grown to 20 keep all ten, with bytes 10 to 19 zeroed under HEAP_ZERO_MEMORY.
TEST(HeapTest, ReAllocCopiesRecordedSize) {
  char *block = static_cast<char *>(HeapAlloc(0, 0, 10));
  memcpy(block, "0123456789", 10);
  char *shrunk = static_cast<char *>(HeapReAlloc(0, 0, block, 4));
  ASSERT_NE(nullptr, shrunk);
  EXPECT_EQ(0, memcmp(shrunk, "0123", 4));
  char *ten = static_cast<char *>(HeapAlloc(0, 0, 10));
  memcpy(ten, "abcdefghij", 10);
  char *grown = static_cast<char *>(HeapReAlloc(0, HEAP_ZERO_MEMORY, ten, 20));
  ASSERT_NE(nullptr, grown);
  EXPECT_EQ(0, memcmp(grown, "abcdefghij", 10));
  for (int i = 10; i < 20; ++i) EXPECT_EQ(0, grown[i]);
  // A failed move leaves the old block alone.
  EXPECT_EQ(nullptr, HeapReAlloc(0, 0, grown, 0));
  EXPECT_EQ('a', grown[0]);
  HeapFree(0, 0, grown);
  HeapFree(0, 0, shrunk);
  // A null block makes ReAlloc a plain allocation.
  char *fresh = static_cast<char *>(HeapReAlloc(0, HEAP_ZERO_MEMORY, nullptr, 3));
  ASSERT_NE(nullptr, fresh);
  HeapFree(0, 0, fresh);
}

TEST(TextListTest, SplitOnSpaces) {
  struct Case {
    const char *text;
    std::vector<std::string> words;
  } cases[] = {
      {"  alpha   beta  ", {"alpha", "beta"}},
      {"one", {"one"}},
      {"    ", {}},
      {"", {}},
      {nullptr, {}},
  };
  // Runs of spaces split like one space, leading and trailing spaces make no empty words, and
  // blank, empty or null text gives an empty list.
  for (const Case &c : cases) {
    TextList list = StringToHeapList(c.text, " ");
    EXPECT_EQ(c.words, Texts(list)) << (c.text ? c.text : "<null>");
    // The words are heap texts, so the heap clear is used.
    ClearSimpleHeapNodes(list);
  }
}

TEST(TextListTest, ContainsAndAppend) {
  // AddNode adds at the end, giving other and then Word, and the list owns the strdup copies.
  TextList list = AddNode(AddNode(nullptr, strdup("other")), strdup("Word"));
  // Matching is case-sensitive, and a null text or an empty list does not match.
  EXPECT_EQ(1, TextListContains(list, "Word"));
  EXPECT_EQ(0, TextListContains(list, "word"));
  EXPECT_EQ(0, TextListContains(list, nullptr));
  EXPECT_EQ(0, TextListContains(nullptr, "Word"));
  TextList tail = AddNode(nullptr, strdup("last"));
  list = AppendList(list, tail);
  EXPECT_EQ((std::vector<std::string>{"other", "Word", "last"}), Texts(list));
  TextList alone = AddNode(nullptr, strdup("alone"));
  // Appending to an empty list gives back the tail itself.
  EXPECT_EQ(alone, AppendList(nullptr, alone));
  ClearSimpleNodes(list);
  ClearSimpleNodes(alone);
}

// Both kinds of builder keep document order at any length, hand the list
// over on Release and start again empty; what was never released is freed
// with the texts' own allocator (the sanitizer stage checks that).
TEST(TextListTest, BuilderAppendsInOrderForBothAllocators) {
  for (bool heap : {false, true}) {
    // The flag tells the builder which allocator made its texts, so it can free unreleased ones
    // the same way.
    TextListBuilder builder(heap);
    std::vector<std::string> expected;
    // 5000 texts check that the order holds well past a short list.
    for (int i = 0; i < 5000; i++) {
      std::string text = "w" + std::to_string(i);
      char *copy = static_cast<char *>(heap ? HeapAlloc(0, HEAP_ZERO_MEMORY, text.size() + 1)
                                            : malloc(text.size() + 1));
      ASSERT_NE(nullptr, copy);
      memcpy(copy, text.c_str(), text.size() + 1);
      builder.Append(copy);
      expected.push_back(text);
    }
    TextList list = builder.Release();
    EXPECT_EQ(expected, Texts(list)) << heap;
    // Release leaves the builder empty, so a second Release returns null.
    EXPECT_EQ(nullptr, builder.Release());
    heap ? ClearSimpleHeapNodes(list) : ClearSimpleNodes(list);

    char *kept = static_cast<char *>(heap ? HeapAlloc(0, HEAP_ZERO_MEMORY, 4) : malloc(4));
    ASSERT_NE(nullptr, kept);
    memcpy(kept, "one", 4);
    builder.Append(kept);  // freed by the builder
    EXPECT_EQ(std::vector<std::string>{"one"}, Texts(builder.head));
  }
}

}  // namespace
