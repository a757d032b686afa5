#pragma once
// A checker for the part of JSON Schema that docs/project.schema.json uses:
// type, properties, additionalProperties, required, items, enum, minimum,
// maximum, pattern, anyOf and $ref into #/$defs, with the annotations
// $schema, $id, title and description. Any other keyword in the schema is
// reported as an error, so the schema cannot grow past what is checked.

#include <string>
#include <vector>

namespace vrtest {

// The problems of the JSON document `document` against the schema `schema`
// (both texts), one line each with the member's path; empty when it holds.
std::vector<std::string> SchemaErrors(const std::string &schema, const std::string &document);

// The text of the installed project schema (docs/project.schema.json).
std::string ProjectSchema();

}  // namespace vrtest
