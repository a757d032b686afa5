/*
 * Exercises a JSON reader whose json_parse_document fills a root pointer and returns a result
 * code, building a tree linked by parent, child, last_child, next and previous. Labels are
 * JSON_STRING nodes whose single child is their value, and json_find_first_label searches one
 * node's labels. json_free_value takes the address of a node pointer, unlinks that subtree and
 * nulls the pointer. json_unescape returns a heap string freed with HeapFree, and
 * json_insert_child refuses children that would break the tree's shape.
 */
#include "format/json.h"

#include <gtest/gtest.h>

#include <string>

#include "util/heap.h"

namespace {

// Parses `text`, frees any tree, returns the result code.
int ParseCode(const std::string &text) {
  json_value *root = nullptr;
  int code = json_parse_document(&root, text.c_str());
  // Any code other than success must leave no tree behind, and success must always produce one.
  EXPECT_EQ(code == JSON_PARSE_SUCCESS, root != nullptr) << text;
  // Called on failure too: json_free_value ignores a null pointer, as FreeingASubtreeUnlinksIt
  // checks at its end.
  json_free_value(&root);
  return code;
}

std::string Unescape(const char *text) {
  char *decoded = json_unescape(text);
  // A null result is turned into "(null)" so the cases can compare it as an ordinary string.
  std::string result = decoded ? decoded : "(null)";
  HeapFree(0, 0, decoded);
  return result;
}

TEST(JsonTest, ResultCodes) {
  // Code 2 is input that ends early. Code 1 is one complete object followed only by whitespace.
  // Code 4 is a well-formed token in the wrong place, which covers a root that is not an object
  // and anything after the root. Code 7 is a malformed token, such as a leading zero, a bare
  // minus, a raw tab or newline in a string, a bad escape or byte 0x7F. A trailing comma is
  // accepted in an array but refused in an object, and a vertical tab does not count as
  // whitespace.
  struct Case { const char *text; int code; } cases[] = {
      {"", 2},
      {" \n\t ", 2},
      {"{", 2},
      {"{\"a\":", 2},
      {"{\"a\":\"unterminated", 2},
      {"{\"a\":tru", 2},
      {"{}", 1},
      {"{\"a\":1}  \r\n ", 1},
      {"{\"a\":1} x", 4},
      {"{\"a\":1}{}", 4},
      {"[1]", 4},
      {"\"s\"", 4},
      {"12", 4},
      {"x", 4},
      {"{\"a\":01}", 7},
      {"{\"a\":1x}", 7},
      {"{\"a\":-}", 7},
      {"{\"a\":1.}", 7},
      {"{\"a\":1e}", 7},
      {"{\"a\":@}", 7},
      {"{\"a\":[1,@]}", 7},
      {"{\"a\":1,@}", 7},
      {"{\"a\":\"tab\there\"}", 7},
      {"{\"a\":\"line\nbreak\"}", 7},
      {"{\"a\":\"\\x\"}", 7},
      {"{\"a\":\"\\u12G4\"}", 7},
      {"{\"a\":truth}", 7},
      {"{\"a\":[1,2}", 4},
      {"{\"a\":1]", 4},
      {"{\"a\":[1,]}", 1},
      {"{\"a\":[,]}", 4},
      {"{\"a\":1,}", 4},
      {"{\"a\" 1}", 4},
      {"{1:2}", 4},
      {"{\"a\":-0.5e+10,\"b\":[true,false,null,{},[]],\"c\":\"\\u00e9\\n\"}", 1},
      {"{\"a\":1\n,\"b\":2}", 1},
      {"{\"\xC3\xA9\":\"\xE2\x82\xAC\"}", 1},
      {"{\"a\":\x7F}", 7},
      {"{\x0B}", 4},
  };
  // The parser prints diagnostics for some failures, so stderr is captured to keep them out of the
  // test log, then dropped.
  testing::internal::CaptureStderr();
  for (const Case &c : cases) EXPECT_EQ(c.code, ParseCode(c.text)) << c.text;
  testing::internal::GetCapturedStderr();
}

TEST(JsonTest, DiagnosticLineForMalformedTokens) {
  testing::internal::CaptureStderr();
  // The stray "]" sits on the third line, so the message counts lines by the newlines read before
  // it.
  EXPECT_EQ(4, ParseCode("{\n\"a\":\n1]"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("JSON: state ")) << err;
  EXPECT_NE(std::string::npos, err.find(": defaulted at line 3\n")) << err;
  // Neither a bad first token nor a token after the root says anything.
  testing::internal::CaptureStderr();
  EXPECT_EQ(4, ParseCode("[1]"));
  EXPECT_EQ(4, ParseCode("{} {}"));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(JsonTest, TreeShape) {
  json_value *root = nullptr;
  // Both "k" labels are kept in order, and lookup returns the first. String text keeps escapes
  // undecoded.
  const char *text = "{\"k\":1,\"k\":\"two\\t\",\"list\":[1,{\"x\":null}],\"t\":true}";
  ASSERT_EQ(JSON_PARSE_SUCCESS, json_parse_document(&root, text));
  ASSERT_EQ(JSON_OBJECT, root->type);
  EXPECT_EQ(nullptr, root->parent);

  json_value *k = json_find_first_label(root, "k");
  ASSERT_NE(nullptr, k);
  EXPECT_EQ(JSON_STRING, k->type);
  EXPECT_EQ(root, k->parent);
  ASSERT_NE(nullptr, k->child);
  EXPECT_EQ(JSON_NUMBER, k->child->type);
  EXPECT_STREQ("1", k->child->text);
  EXPECT_EQ(k->child, k->last_child);
  // k->next is the second "k" label, and its value text still holds the backslash and the "t".
  EXPECT_STREQ("two\\t", k->next->child->text);  // escapes kept as written
  EXPECT_EQ(k, k->next->previous);

  json_value *list = json_find_first_label(root, "list")->child;
  ASSERT_EQ(JSON_ARRAY, list->type);
  EXPECT_STREQ("1", list->child->text);
  EXPECT_EQ(JSON_OBJECT, list->last_child->type);
  EXPECT_EQ(list, list->last_child->parent);
  json_value *x = json_find_first_label(list->last_child, "x");
  ASSERT_NE(nullptr, x);
  EXPECT_EQ(JSON_NULL, x->child->type);
  // Null and true nodes carry only their type and have no text.
  EXPECT_EQ(nullptr, x->child->text);

  json_value *t = json_find_first_label(root, "t");
  EXPECT_EQ(JSON_TRUE, t->child->type);
  EXPECT_EQ(nullptr, t->child->text);
  EXPECT_EQ(t, root->last_child);

  // Label lookup is case-sensitive.
  EXPECT_EQ(nullptr, json_find_first_label(root, "K"));
  json_free_value(&root);
  EXPECT_EQ(nullptr, root);
}

TEST(JsonTest, LabelsMatchAsWritten) {
  json_value *root = nullptr;
  ASSERT_EQ(JSON_PARSE_SUCCESS, json_parse_document(&root, "{\"\\u004b\":1}"));
  EXPECT_EQ(nullptr, json_find_first_label(root, "K"));
  EXPECT_NE(nullptr, json_find_first_label(root, "\\u004b"));
  json_free_value(&root);
}

TEST(JsonTest, FreeingASubtreeUnlinksIt) {
  json_value *root = nullptr;
  ASSERT_EQ(JSON_PARSE_SUCCESS, json_parse_document(&root, "{\"a\":1,\"b\":[1,2],\"c\":3}"));
  json_value *b = json_find_first_label(root, "b");
  json_value *a = b->previous, *c = b->next;
  // Freeing the middle label also frees its array and joins its neighbours to each other.
  json_free_value(&b);
  EXPECT_EQ(nullptr, b);
  EXPECT_EQ(c, a->next);
  EXPECT_EQ(a, c->previous);
  json_free_value(&c);
  // Freeing the last label moves the parent's last_child back to the previous sibling.
  EXPECT_EQ(a, root->last_child);
  json_free_value(&a);
  EXPECT_EQ(nullptr, root->child);
  EXPECT_EQ(nullptr, root->last_child);
  json_free_value(&root);
  json_free_value(&root);  // null is ignored
}

TEST(JsonTest, DeepNestingUsesNoStackPerLevel) {
  // Parsing and freeing 100000 nested arrays must work without recursing once per level.
  const int depth = 100000;
  std::string text = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  json_value *root = nullptr;
  ASSERT_EQ(JSON_PARSE_SUCCESS, json_parse_document(&root, text.c_str()));
  int levels = 0;
  // Each array's only child is the next array, and the innermost array has no child, so the walk
  // ends there.
  for (json_value *node = root->child->child; node; node = node->child) ++levels;
  EXPECT_EQ(depth, levels);
  json_free_value(&root);

  // An unfinished deep document releases its partial tree the same way.
  std::string open = "{\"a\":" + std::string(depth, '[');
  EXPECT_EQ(JSON_PARSE_INCOMPLETE, ParseCode(open));
  std::string objects = "{";
  // Nesting through labels ("k" then an object, again and again) is checked separately from array
  // nesting, and the final object is left unclosed.
  for (int i = 0; i < depth; ++i) objects += "\"k\":{";
  EXPECT_EQ(JSON_PARSE_INCOMPLETE, ParseCode(objects));
}

TEST(JsonTest, LongStringsKeepEveryByte) {
  // A 1 MiB value checks that string text is not cut short.
  std::string value(1 << 20, 'x');
  json_value *root = nullptr;
  ASSERT_EQ(JSON_PARSE_SUCCESS, json_parse_document(&root, ("{\"a\":\"" + value + "\"}").c_str()));
  EXPECT_EQ(value, json_find_first_label(root, "a")->child->text);
  json_free_value(&root);
}

TEST(JsonTest, Unescape) {
  // A surrogate pair combines into one 4-byte UTF-8 character. A lone low surrogate is written out
  // as its own 3 bytes. A high surrogate not followed by a low one becomes U+FFFD and the next
  // character is kept. Raw UTF-8 passes through unchanged.
  struct Case { const char *text, *expected; } cases[] = {
      {"plain", "plain"},
      {"a\\\"b\\/c\\\\d", "a\"b/c\\d"},
      {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
      {"\\u0041", "A"},
      {"\\u00e9", "\xC3\xA9"},
      {"\\u20AC", "\xE2\x82\xAC"},
      {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"\\udc00", "\xED\xB0\x80"},
      {"\\ud800x", "\xEF\xBF\xBDx"},
      {"\\ud800\\u0041", "\xEF\xBF\xBD" "A"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expected, Unescape(c.text)) << c.text;
  EXPECT_EQ("(null)", Unescape(nullptr));
}

TEST(JsonTest, InsertChildKeepsTheTreeShape) {
  json_value *root = nullptr;
  ASSERT_EQ(JSON_PARSE_SUCCESS, json_parse_document(&root, "{\"a\":1,\"s\":[\"x\"]}"));
  json_value *label = json_find_first_label(root, "a");
  json_value *number = label->child;
  json_value *array_string = json_find_first_label(root, "s")->child->child;
  // The node is zero-initialised and attached nowhere. Every insertion below is refused, so the
  // parsed tree is unchanged when it is freed.
  json_value extra = {};
  extra.type = JSON_NUMBER;
  EXPECT_EQ(JSON_PARSE_BAD_TREE, json_insert_child(root, &extra));          // objects take labels
  EXPECT_EQ(JSON_PARSE_BAD_TREE, json_insert_child(label, &extra));         // one value per label
  EXPECT_EQ(JSON_PARSE_BAD_TREE, json_insert_child(number, &extra));        // scalars take nothing
  EXPECT_EQ(JSON_PARSE_BAD_TREE, json_insert_child(array_string, &extra));  // not a label
  // number already has a parent, so inserting it again is refused even though an object would
  // otherwise accept a child.
  EXPECT_EQ(JSON_PARSE_BAD_TREE, json_insert_child(root, number));          // already attached
  json_free_value(&root);
}

}  // namespace
