// Fuzz target: the JSON parser, then json_unescape over every string and label
// of the tree it yields, then the tree walk that frees it. Checks the shape
// the header promises: the root is an object, an object's children are
// labels, a label has exactly one child, and the links agree.

#include <cstddef>
#include <cstdint>

#include "fuzz_util.h"
#include "format/json.h"
#include "util/heap.h"

namespace {

void CheckNode(const json_value *node) {
  if (node->parent) {
    const json_value *parent = node->parent;
    if (parent->type == JSON_OBJECT) VRFUZZ_CHECK(node->type == JSON_STRING);
    if (parent->type == JSON_STRING) VRFUZZ_CHECK(node->previous == nullptr && node->next == nullptr);
    VRFUZZ_CHECK(node->previous ? node->previous->next == node : parent->child == node);
    VRFUZZ_CHECK(node->next ? node->next->previous == node : parent->last_child == node);
  }
  if (node->type == JSON_STRING && node->parent && node->parent->type == JSON_OBJECT)
    VRFUZZ_CHECK(node->child != nullptr);
  if (node->type == JSON_STRING || node->type == JSON_NUMBER) VRFUZZ_CHECK(node->text != nullptr);
  if (node->type == JSON_STRING) {
    char *decoded = json_unescape(node->text);
    VRFUZZ_CHECK(decoded != nullptr);
    HeapFree(0, 0, decoded);
  }
}

// Depth-first walk through the links alone, as the parser builds no stack.
void WalkTree(const json_value *root) {
  const json_value *node = root;
  while (node) {
    CheckNode(node);
    if (node->child) {
      node = node->child;
      continue;
    }
    while (node && node != root && !node->next) node = node->parent;
    if (!node || node == root) break;
    node = node->next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  InitializeHeapMemory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = vrfuzz::AsText(data, size);
  json_value *root = nullptr;
  int result = json_parse_document(&root, text.c_str());
  if (result != JSON_PARSE_SUCCESS) {
    VRFUZZ_CHECK(root == nullptr);
    return 0;
  }
  VRFUZZ_CHECK(root != nullptr && root->type == JSON_OBJECT && root->parent == nullptr);
  WalkTree(root);
  json_find_first_label(root, "Options");
  json_free_value(&root);
  VRFUZZ_CHECK(root == nullptr);
  return 0;
}
