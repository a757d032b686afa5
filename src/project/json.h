#pragma once
// JSON document tree: a table-driven parser of NUL-terminated JSON texts
// into trees of heap nodes. The root is always an object; an object's
// children are its labels (JSON_STRING nodes), each with exactly one child,
// the member's value.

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
