#pragma once
// Directory texts of the compiler runs, shared by the makefile and the
// preprocessor: the placeholder directory names of the include and library
// lists, environment references $(%NAME) in the make tool's syntax, and
// paths made safe for a compiler switch. Texts over the file system and the
// environment (the questions they ask are noted in the input log,
// util/input_log.h); nothing here reads the index or a project record.

// 1 when `text` contains an environment reference "$(%", else 0 (also for
// null).
int HasWmakeEnvironmentVariables(const char *text);

// `text` with every reference $(%NAME) replaced by the value of the
// environment variable NAME; a variable that is not set expands to nothing.
// Values are expanded again when they hold references themselves, but the
// expansion always ends: it stops after a bounded number of replacements or
// once the text would pass 4095 bytes, and returns the text made so far.
// A reference without a closing ")" is left as written and ends the
// expansion. Null when the text holds no complete reference (or memory runs
// out). free() it.
char *ExpandWmakeEnvironmentVariables(const char *text);

// 1 when `text` is exactly one of the six placeholder directory names, else 0
// (also for null).
int IsDefaultDirectory(const char *text);

// The directory a placeholder stands for: "Default Include Directory" gives
// the toolkit's executable directory joined with "../include/", "Default
// Library Directory" with "../lib/", canonicalised when possible. Null for
// the four dropped placeholders, for any other text, for null, and when the
// executable directory is unknown. compiler_base_path is not consulted.
// Release with free.
char *CheckDefaultDirectory(const char *text, const char *compiler_base_path);

// `path` as it may be written into a compiler switch: backslashes become
// slashes, or, when the path holds parentheses, each '(' and ')' is escaped
// with a backslash (and nothing else changes). Null for a null path, and when
// require_existing is non-zero and the path is not an existing directory.
char *GenerateGCCSafeDirectory(const char *path, int require_existing);
