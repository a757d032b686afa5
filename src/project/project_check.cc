/*
 * Checks a parsed project document against tables of the members and options the loader reads, and
 * collects one warning line per finding without changing anything. CheckProjectDocument walks the
 * outer object, then the folder tree under "Root", then "Options". CheckOptions picks the
 * revision-1 or revision-2 table from the "Revision" value, and for revision 2 it checks each
 * named group against that group's own table. CheckObject looks each label up with FindMember and
 * passes known ones to CheckValue. An unknown label gets a hint instead: either the group it
 * belongs in or the nearest known name by NameDistance. Every message goes through a Checker,
 * which prefixes the path.
 */
#include "project/project_check.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "format/json.h"
#include "project/project_io.h"
#include "util/files.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

// What a member's value should be.
enum Expect {
  kAny,      // not read here, or read in any form
  kNumber,   // a JSON number or a string of digits
  kBoolean,  // the string "true" or "false"
  kString,   // a string (a number's digits are read as text too)
  kList,     // an array of strings
  kObject,   // an option group
  kFlagNumber,  // a number that the environment writes as "false": "true" reads as 0
};

// One known member: its name as written in the file, the form its value should take, and an
// optional number range.
struct Member {
  const char *name;
  Expect expect;
  // kFree and kNone below put low above high, which turns the range check off.
  int low, high;  // accepted numbers, when low <= high
};

// Numbers without a range.
constexpr int kFree = 1, kNone = 0;

// Members of the document's outer object; "Root" and "Options" are checked further by CheckFolder
// and CheckOptions.
constexpr Member kTopLevel[] = {
    {"$schema", kString, kFree, kNone},  // for the editor
    {"Passing", kAny, kFree, kNone},  {"Filename", kString, kFree, kNone}, {"Modified", kBoolean, kFree, kNone},
    {"Name", kString, kFree, kNone},  {"Layout", kAny, kFree, kNone},      {"Root", kObject, kFree, kNone},
    {"Options", kObject, kFree, kNone}, {"Tools", kAny, kFree, kNone},
};
// Members of a nested folder; the root folder is checked against a smaller table without "Name"
// (see CheckFolder).
constexpr Member kFolder[] = {
    {"Name", kString, kFree, kNone}, {"Folders", kList, kFree, kNone}, {"Files", kList, kFree, kNone}};
constexpr Member kFile[] = {
    {"filename", kString, kFree, kNone}, {"enabled", kNumber, kFree, kNone},
    {"open", kAny, kFree, kNone},        {"panel", kNumber, kFree, kNone}};

// The flat revision-1 options object, with every option directly under "Options"; "Revision"
// accepts 1 or 2 because the same entry serves both layouts.
constexpr Member kRevision1[] = {
    {"Revision", kNumber, 1, 2},
    {"Type", kNumber, 0, 2},
    {"Build Dependencies", kNumber, kFree, kNone},
    {"Auto Makefile", kNumber, kFree, kNone},
    {"Windows GUI", kFlagNumber, kFree, kNone},
    {"Target", kString, kFree, kNone},
    {"Makefile", kString, kFree, kNone},
    {"Working Directory", kString, kFree, kNone},
    {"Build Directory", kString, kFree, kNone},
    {"Module Directory", kString, kFree, kNone},
    {"Command Line Arguments", kString, kFree, kNone},
    {"Keep Console", kBoolean, kFree, kNone},
    {"Build Before Launch", kBoolean, kFree, kNone},
    {"Architecture", kNumber, kFree, kNone},
    {"Build Import Library", kBoolean, kFree, kNone},
    {"Static Linking Mode", kNumber, 0, 7},
    {"Icon", kString, kFree, kNone},
    {"Library Directories", kList, kFree, kNone},
    {"Include Directories", kList, kFree, kNone},
    {"Fortran Flags", kString, kFree, kNone},
    {"C Flags", kString, kFree, kNone},
    {"Link Flags", kString, kFree, kNone},
};

