#pragma once
// compile_commands.json: every compile of a generated makefile, for clangd,
// fortls and other language servers, written beside the makefile.
//
// It is made from the build view the makefile was written from, by the
// same code that writes each compile command of the rules
// (makefile/rules.h, GetCompileEntries), so it says exactly what the make
// tool runs: the first compile of each object gives one entry with
//   "directory": the directory the make tool runs in (the project's),
//   "arguments": that command with the makefile's macros expanded and split
//                into words as /bin/sh splits them,
//   "file":      the rule's source, made absolute,
//   "output":    the object, as the makefile names it.
// Entries come in makefile order.

#include <string>

struct BuildView;

// The text of compile_commands.json for the rules written from `view`, run
// in `directory` (absolute).
std::string MakeCompileCommands(const BuildView &view, const std::string &directory);

// Writes compile_commands.json beside the makefile `makefile_path`, written
// from `view`, for the make tool running in `directory`, unless it already
// holds that text. False when the file cannot be written; the file is
// replaced whole (temporary and rename).
bool WriteCompileCommands(const char *makefile_path, const char *directory, const BuildView &view);

// The name of compile_commands.json beside the makefile `makefile_path`,
// joined as text (a file the run writes is not asked about). malloc'd; null
// for null or when memory runs out.
char *GetCompileCommandsPath(const char *makefile_path);

// `text` as a JSON string literal: quotes and backslashes escaped, control
// characters as \u00XX, other bytes as they are.
std::string JsonQuoted(const std::string &text);
