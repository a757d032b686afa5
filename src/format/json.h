#pragma once
// JSON document tree: a table-driven parser of NUL-terminated JSON texts
// into trees of heap nodes. The root is always an object; an object's
// children are its labels (JSON_STRING nodes), each with exactly one child,
// the member's value.

#include <cstddef>
#include <memory>

enum json_type {
  JSON_STRING = 0,
  JSON_NUMBER = 1,
  JSON_OBJECT = 2,
  JSON_ARRAY = 3,
  JSON_TRUE = 4,
  JSON_FALSE = 5,
  JSON_NULL = 6,
};

struct json_value {
  json_type type;
  char *text;  // heap string: escapes kept for strings, digits for numbers
  json_value *next;
  json_value *previous;
  json_value *parent;
  json_value *child;
  json_value *last_child;
};

// Result codes of json_parse_document. Codes 5 and 9 are never produced by
// this parser; callers have messages for them all the same.
enum json_result {
  JSON_PARSE_SUCCESS = 1,
  JSON_PARSE_INCOMPLETE = 2,         // text ended before the root closed
  JSON_PARSE_WAITING_FOR_EOF = 3,    // internal: root closed, only space after
  JSON_PARSE_MALFORMED = 4,          // token not allowed here, or after the root
  JSON_PARSE_INCOMPATIBLE_TYPE = 5,  // never produced
  JSON_PARSE_OUT_OF_MEMORY = 6,
  JSON_PARSE_ILLEGAL_CHARACTER = 7,  // lexer rejected a value or label
  JSON_PARSE_BAD_TREE = 8,           // container of the wrong kind
  JSON_PARSE_MAXIMUM_LENGTH = 9,     // never produced
  JSON_PARSE_UNKNOWN = 10,           // attaching failed / bad grammar state
};

// Parses the NUL-terminated `text` into a tree. `*root_out` must be null on
// entry. Returns JSON_PARSE_SUCCESS with `*root_out` set to the root object
// (free with json_free_value), or another code with `*root_out` left null.
// A token rejected inside the document writes one diagnostic line to
// standard error. Nothing here recurses per nesting level.
int json_parse_document(json_value **root_out, const char *text);

// json_parse_document that also tells, on failure, the byte offset in `text`
// of the token where reading stopped (the end of the text for an incomplete
// document). `stopped_at` may be null.
int json_parse_document_at(json_value **root_out, const char *text, size_t *stopped_at);

// json_parse_document_at that writes no diagnostic line: for the readers of
// a file whose load has already said what is wrong with it. On failure
// `expected` (may be null) is set to what the document needed where reading
// stopped, in JSON's words ("',' or '}' after a member"): a static text.
int json_parse_document_quietly(json_value **root_out, const char *text, size_t *stopped_at = nullptr,
                                const char **expected = nullptr);

// First label of `object` (which must be a JSON_OBJECT) whose text equals
// `label` byte for byte (escapes not decoded), or null. The member's value
// is the returned label's `child`.
json_value *json_find_first_label(const json_value *object, const char *label);

// Decodes the escape sequences of a string's or label's `text` (\uXXXX to
// UTF-8, surrogate pairs joined). Returns a new heap string (HeapFree), or
// null for null or when memory runs out.
char *json_unescape(const char *text);

// Unlinks `*node` from its parent and siblings, frees it with its whole
// subtree (iteratively: any depth is safe) and sets `*node` to null.
// Null pointers are ignored.
void json_free_value(json_value **node);

// Appends `child` (a detached node) as the last child of `parent`, enforcing
// the tree shape: objects take only labels, a label takes one value, other
// scalars take none. Returns JSON_PARSE_SUCCESS or JSON_PARSE_BAD_TREE.
int json_insert_child(json_value *parent, json_value *child);

// Owns a whole parsed document (or a detached subtree) and frees it with
// json_free_value.
struct JsonTreeDeleter {
  void operator()(json_value *root) const { json_free_value(&root); }
};
using JsonTree = std::unique_ptr<json_value, JsonTreeDeleter>;