// The revision-2 top level keeps only the identifying options, and the rest move into the seven
// groups below, each of which must be an object.
constexpr Member kRevision2[] = {
    {"Revision", kNumber, 1, 2},         {"Type", kNumber, 0, 2},      {"Architecture", kNumber, kFree, kNone},
    {"Windows GUI", kFlagNumber, kFree, kNone}, {"Target", kString, kFree, kNone}, {"Icon", kString, kFree, kNone},
    {"File Options", kObject, kFree, kNone},  {"Compiler Options", kObject, kFree, kNone},
    {"Linker Options", kObject, kFree, kNone}, {"Build Options", kObject, kFree, kNone},
    {"Launch Options", kObject, kFree, kNone}, {"Code Generation Options", kObject, kFree, kNone},
    {"Fortran Options", kObject, kFree, kNone},
};

constexpr Member kFileOptions[] = {{"Build Directory", kString, kFree, kNone},
                                   {"Module Directory", kString, kFree, kNone},
                                   {"Library Directories", kList, kFree, kNone},
                                   {"Include Directories", kList, kFree, kNone}};
constexpr Member kCompilerOptions[] = {
    {"Fortran Flags", kString, kFree, kNone}, {"C Flags", kString, kFree, kNone}, {"Link Flags", kString, kFree, kNone}};
constexpr Member kLinkerOptions[] = {{"Static Linking Mode", kNumber, 0, 7},
                                     {"Build Import Library", kBoolean, kFree, kNone},
                                     {"Link LAPACK", kNumber, 0, 1},
                                     {"Link MPI Library", kBoolean, kFree, kNone}};
constexpr Member kBuildOptions[] = {{"Makefile", kString, kFree, kNone},
                                    {"Auto Makefile", kBoolean, kFree, kNone},
                                    {"Auto Management", kBoolean, kFree, kNone}};
constexpr Member kLaunchOptions[] = {{"Command Line Arguments", kString, kFree, kNone},
                                     {"Working Directory", kString, kFree, kNone},
                                     {"Executable", kString, kFree, kNone},
                                     {"Keep Console", kBoolean, kFree, kNone},
                                     {"Build Before Launch", kBoolean, kFree, kNone},
                                     {"Launch Using MPI", kBoolean, kFree, kNone},
                                     {"Test", kBoolean, kFree, kNone},
                                     {"Test Time Limit", kNumber, 1, 86400}};
constexpr Member kCodeGeneration[] = {{"Processor", kString, kFree, kNone},
                                      {"CPU Specific", kBoolean, kFree, kNone},
                                      {"Debugging", kBoolean, kFree, kNone},
                                      {"Profiling", kBoolean, kFree, kNone},
                                      {"Aggressive Loops", kBoolean, kFree, kNone},
                                      {"Link Time Optimization", kBoolean, kFree, kNone},
                                      {"Optimization Mode", kNumber, 0, 4},
                                      {"Memory Model", kString, kFree, kNone}};
constexpr Member kFortranOptions[] = {{"Enforce Standard", kString, kFree, kNone},
                                      {"Line Length", kNumber, kFree, kNone},
                                      {"Default Double for Real", kBoolean, kFree, kNone},
                                      {"Cray Pointers", kBoolean, kFree, kNone},
                                      {"Runtime Diagnostics", kBoolean, kFree, kNone},
                                      {"Use C Preprocessor", kBoolean, kFree, kNone},
                                      {"Enable OpenMP", kBoolean, kFree, kNone},
                                      {"Enable Coarrays", kBoolean, kFree, kNone},
                                      {"Initialize Variables to Zero", kBoolean, kFree, kNone},
                                      {"Floating Point Exception Trap", kNumber, 0, 47},
                                      {"Disable Floating Point Exception Warnings", kNumber, kFree, kNone}};

