/*
 * Turns file names into makefile text: QuoteMakefileName returns an ordinary name as a copy, and
 * otherwise runs each byte through AppendEscaped, which writes '?' for uncarriable bytes and
 * escapes the rest; only the progress use adds surrounding quotes.
 */
#include "view/quoting.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The explicit '\0' test is needed because strchr would otherwise match the terminator.
bool IsOrdinaryByte(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && strchr("._-/+@ ", c) != nullptr;
}

// A byte that no makefile line can carry.
bool IsUncarriable(const char *name, size_t at) {
  const unsigned char c = static_cast<unsigned char>(name[at]);
  if (c < 0x20 || c == 0x7f) return true;
  // Reading name[at + 1] stays in bounds, since `at` indexes a byte before the terminator.
  return c == '\\' && name[at + 1] == '\0';
}

// Appends `name` escaped for the make tool and, in a command, for the shell
// inside double quotes.
void AppendEscaped(const char *name, MakefileNameUse use, std::string *out) {
  // NAME_IN_PROGRESS takes the command escapes: "a$b" becomes a\$$b there and a$$b in a rule.
  const bool command = use != NAME_IN_RULE;
  for (size_t i = 0; name[i] != '\0'; i++) {
    const char c = name[i];
    if (IsUncarriable(name, i)) {
      *out += '?';
    } else if (c == '$') {
      *out += command ? "\\$$" : "$$";
    } else if (c == '#') {
      *out += "$#";
    } else if (c == '"') {
      *out += "\\\"";
    } else if (command && (c == '\\' || c == '`')) {
      *out += '\\';
      *out += c;
    } else {
      *out += c;
    }
  }
}

}  // namespace

int IsOrdinaryMakefileName(const char *name) {
  if (name == nullptr) return 0;
  for (const char *c = name; *c != '\0'; c++) {
    if (!IsOrdinaryByte(static_cast<unsigned char>(*c))) return 0;
  }
  return 1;
}

char *QuoteMakefileName(const char *name, MakefileNameUse use) {
  if (name == nullptr) return nullptr;
  if (IsOrdinaryMakefileName(name)) return strdup(name);
  std::string text;
  if (use == NAME_IN_PROGRESS) text += '"';
  AppendEscaped(name, use, &text);
  if (use == NAME_IN_PROGRESS) text += '"';
  return strdup(text.c_str());
}
