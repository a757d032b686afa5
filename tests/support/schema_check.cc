/*
 * Validates a JSON document against a JSON Schema by walking both parse trees together.
 * SchemaErrors parses the two texts. Checker::Check then applies each keyword of a schema object
 * to the current value, recursing into members, array items, $ref targets and anyOf branches. It
 * appends one message per failure, with a path such as /files[2]/name. The schema root is kept so
 * that $ref can resolve #/$defs/ names from any depth.
 */
#include "support/schema_check.h"

#include <cstdlib>
#include <cstring>
#include <regex>

#include "format/json.h"
#include "support/test_support.h"

namespace vrtest {
namespace {

// The value of member `name` of the object `object`, or null.
const json_value *Member(const json_value *object, const char *name) {
  // Non-objects and null give null, so nested lookups such as Member(Member(root, "$defs"), name)
  // need no checks in between.
  if (object == nullptr || object->type != JSON_OBJECT) return nullptr;
  const json_value *label = json_find_first_label(object, name);
  return label ? label->child : nullptr;
}

bool IsInteger(const json_value *value) {
  // An integer's text is an optional minus sign followed by at least one digit and nothing else,
  // so "3" passes while "3.0", "1e2" and "-" do not.
  if (value->type != JSON_NUMBER || value->text == nullptr) return false;
  const char *c = value->text;
  if (*c == '-') c++;
  if (*c == '\0') return false;
  for (; *c; c++)
    if (*c < '0' || *c > '9') return false;
  return true;
}

bool HasType(const json_value *value, const std::string &type) {
  switch (value->type) {
    case JSON_OBJECT: return type == "object";
    case JSON_ARRAY: return type == "array";
    case JSON_STRING: return type == "string";
    // A JSON_NUMBER always matches "number", and matches "integer" only when IsInteger holds.
    case JSON_NUMBER: return type == "number" || (type == "integer" && IsInteger(value));
    case JSON_TRUE:
    case JSON_FALSE: return type == "boolean";
    case JSON_NULL: return type == "null";
  }
  return false;
}

bool SameValue(const json_value *a, const json_value *b) {
  // Two values are equal when their types match and their texts are both null or both equal
  // strings; children are never compared.
  return a->type == b->type && (a->text == nullptr) == (b->text == nullptr) &&
         (a->text == nullptr || strcmp(a->text, b->text) == 0);
}

struct Checker {
  const json_value *schema_root;
  std::vector<std::string> errors;