struct Table {
  const Member *members;
  size_t count;
};
// Deduces the count from the array type, so a table's count always matches its initializer.
template <size_t N>
constexpr Table TableOf(const Member (&members)[N]) {
  return {members, N};
}

// The revision-2 groups, in the order the loader reads them.
struct Group {
  const char *name;
  Table table;
};
// Searched in this order when placing an unknown name, so a name held by two groups would be
// reported under the first.
constexpr Group kGroups[] = {
    {"File Options", TableOf(kFileOptions)},       {"Compiler Options", TableOf(kCompilerOptions)},
    {"Linker Options", TableOf(kLinkerOptions)},   {"Build Options", TableOf(kBuildOptions)},
    {"Launch Options", TableOf(kLaunchOptions)},   {"Code Generation Options", TableOf(kCodeGeneration)},
    {"Fortran Options", TableOf(kFortranOptions)},
};

// Collects the messages for one document; Say prefixes each with the path and ": ", so lines taken
// from another Checker must not go through Say again.
struct Checker {
  const char *path;
  std::vector<std::string> lines;
  void Say(const std::string &text) { lines.push_back(std::string(path) + ": " + text); }
};

// Wraps text in double quotes for messages; quotes inside the text are not escaped.
std::string Quote(const std::string &text) { return "\"" + text + "\""; }

// Linear, case-sensitive lookup by exact name; null when the table has no such member.
const Member *FindMember(const Table &table, const char *name) {
  for (size_t i = 0; i < table.count; i++)
    if (strcmp(table.members[i].name, name) == 0) return &table.members[i];
  return nullptr;
}

// The known name nearest to `name`, when close enough to be a slip.
const char *NearestName(const Table &table, const char *name) {
  const char *best = nullptr;
  int best_distance = 0;
  // Ties keep the earlier table entry, since only a strictly smaller distance replaces the best
  // one.
  for (size_t i = 0; i < table.count; i++) {
    int distance = NameDistance(name, table.members[i].name);
    if (best == nullptr || distance < best_distance) {
      best = table.members[i].name;
      best_distance = distance;
    }
  }
  const int length = static_cast<int>(strlen(name));
  // A suggestion needs at most 3 edits and no more than a third of the name's length; for example,
  // "target" is 0 edits from "Target" (case is ignored) and so is suggested, although FindMember
  // missed it.
  if (best == nullptr || best_distance > 3 || best_distance * 3 > length) return nullptr;
  return best;
}

// Phrases a JSON type for messages; "a value" covers any type outside the listed ones.
const char *TypeName(const json_value *value) {
  switch (value->type) {
    case JSON_STRING: return "a string";
    case JSON_NUMBER: return "a number";
    case JSON_OBJECT: return "an object";
    case JSON_ARRAY: return "an array";
    case JSON_TRUE: return "the literal true";
    case JSON_FALSE: return "the literal false";
    case JSON_NULL: return "null";
  }
  return "a value";
}

// True for optional leading blanks, an optional sign and one or more digits running to the end: "
// -5" passes, while "5 ", "1.5" and "" fail.
bool IsDigits(const char *text) {
  if (text == nullptr) return false;
  const char *c = text;
  while (*c == ' ' || *c == '\t') c++;
  if (*c == '-' || *c == '+') c++;
  if (!isdigit(static_cast<unsigned char>(*c))) return false;
  while (isdigit(static_cast<unsigned char>(*c))) c++;
  return *c == '\0';
}

