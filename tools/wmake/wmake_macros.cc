/*
 * Expands makefile macro text and stores macro definitions. Expand walks the text left to right:
 * plain runs are copied at once, $$ and $# give one literal character, $(NAME) and $NAME go
 * through ExpandReference, and $@, $*, $<, $?, $^x, $[x and $]x are filled from the target and
 * dependents in WmSpecials. A macro's value is expanded recursively, one level deeper each time,
 * up to kWmMaxMacroNesting. The Expansion struct carries the makefile, the specials, the error
 * string and the $? mode through that recursion. WmDefineMacro replaces a macro's references to
 * itself by its old value before storing, so a self-reference never recurses, then collapses
 * blanks.
 */
#include "wmake_macros.h"

#include <unistd.h>

#include <cstring>

#include "wmake_os.h"

// '%' counts as a name character so that $(%PATH) can name an environment variable;
// ExpandReference tells it apart by the leading '%'.
int WmIsMacroNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '%';
}

std::string WmCollapseValue(const std::string &value) {
  std::string collapsed;
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // The space is only emitted before a later character and only after earlier output, so
      // leading and trailing blanks vanish: "  a \t b " becomes "a b".
      pending_space = !collapsed.empty();
      continue;
    }
    if (pending_space) collapsed += ' ';
    pending_space = false;
    collapsed += c;
  }
  return collapsed;
}

std::string WmQualifyName(const std::string &name, char qualifier) {
  size_t slash = name.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // A dot before the last slash is not an extension: for "src.d/foo", stem_end is the whole size.
  size_t stem_end = (dot == std::string::npos || dot < base) ? name.size() : dot;
  // For "src/foo.c": '*' gives "src/foo", '&' gives "foo", '.' gives "foo.c", ':' gives "src/";
  // any other qualifier gives the name unchanged.
  switch (qualifier) {
    case '*': return name.substr(0, stem_end);
    case '&': return name.substr(base, stem_end - base);
    case '.': return name.substr(base);
    case ':': return name.substr(0, base);
    default: return name;
  }
}

namespace {

struct Expansion {
  const WmMakefile *mf;
  const WmSpecials *specials;
  std::string *error;
  // Set only by WmExpandAllNewer; otherwise $? uses specials->newer.
  bool all_newer = false;  // $? stands for every dependent
};

std::string JoinNames(const std::vector<std::string> &names) {
  std::string joined;
  for (const std::string &name : names) {
    if (!joined.empty()) joined += ' ';
    joined += name;
  }
  return joined;
}

bool IsValidName(const std::string &name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!WmIsMacroNameChar(c)) return false;
  return true;
}

WmExpandStatus Expand(const Expansion &x, const std::string &text, int depth, std::string *out);

// Appends the value of macro `name` (as written), expanded one level deeper.
WmExpandStatus ExpandReference(const Expansion &x, const std::string &name, int depth,
                               std::string *out) {
  if (!IsValidName(name)) {
    *x.error = WmFormat("Error(E08): Invalid macro name (%s)", name.c_str());
    return kWmExpandError;
  }
  std::string upper = WmUpper(name);
  // Names are compared in upper case, so $(%path) looks up the variable PATH.
  if (upper[0] == '%') {
    // The environment is not rescanned: a $ in a variable stays literal.
    std::string variable = upper.substr(1);
    const char *value = WmGetEnvironment(x.mf, variable.c_str());
    if (value) {
      *out += value;
    } else if (variable == "CWD") {
      std::string cwd;
      if (WmOsWorkingDirectory(&cwd)) *out += cwd;
    }
    return kWmExpanded;
  }
  auto found = x.mf->macros.find(upper);
  // An undefined macro expands to nothing, without an error.
  if (found == x.mf->macros.end()) return kWmExpanded;
  // The top-level text is depth 0, so each macro-in-macro step adds one before this check.
  if (depth + 1 > kWmMaxMacroNesting) {
    *x.error = WmFormat("Error(F10): Macros nested too deeply at (%s)", name.c_str());
    return kWmExpandFatal;
  }
  return Expand(x, found->second.value, depth + 1, out);
}

// $^x, $[x, $]x: the qualified name of the target, the first or the last
// dependent. Returns the number of characters used after the '$'.
size_t ExpandQualified(const Expansion &x, const std::string &text, size_t at, std::string *out,
                       WmExpandStatus *status) {
  char which = text[at];
  char qualifier = at + 1 < text.size() ? text[at + 1] : '\0';
  size_t used = 2;
  if (!qualifier || !strchr("@*&.:", qualifier)) {
    *x.error = WmFormat("Error(E07): Invalid or missing qualifier after ($%c)", which);
    *status = kWmExpandError;
    // Only the letter after '$' is counted as used, but the error status stops Expand right after.
    return 1;
  }
  // Without specials the reference is still consumed, expanding to nothing.
  if (!x.specials) return used;
  const WmSpecials &sp = *x.specials;
  if (which == '^') {
    *out += WmQualifyName(sp.target, qualifier);
  } else if (!sp.dependents.empty()) {
    *out += WmQualifyName(which == '[' ? sp.dependents.front() : sp.dependents.back(), qualifier);
  }
  return used;
}

