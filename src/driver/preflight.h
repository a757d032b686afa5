#pragma once
// Checks made before anything compiles, so that a run that cannot succeed
// says why in its own words instead of failing halfway through the make
// tool's output. Each check prints its "ERROR: ..." lines on standard
// output and returns false when it found something.

#include <string>
#include <vector>

struct Project;

// The program `command` names: itself when it holds a slash, else the first
// executable file of that name in the directories of PATH. Empty when there
// is none; then `*reason` says why ("not found on PATH", or the system's
// text for a path).
std::string FindProgram(const char *command, std::string *reason);

// The make tool and the Fortran compiler of the compiler options can be
// started: "ERROR: Cannot run the make tool 'wmake': not found on PATH".
bool CheckBuildTools();

// Whether the makefile `path` compiles C sources (a command "$(CC) -c"):
// what a standing makefile says of the project's C sources.
bool MakefileCompilesC(const char *path);

// The C compiler can be started (for a project with C sources).
bool CheckCCompiler();

// The project's target does not name an existing directory, which the link
// could only fail on after every source compiled.
bool CheckTargetPath(const Project *project);

// Every enabled source and sub-project file of `project` (whose files are in
// the index) exists: false, with one "ERROR: ..." line per missing file in
// `*problems` (naming the project file), when one does not. Prints nothing:
// a makefile may be written before its sources are. Sets `*has_c_sources`
// when an enabled C source is listed.
bool CheckListedFiles(const Project *project, bool *has_c_sources, std::vector<std::string> *problems);

// Prints `problems`, the first 20 of them and then how many more there are.
void PrintProblems(const std::vector<std::string> &problems);