// The value of member `label` (a label node) against what `member` expects.
void CheckValue(Checker *checker, const char *what, const Member &member, const json_value *value) {
  const std::string name = Quote(member.name);
  switch (member.expect) {
    case kAny:
      return;
    case kFlagNumber:
      if (value->type == JSON_STRING && value->text && strcasecmp(value->text, "true") == 0) {
        checker->Say(std::string(what) + " " + name + " is read as a number: \"true\" gives 0; write 1");
        return;
      }
      // A "false" string needs no warning; anything else goes to the ordinary number check with
      // the same range.
      if (value->type == JSON_STRING && value->text && strcasecmp(value->text, "false") == 0) return;
      CheckValue(checker, what, Member{member.name, kNumber, member.low, member.high}, value);
      return;
    case kNumber: {
      // Only numbers and strings are read as numbers; arrays, objects, the literals and null are
      // ignored.
      if (value->type != JSON_NUMBER && value->type != JSON_STRING) {
        checker->Say(std::string(what) + " " + name + " should be a number, not " + TypeName(value) +
                     "; it is ignored");
        return;
      }
      // Text that is not plain digits is still read by strtol, and the message shows the result:
      // "3x" is read as 3, "1.5" as 1 and "abc" as 0.
      if (!IsDigits(value->text)) {
        checker->Say(std::string(what) + " " + name + " should be a number, not " + Quote(value->text ? value->text : "") +
                     "; it is read as " + std::to_string(strtol(value->text ? value->text : "", nullptr, 10)));
        return;
      }
      // Only members with low <= high have a range; for example, "Static Linking Mode" 9 gives "is
      // 9, outside 0 to 7".
      if (member.low <= member.high) {
        long number = strtol(value->text, nullptr, 10);
        if (number < member.low || number > member.high)
          checker->Say(std::string(what) + " " + name + " is " + std::to_string(number) + ", outside " +
                       std::to_string(member.low) + " to " + std::to_string(member.high));
      }
      return;
    }
    case kBoolean:
      // The JSON literals true and false are not accepted; the value must be a string, compared
      // without regard to case, so "TRUE" passes.
      if (value->type == JSON_TRUE || value->type == JSON_FALSE) {
        checker->Say(std::string(what) + " " + name + " should be the string \"true\" or \"false\"; " +
                     TypeName(value) + " is ignored");
      } else if (value->type != JSON_STRING || value->text == nullptr ||
                 (strcasecmp(value->text, "true") != 0 && strcasecmp(value->text, "false") != 0)) {
        checker->Say(std::string(what) + " " + name + " should be \"true\" or \"false\", not " +
                     (value->type == JSON_STRING && value->text ? Quote(value->text) : std::string(TypeName(value))) +
                     "; it is ignored");
      }
      return;
    case kString:
      if (value->type != JSON_STRING && value->type != JSON_NUMBER)
        checker->Say(std::string(what) + " " + name + " should be a string, not " + TypeName(value) +
                     "; it is ignored");
      return;
    case kList:
      if (value->type != JSON_ARRAY)
        checker->Say(std::string(what) + " " + name + " should be an array, not " + TypeName(value) +
                     "; it is ignored");
      return;
    case kObject:
      if (value->type != JSON_OBJECT)
        checker->Say(std::string(what) + " " + name + " should be an object, not " + TypeName(value) +
                     "; it is ignored");
      return;
  }
}

// Checks every member of `object` against `table`; `what` names the kind
// of member in messages ("option", "member"). `moved` says, for an unknown
// revision-2 top-level name, the group it belongs in.
void CheckObject(Checker *checker, const json_value *object, const Table &table, const char *what,
                 bool revision2_top = false, const char *own_group = nullptr) {
  // Labels without text or without a value are skipped without a message.
  for (const json_value *label = object->child; label != nullptr; label = label->next) {
    if (label->text == nullptr || label->child == nullptr) continue;
    // The unescaped name is used only in messages and in the nearest-name search; the table
    // lookups use the raw label text.
    HeapText decoded(json_unescape(label->text));
    const char *name = decoded ? decoded.get() : label->text;
    const Member *member = FindMember(table, label->text);
    if (member != nullptr) {
      CheckValue(checker, what, *member, label->child);
      continue;
    }
    std::string line = std::string("unknown ") + what + " " + Quote(name);
    // At the revision-2 top level, an unknown name found in any group is reported with that group,
    // and no nearest-name hint is added.
    if (revision2_top) {
      for (const Group &group : kGroups) {
        if (FindMember(group.table, label->text) != nullptr) {
          line += " (with \"Revision\": 2 it belongs in " + Quote(group.name) + ")";
          checker->Say(line);
          line.clear();
          break;
        }
      }
      // An emptied line marks a name already reported; a line still holding text goes on to the
      // checks below.
      if (line.empty()) continue;
    }
    // An option of another group: where it belongs.
    if (own_group) {
      for (const Group &group : kGroups) {
        if (strcmp(group.name, own_group) != 0 && FindMember(group.table, label->text) != nullptr) {
          line += " in " + Quote(own_group) + " (it belongs in " + Quote(group.name) + ")";
          checker->Say(line);
          line.clear();
          break;
        }
      }
      // When no other group holds the name, the message falls through to the nearest-name search
      // in this group's own table.
      if (line.empty()) continue;
    }
    if (const char *nearest = NearestName(table, name)) line += " (did you mean " + Quote(nearest) + "?)";
    checker->Say(line);
  }
}