WmExpandStatus Expand(const Expansion &x, const std::string &text, int depth, std::string *out) {
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '$') {  // up to the next reference at once
      size_t next = text.find('$', i);
      if (next == std::string::npos) next = text.size();
      out->append(text, i, next - i);
      i = next;
      continue;
    }
    // A '$' at the very end of the text is kept literally.
    if (i + 1 >= text.size()) {
      *out += c;
      i++;
      continue;
    }
    char next = text[i + 1];
    WmExpandStatus status = kWmExpanded;
    switch (next) {
      case '$':
      case '#':
        *out += next;
        i += 2;
        break;
      case '(': {
        // The reference ends at the first ')', so the name is everything between "$(" and it.
        size_t close = text.find(')', i + 2);
        if (close == std::string::npos) {
          *x.error = WmFormat("Error(E08): Missing ) in macro reference (%s)", text.c_str() + i);
          return kWmExpandError;
        }
        status = ExpandReference(x, text.substr(i + 2, close - i - 2), depth, out);
        i = close + 1;
        break;
      }
      case '@':
        if (x.specials) *out += x.specials->target;
        i += 2;
        break;
      case '*':
        if (x.specials) *out += WmQualifyName(x.specials->target, '*');
        i += 2;
        break;
      case '<':
        if (x.specials) *out += JoinNames(x.specials->dependents);
        i += 2;
        break;
      case '?':
        if (x.specials) *out += JoinNames(x.all_newer ? x.specials->dependents : x.specials->newer);
        i += 2;
        break;
      case '^':
      case '[':
      case ']':
        // i moves past the '$' and the characters used: "$^&" advances 3.
        i += 1 + ExpandQualified(x, text, i + 1, out, &status);
        break;
      case '+':
      case '-':
        *x.error = WmFormat("Error: $%c regions are not supported by this wmake", next);
        return kWmExpandError;
      default:
        if (WmIsMacroNameChar(next)) {
          size_t end = i + 1;
          while (end < text.size() && WmIsMacroNameChar(text[end])) end++;
          status = ExpandReference(x, text.substr(i + 1, end - i - 1), depth, out);
          i = end;
        } else {
          *out += c;
          i++;
        }
    }
    if (status != kWmExpanded) return status;
    // Checked after each piece, so the output can exceed the limit by one piece before failing.
    if (out->size() > kWmMaxExpansion) {
      *x.error = WmTooLongMessage();
      return kWmExpandFatal;
    }
  }
  return kWmExpanded;
}

// Replaces references to macro `upper` in `value` by `old_value`. False when
// the result would be longer than kWmMaxExpansion bytes.
bool SubstituteSelf(const std::string &value, const std::string &upper,
                    const std::string &old_value, std::string *out) {
  std::string &result = *out;
  result.clear();
  size_t i = 0;
  while (i < value.size()) {
    if (result.size() > kWmMaxExpansion) return false;
    if (value[i] != '$' || i + 1 >= value.size()) {
      result += value[i++];
      continue;
    }
    char next = value[i + 1];
    if (next == '(') {
      size_t close = value.find(')', i + 2);
      if (close != std::string::npos && WmUpper(value.substr(i + 2, close - i - 2)) == upper) {
        result += old_value;
        i = close + 1;
        continue;
      }
    } else if (WmIsMacroNameChar(next)) {
      size_t end = i + 1;
      while (end < value.size() && WmIsMacroNameChar(value[end])) end++;
      if (WmUpper(value.substr(i + 1, end - i - 1)) == upper) {
        result += old_value;
        i = end;
        continue;
      }
    }
    // Keep "$$" together so that its second '$' starts no reference.
    result += value.substr(i, 2);
    i += 2;
  }
  return result.size() <= kWmMaxExpansion;
}

}  // namespace

WmExpandStatus WmExpandText(const WmMakefile *mf, const char *text, const WmSpecials *specials,
                            std::string *out, std::string *error) {
  out->clear();
  Expansion x{mf, specials, error};
  return Expand(x, text, 0, out);
}

WmExpandStatus WmExpandAllNewer(const WmMakefile *mf, const char *text, const WmSpecials &specials,
                                std::string *out, std::string *error) {
  out->clear();
  Expansion x{mf, &specials, error, true};
  return Expand(x, text, 0, out);
}

std::string WmTooLongMessage() {
  return WmFormat("Error: Macro value or expansion longer than %zu bytes", kWmMaxExpansion);
}

bool WmDefineMacro(WmMakefile *mf, const char *name, const char *value, bool append, bool read_only) {
  std::string upper = WmUpper(name);
  WmMacro &macro = mf->macros[upper];
  // A read-only macro ignores ordinary redefinitions and still reports success.
  if (macro.read_only && !read_only) return true;
  std::string text;
  // With FLAGS = -O, defining FLAGS = $(FLAGS) -g stores "-O -g".
  if (!SubstituteSelf(value, upper, macro.value, &text)) return false;
  if (append) {
    // Appending "b" to "a" gives "ab"; appending " b" gives "a b", since only a value starting
    // with a blank is joined with a space.
    bool separated = value[0] == ' ' || value[0] == '\t';
    // The 1 counts the joining space that may be added.
    if (macro.value.size() + 1 + text.size() > kWmMaxExpansion) return false;
    text = macro.value + (separated ? " " : "") + text;
  }
  macro.value = WmCollapseValue(text);
  macro.read_only = read_only;
  return true;
}
