#pragma once
// Macros of wmake: definition and expansion.
//
// Values are stored unexpanded (white space collapsed) and expanded each time
// they are used, recursively; a reference to the macro itself in its own new
// value is replaced by the old value at definition time, so `X = $(X) more`
// appends instead of looping. Expansion stops with a fatal error when macros
// nest more than kWmMaxMacroNesting levels deep (A = $(B), B = $(A)), and
// when an expansion or a stored value would grow beyond kWmMaxExpansion
// bytes: a few lines that each double a macro (X = $(X) $(X)) would
// otherwise exhaust the memory.
//
// References: $(NAME) and $NAME (longest run of name characters), $(%NAME)
// for the environment, $$ for $, $# for #. Names are compared without regard
// to case; an undefined macro expands to nothing. While a command list runs
// the special macros $@, $*, $<, $?, and $^x, $[x, $]x with a qualifier x of
// @ * & . : (target, first and last dependent) are available; on dependency
// lines they expand to nothing.

#include <cstddef>
#include <string>
#include <vector>

#include "wmake_model.h"

constexpr int kWmMaxMacroNesting = 16;

// Longest expansion and longest stored value, in bytes: some fifty times the
// longest line of a makefile for 20,000 sources (its link rule).
constexpr size_t kWmMaxExpansion = size_t{16} << 20;

// The current target while its command list runs.
struct WmSpecials {
  std::string target;                   // $@
  std::vector<std::string> dependents;  // $<, $[@, $]@: every dependent, in rule order
  std::vector<std::string> newer;       // $?: dependents newer than the target
};

enum WmExpandStatus { kWmExpanded = 0, kWmExpandError = 1, kWmExpandFatal = 2 };

// Expands every reference in `text` into *out (which is replaced). `specials`
// null: a dependency line. On failure *error holds the message, for example
// "Error(E08): Invalid macro name (a-b)", without a location.
WmExpandStatus WmExpandText(const WmMakefile *mf, const char *text, const WmSpecials *specials,
                            std::string *out, std::string *error);

// WmExpandText with $? standing for every dependent: the form of a command
// that the command log hashes, whichever dependents are newer.
WmExpandStatus WmExpandAllNewer(const WmMakefile *mf, const char *text, const WmSpecials &specials,
                                std::string *out, std::string *error);

// The stored form of a value: leading and trailing spaces and tabs removed,
// every inner run of them turned into one space.
std::string WmCollapseValue(const std::string &value);

// Defines NAME = value (`append`: NAME += value, where white space right after
// += gives one separating space). `name` is given without its case folded and
// without a leading %. A read-only macro is left alone unless `read_only` is
// set too (a later definition on the command line). Returns false, leaving
// the macro as it was, when the stored value would be longer than
// kWmMaxExpansion bytes.
bool WmDefineMacro(WmMakefile *mf, const char *name, const char *value, bool append, bool read_only);

// The message for a value or an expansion over kWmMaxExpansion bytes.
std::string WmTooLongMessage();

// 1 when `c` may appear in a macro name.
int WmIsMacroNameChar(char c);

// A file name reduced by a qualifier: '@' the whole name, '*' without its
// extension, '&' the base name without path and extension, '.' the name and
// extension without the path, ':' the path with its trailing slash (empty
// when there is none). Any other qualifier gives the whole name.
std::string WmQualifyName(const std::string &name, char qualifier);