void CheckFolder(Checker *checker, const json_value *folder, bool is_root) {
  // The walk keeps its own stack, as the loader's does.
  std::vector<std::pair<const json_value *, bool>> stack = {{folder, is_root}};
  while (!stack.empty()) {
    const json_value *current = stack.back().first;
    const bool root = stack.back().second;
    stack.pop_back();
    // Folder entries that are not objects are passed over without a message.
    if (current->type != JSON_OBJECT) continue;
    // The root is checked without "Name", so a "Name" on the root object is reported as unknown.
    if (root) {
      constexpr Member kRoot[] = {{"Folders", kList, kFree, kNone}, {"Files", kList, kFree, kNone}};
      CheckObject(checker, current, TableOf(kRoot), "member");
    } else {
      CheckObject(checker, current, TableOf(kFolder), "member");
    }
    const json_value *files = json_find_first_label(current, "Files");
    // A "Files" value that is not an array was already reported through the folder table, so it is
    // not walked.
    if (files && files->child && files->child->type == JSON_ARRAY) {
      for (const json_value *file = files->child->child; file; file = file->next) {
        if (file->type == JSON_OBJECT) CheckObject(checker, file, TableOf(kFile), "member");
        else checker->Say(std::string("a \"Files\" entry should be an object, not ") + TypeName(file) + "; it is skipped");
      }
    }
    const json_value *folders = json_find_first_label(current, "Folders");
    if (folders && folders->child && folders->child->type == JSON_ARRAY) {
      std::vector<const json_value *> children;
      for (const json_value *child = folders->child->child; child; child = child->next) children.push_back(child);
      // Children are pushed last-first, so popping visits them in document order; each folder's
      // files are checked before its subfolders.
      for (size_t i = children.size(); i-- > 0;) stack.push_back({children[i], false});
    }
  }
}

void CheckOptions(Checker *checker, const json_value *options) {
  // A missing or unreadable "Revision" counts as 1; strtol reads only the leading digits, so "2x"
  // counts as 2.
  const json_value *revision_label = json_find_first_label(options, "Revision");
  long revision = 1;
  if (revision_label && revision_label->child && revision_label->child->text)
    revision = strtol(revision_label->child->text, nullptr, 10);
  if (revision == 2) {
    CheckObject(checker, options, TableOf(kRevision2), "option", true);
    for (const Group &group : kGroups) {
      const json_value *label = json_find_first_label(options, group.name);
      if (label && label->child && label->child->type == JSON_OBJECT)
        CheckObject(checker, label->child, group.table, "option", false, group.name);
    }
    return;
  }
  if (revision != 1) return;  // the loader itself warns of another revision
  // Groups are not read in this layout: say so once, for the first one.
  const char *first_group = nullptr;
  // Stops at the first label that names a group, so only one such message is written however many
  // groups appear.
  for (const json_value *label = options->child; label && !first_group; label = label->next)
    for (const Group &group : kGroups)
      if (label->text && strcmp(label->text, group.name) == 0) first_group = group.name;
  if (first_group)
    checker->Say(std::string("option groups such as ") + Quote(first_group) +
                 " are read only with \"Revision\": 2; this file is read in the revision-1 layout");
  // Unknown names, leaving out the groups already reported.
  Checker own{checker->path, {}};
  // The findings go to a private Checker first so that the "unknown option" lines for group names
  // can be filtered out; the kept lines already carry the path and are copied as they are.
  CheckObject(&own, options, TableOf(kRevision1), "option");
  for (const std::string &line : own.lines) {
    bool group_line = false;
    for (const Group &group : kGroups)
      if (line.find("unknown option " + Quote(group.name)) != std::string::npos) group_line = true;
    // A group-name line can only appear when first_group is set, so every such line is dropped and
    // every other line is kept.
    if (!group_line || !first_group) checker->lines.push_back(line);
  }
  if (json_find_first_label(options, "Type") == nullptr)
    checker->Say("no \"Type\": in the revision-1 layout the target is then a shared library");
}

}  // namespace

