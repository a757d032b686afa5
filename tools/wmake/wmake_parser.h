#pragma once
// Reading makefiles into a WmMakefile. WmParseText is pure: text in, model
// out; it touches neither the disk nor the process environment (it only reads
// variables for $(%NAME) on dependency lines, through mf->lookup_environment).
//
// The dialect read (the part of the Open Watcom make dialect our makefiles use):
// - Lines end at LF (a CR before it is dropped). `#` starts a comment anywhere,
//   even inside quotes; `$#` is a literal `#`. `&` right before the line end
//   joins the next line on (nothing else is a continuation).
// - A line starting with a space or a tab is a command of the last rule; one
//   holding only white space is nothing. Blank lines and macro definitions do
//   not end a command list.
// - `NAME = value`, `NAME += value`, `%NAME = value` (environment) define
//   macros. References on rule lines are expanded while the line is read,
//   those in commands only when the command runs.
// - `targets : dependents [attributes] [; command]`. Names are unquoted words
//   or "quoted names" (spaces allowed, `\"` is a quote). Several targets make
//   one rule each with a copy of the commands; dependents of a target add up
//   over its rules; only one of them may carry commands (E24). Attributes:
//   .SYMBOLIC, .EXISTSONLY, .ALWAYS, .PRECIOUS. Targets without a colon are
//   symbolic.
// Preprocessing directives (`!`), double-colon rules, dot-directives and the
// attributes we do not use are reported as errors.

#include <cstddef>

#include "wmake_model.h"

// Reads makefile text into `mf`, after whatever earlier files defined.
// `file_name` appears in diagnostics only. Returns false when an error or a
// fatal error was reported (see mf->diagnostics); a fatal error stops reading.
bool WmParseText(WmMakefile *mf, const char *file_name, const char *text, size_t length);

// Reads the file `path` and parses it. False when it cannot be read
// ("Error(E32): Opening file (path): reason") or does not parse.
bool WmLoadMakefile(WmMakefile *mf, const char *path);

// A NAME=value argument of the command line: a read-only macro that the
// makefiles cannot redefine. False (and nothing defined) when the text is not
// of that form or its value is longer than kWmMaxExpansion bytes.
bool WmDefineCommandLineMacro(WmMakefile *mf, const char *definition);
