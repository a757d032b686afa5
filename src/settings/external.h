#pragma once
#include <cstddef>
// Running the toolkit's own fixed helper commands and capturing what they
// print (pkg-config queries for MPI and X11 flags).
//
// The command texts are constants of the toolkit, never text from a project
// file, a settings file or a file name. They are split at blanks into an
// argument vector and run directly, without a shell, so no quoting,
// redirection or expansion applies.

// Runs `command` (a fixed text such as "pkg-config caf-mpich --libs") and
// returns everything it writes to standard output and standard error, line
// ends included; the empty text when it prints nothing. A program that cannot
// be found gives the text "<program>: not found\n", as a shell would report
// it. Standard output is flushed first; the exit status is not examined.
// Asked through the door (HostAskProgram): once per process, and noted in the
// input log.
// Null for a null or blank command or when no process can be started.
// HeapFree() the result.
char *ExecuteAndCaptureExternal(const char *command);

// Runs "pkg-config --<query> [--static] <package>" and returns the first line
// of its answer (without the line end). When the environment variable SNAP is
// set, every -L option and its directory are removed from the answer. `query`
// and `package` are fixed words chosen by the code ("libs", "x11"). Null for a
// null query or package, and when pkg-config cannot be run. HeapFree() the
// result.
char *RequestPkgConfigFlags(const char *query, int use_static, const char *package);
