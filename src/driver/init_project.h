#pragma once
// "vrprjtk init [DIRECTORY]": a first project file for a tree of sources.
//
// Writes <DIRECTORY>/<name>.prj, where <name> is the directory's own name,
// in the revision-2 layout: every Fortran source, C source and include file
// below the directory, in folders that mirror its subdirectories (sorted by
// name; hidden directories and those named build, modules or CMakeFiles are
// skipped; a subdirectory holding a project file is listed as that
// sub-project instead of being walked), an executable target <name> when a
// source holds a main program, else a static library lib<name>.a. An existing file is
// never overwritten.

#include <string>

// The text of the project file for `directory` (absolute), and in `*summary`
// one line saying what it holds. Empty when the directory cannot be read.
std::string MakeInitialProjectText(const std::string &directory, std::string *summary);

// Writes the project file for `directory` ("." for the current one) and
// says so on standard output. False after an "ERROR: ..." line when the
// directory cannot be read, the file exists or cannot be written.
bool InitProject(const char *directory);
