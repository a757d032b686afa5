/*
 * Every JSON operation here fails or does nothing: parsing reports JSON_PARSE_UNKNOWN, lookup and
 * unescaping give null, insertion reports JSON_PARSE_BAD_TREE.
 */
#include "project/json.h"

int json_parse_document(json_value **, const char *) { return JSON_PARSE_UNKNOWN; }
json_value *json_find_first_label(const json_value *, const char *) { return nullptr; }
char *json_unescape(const char *) { return nullptr; }
void json_free_value(json_value **) {}
int json_insert_child(json_value *, json_value *) { return JSON_PARSE_BAD_TREE; }