// Levenshtein distance kept in one row of m+1 cells: row[j] holds the cost of the first i letters
// of a against the first j of b, and `diagonal` holds the previous row's value at j-1. For
// example, "Nme" and "name" give 1, a single insertion.
int NameDistance(const char *a_text, const char *b_text) {
  std::string a = a_text, b = b_text;
  // Both copies are lowered first, so "name" and "Name" are 0 apart.
  LowerCase(a.data());
  LowerCase(b.data());
  const size_t n = a.size(), m = b.size();
  std::vector<int> row(m + 1);
  for (size_t j = 0; j <= m; j++) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= n; i++) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= m; j++) {
      int above = row[j];
      bool same = a[i - 1] == b[j - 1];
      // The cheapest of deletion, insertion, or substitution, where a substitution is free when
      // the letters match.
      row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), diagonal + (same ? 0 : 1));
      diagonal = above;
    }
  }
  return row[m];
}

TextList CheckProjectDocument(const json_value *root, const char *path) {
  // A missing or non-object root gives no list at all rather than a warning.
  if (root == nullptr || root->type != JSON_OBJECT) return nullptr;
  Checker checker{path ? path : "", {}};
  CheckObject(&checker, root, TableOf(kTopLevel), "member");
  const json_value *root_folder = json_find_first_label(root, "Root");
  // The walk starts only when "Root" has a value; CheckFolder checks its type, and the top-level
  // table has already reported a non-object.
  if (root_folder && root_folder->child) CheckFolder(&checker, root_folder->child, true);
  const json_value *options = json_find_first_label(root, "Options");
  // A missing "Options" gets a message; one that is not an object was already reported by the
  // top-level table and is not read further.
  if (options == nullptr)
    checker.Say("no \"Options\": every option keeps its default (the target is called \"target\")");
  else if (options->child && options->child->type == JSON_OBJECT)
    CheckOptions(&checker, options->child);
  TextList list = nullptr;
  // Each line is copied with strdup into the list, which then owns the copies.
  for (const std::string &line : checker.lines) list = AddNode(list, strdup(line.c_str()));
  return list;
}

TextList CheckProjectFile(const char *path) {
  MallocText text(LoadTextFile(path));
  if (!text) return nullptr;
  json_value *root = nullptr;
  // Parsed the way the loader parses: quietly first, then once more after FixJson; failing both
  // gives null rather than a finding.
  if (json_parse_document_quietly(&root, text.get()) != JSON_PARSE_SUCCESS) {
    MallocText fixed(FixJson(text.get()));
    if (!fixed || json_parse_document_quietly(&root, fixed.get()) != JSON_PARSE_SUCCESS) return nullptr;
  }
  // The tree is released when this function returns, after CheckProjectDocument has built its list
  // from it.
  JsonTree tree(root);
  return CheckProjectDocument(root, path);
}
