#pragma once
// compile_commands.json: every compile of a generated makefile, for clangd,
// fortls and other language servers, written beside the makefile.
//
// It is read off the makefile itself, so it says exactly what the make tool
// runs: each rule whose target is an object (".o") and whose command
// compiles (holds "-c") gives one entry with
//   "directory": the directory the make tool runs in (the project's),
//   "arguments": that command with the makefile's macros expanded ($(NAME)
//                with the makefile's last definition, $(%NAME) from the
//                environment, $$ and $#) and split into words as /bin/sh
//                splits them (quotes and backslashes taken away),
//   "file":      the rule's first dependent, the source, made absolute,
//   "output":    the object, as the makefile names it.
// Entries come in makefile order, one per object.

#include <string>

// The text of compile_commands.json for the makefile text `makefile`, run in
// `directory` (absolute).
std::string MakeCompileCommands(const std::string &makefile, const std::string &directory);

// Writes compile_commands.json beside the makefile `makefile_path` (read
// back from disk), for the make tool running in `directory`, unless it
// already holds that text. False when the makefile cannot be read or the
// file cannot be written; the file is replaced whole (temporary and rename).
bool WriteCompileCommands(const char *makefile_path, const char *directory);

// The name of compile_commands.json beside the makefile `makefile_path`,
// joined as text (a file the run writes is not asked about). malloc'd; null
// for null or when memory runs out.
char *GetCompileCommandsPath(const char *makefile_path);

// `text` as a JSON string literal: quotes and backslashes escaped, control
// characters as \u00XX, other bytes as they are.
std::string JsonQuoted(const std::string &text);
