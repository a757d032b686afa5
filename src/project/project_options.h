#pragma once
// Reading the options object of a project file (also the format of the
// user's default project options and of the options text the index may hold
// for a project), and the four ways of reading a member of a JSON object.
//
// A member is found by its exact label (the first one when it occurs twice);
// its text is the text of its value node: a string's characters with escapes
// in place, or a number's digits. Objects, arrays, true, false and null have
// no text and read like an absent member.
//
// All of this keeps no state between calls and may run on several threads at
// once, each on its own tree and options record.

#include <cstdint>

struct json_value;
struct ProjectOptions;

// Fills `options` from the options object `object`: "Revision" 1 (flat) or 2
// (grouped, ending with the coarray rule); any other revision reads nothing
// else. The target-name invariant is enforced last in every case. Returns the
// revision (1 or 2), or -1 for any other revision. A null object or options
// record returns -1 and changes nothing.
int LoadProjectOptions(json_value *object, ProjectOptions *options);

// The member's text as stored in the tree (not owned, escapes in place), or
// null when absent or without text. `object` may be null (gives null) or must
// be a JSON object.
const char *GetJsonString(const char *label, json_value *object);

// The member's text with its escapes decoded, as a malloc'd string the
// caller frees; an empty string when absent or without text. Null only when
// memory runs out.
char *GetStringCopy(const char *label, json_value *object);

// The member's text as a base-10 integer (strtol rules, truncated to 32
// bits); `default_value` when absent or without text.
int32_t GetNumber(const char *label, json_value *object, int32_t default_value);

// 1 for the text "true", 0 for "false" (any case); `default_value` for any
// other text and for an absent member.
int32_t GetBooleanAsOneZero(const char *label, json_value *object, int32_t default_value);

// The value of a member whose value is a JSON object, or null (absent, or
// not an object). `object` may be null.
json_value *GetJsonObject(const char *label, json_value *object);