  void Check(const json_value *schema, const json_value *value, const std::string &path) {
    if (schema == nullptr || schema->type != JSON_OBJECT) {
      errors.push_back(path + ": the schema here is not an object");
      return;
    }
    for (const json_value *label = schema->child; label; label = label->next) {
      const std::string keyword = label->text ? label->text : "";
      const json_value *argument = label->child;
      if (keyword == "$schema" || keyword == "$id" || keyword == "title" || keyword == "description" ||
          keyword == "$defs") {
        // Annotations are ignored, and $defs is skipped because its entries are reached only
        // through $ref.
        continue;
      } else if (keyword == "$ref") {
        const std::string reference = argument->text ? argument->text : "";
        const std::string prefix = "#/$defs/";
        // Only local references of the form #/$defs/<name> resolve, e.g. #/$defs/target looks up
        // member target of the root's $defs; any other form gives null and an error.
        const json_value *target =
            reference.rfind(prefix, 0) == 0 ? Member(Member(schema_root, "$defs"), reference.substr(prefix.size()).c_str())
                                            : nullptr;
        if (target == nullptr) {
          errors.push_back(path + ": unresolved $ref " + reference);
          continue;
        }
        // The target is checked at the same path, so its errors read as if that schema were
        // written inline.
        Check(target, value, path);
      } else if (keyword == "type") {
        bool matched = false;
        if (argument->type == JSON_STRING) {
          // A string names one type; an array lists alternatives, and any one match is enough.
          matched = HasType(value, argument->text);
        } else {
          for (const json_value *type = argument->child; type; type = type->next)
            matched = matched || HasType(value, type->text);
        }
        if (!matched) errors.push_back(path + ": wrong type");
      } else if (keyword == "properties") {
        // Only members the value actually has are checked here; names absent from properties are
        // handled by additionalProperties.
        if (value->type != JSON_OBJECT) continue;
        for (const json_value *member = value->child; member; member = member->next) {
          const json_value *property = Member(argument, member->text);
          if (property) Check(property, member->child, path + "/" + member->text);
        }
      } else if (keyword == "additionalProperties") {
        if (value->type != JSON_OBJECT) continue;
        // Members listed in this schema's properties are exempt. For the rest, false forbids them,
        // an object schema checks each one, and any other argument allows them.
        const json_value *properties = Member(schema, "properties");
        for (const json_value *member = value->child; member; member = member->next) {
          if (Member(properties, member->text) != nullptr) continue;
          if (argument->type == JSON_FALSE)
            errors.push_back(path + ": member \"" + member->text + "\" is not allowed");
          else if (argument->type == JSON_OBJECT)
            Check(argument, member->child, path + "/" + member->text);
        }
      } else if (keyword == "required") {
        // Each listed name must be a member of the value; non-objects are left to type.
        if (value->type != JSON_OBJECT) continue;
        for (const json_value *name = argument->child; name; name = name->next)
          if (Member(value, name->text) == nullptr)
            errors.push_back(path + ": member \"" + name->text + "\" is missing");
      } else if (keyword == "items") {
        if (value->type != JSON_ARRAY) continue;
        int index = 0;
        // Every element is checked against the single items schema, with its index in the path,
        // e.g. /files[0].
        for (const json_value *item = value->child; item; item = item->next, index++)
          Check(argument, item, path + "[" + std::to_string(index) + "]");
      } else if (keyword == "enum") {
        bool found = false;
        for (const json_value *option = argument->child; option; option = option->next)
          found = found || SameValue(option, value);
        if (!found) errors.push_back(path + ": not one of the listed values");
      } else if (keyword == "minimum" || keyword == "maximum") {
        if (value->type != JSON_NUMBER) continue;
        // Both bounds are inclusive: minimum fails only when number < bound, and maximum only when
        // number > bound, so 0 passes minimum 0.
        const double number = strtod(value->text, nullptr), bound = strtod(argument->text, nullptr);
        if (keyword == "minimum" ? number < bound : number > bound)
          errors.push_back(path + ": " + value->text + " is out of range");
      } else if (keyword == "pattern") {
        if (value->type != JSON_STRING) continue;
        // regex_search matches anywhere in the string, so a pattern needs ^ and $ to constrain the
        // whole value; the regex is rebuilt on each check.
        if (!std::regex_search(value->text, std::regex(argument->text)))
          errors.push_back(path + ": \"" + value->text + "\" does not match " + argument->text);
      } else if (keyword == "anyOf") {
        bool any = false;
        // Each branch runs in its own Checker so that its errors are thrown away; the first branch
        // with no errors ends the loop, and when none passes a single summary error is kept.
        for (const json_value *option = argument->child; option && !any; option = option->next) {
          Checker trial{schema_root, {}};
          trial.Check(option, value, path);
          any = trial.errors.empty();
        }
        if (!any) errors.push_back(path + ": matches none of anyOf");
      } else {
        errors.push_back(path + ": the checker does not know the keyword " + keyword);
      }
    }
  }
};

}  // namespace

std::vector<std::string> SchemaErrors(const std::string &schema, const std::string &document) {
  json_value *schema_root = nullptr, *document_root = nullptr;
  if (json_parse_document(&schema_root, schema.c_str()) != JSON_PARSE_SUCCESS) return {"the schema is not JSON"};
  JsonTree schema_tree(schema_root);
  if (json_parse_document(&document_root, document.c_str()) != JSON_PARSE_SUCCESS) return {"the document is not JSON"};
  JsonTree document_tree(document_root);
  Checker checker{schema_root, {}};
  // The root is checked at the empty path, so top-level errors read like /name: wrong type.
  checker.Check(schema_root, document_root, "");
  return checker.errors;
}

// The file is read from the source tree, not the build directory; ReadFile gives empty text when
// the file cannot be read.
std::string ProjectSchema() { return ReadFile(SourceDir() + "/docs/project.schema.json"); }

}  // namespace vrtest
