#pragma once
// The line that defines a tool command in the generated makefile. (The flag
// texts the makefile writes come from settings/compile_flags.h.)

#include <cstdio>

// Writes the makefile line NAME="COMMAND" and a line end. The command is
// written unchanged.
void SafeCommandDefine(const char *name, const char *command, FILE *stream);
