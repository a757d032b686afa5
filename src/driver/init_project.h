#pragma once
// "vrprjtk init [DIRECTORY]": a first project file for a tree of sources.
//
// Writes <DIRECTORY>/<name>.prj, where <name> is the directory's own name,
// in the revision-2 layout: every Fortran source, C source and include file
// below the directory, in folders that mirror its subdirectories (sorted by
// name; hidden directories and CMake's are skipped, and at the top the
// project's own build and modules; a subdirectory holding a project file is listed as that
// sub-project instead of being walked), an executable target <name> when a
// source holds a main program, else a static library lib<name>.a (for
// several main programs see MakeInitialProjectFiles). An existing file is
// never overwritten.

#include <string>
#include <vector>

// A project file init writes: its path relative to the directory, and text.
struct InitFile {
  std::string path;
  std::string text;
};

// The project files for `directory` (absolute), the top project's last, and
// in `*summary` one line saying what they hold. With at most one main
// program, the one project described above; with several, one executable
// project per program (beside its source; the programs below test/ or
// tests/ marked as tests), a static library project <name>-lib.prj of the
// other sources that they all list, and <name>.prj for the first program
// outside test/ and tests/, which lists the others. A folder holding a file
// that a listed file includes by a name relative to it (and not found beside
// the file that includes it) is an include directory of every project.
// Empty when the directory cannot be read.
std::vector<InitFile> MakeInitialProjectFiles(const std::string &directory, std::string *summary);

// The text of the top project file for `directory` (absolute), and in
// `*summary` one line saying what it holds. Empty when the directory cannot
// be read.
std::string MakeInitialProjectText(const std::string &directory, std::string *summary);

// Writes the project file for `directory` ("." for the current one) and
// says so on standard output. False after an "ERROR: ..." line when the
// directory cannot be read, the file exists or cannot be written.
bool InitProject(const char *directory);

// "vrprjtk init --update [DIRECTORY]": adds to the project file init wrote
// for `directory` (its <name>-lib.prj when there is one, else <name>.prj)
// the sources and include files below the directory that it does not list,
// into its root folder, leaving the rest of the text as it was; names the
// listed files that no longer exist. False after an "ERROR: ..." line.
bool UpdateProject(const char *directory);
