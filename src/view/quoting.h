#pragma once
// File names as the generated makefile writes them.
//
// A name in the makefile has up to two readers. The make tool reads every
// line first: it expands `$` references everywhere, even inside double
// quotes, takes `#` for the start of a comment even there, reads `\"` inside
// a quoted name as a quote, and cannot carry a control character (a line end
// would start a new makefile line). Then each command line is run by
// /bin/sh, which inside double quotes still expands `$`, backticks and
// backslashes, and outside them reads every shell character.
//
// Ordinary names -- letters, digits, `._-/+@`, spaces and bytes above 127 --
// mean nothing to either reader and are written unchanged, so the makefile
// of a project with ordinary names is the same text as ever. Any other name
// is escaped for the readers of the place it is written to:
//
//   use                  where                              escapes
//   NAME_IN_RULE         "..." of a target or prerequisite  $ -> $$, # -> $#, " -> \"
//   NAME_IN_COMMAND      "..." in a command line            \ " ` $ get a backslash
//                                                           for the shell, then
//                                                           $ -> $$, # -> $#
//   NAME_IN_PROGRESS     bare word of a progress echo       the command form, in "..."
//
// A byte that no makefile line can carry -- a control character, or a
// backslash at the end of the name, which would take the closing quote of a
// rule name for a quote -- is written as `?`, so such a name refers to no
// existing file and its build fails instead of running something else.

// Where a name is written; see the table above.
enum MakefileNameUse {
  NAME_IN_RULE,
  NAME_IN_COMMAND,
  NAME_IN_PROGRESS,
};

// 1 when every byte of `name` is a letter, a digit, one of `._-/+@`, a
// space or a byte above 127; 0 otherwise and for null.
int IsOrdinaryMakefileName(const char *name);

// The text to write for `name` at a place of the kind `use`: the name itself
// when it is ordinary, otherwise its escaped form (without the surrounding
// quotes for NAME_IN_RULE and NAME_IN_COMMAND, with them for
// NAME_IN_PROGRESS). Null for a null name or when memory runs out. Release
// with free.
char *QuoteMakefileName(const char *name, MakefileNameUse use);
