#pragma once
// Finding a command on PATH: the one search of both programs (vrprjtk's
// door notes it as a question, util/host_interface.h; wmake's compile cache
// resolves its compilers with it through wmake's door). The caller reads
// PATH itself, through its own door. Part of the vrprocess library.

#include <string>

// The first executable regular file `command` names: itself when it holds a
// slash, else found in the colon-separated directories of `path_list` (an
// empty entry is the working directory), as `which` prints it. Empty when
// there is none, and for a null or empty command.
std::string FindCommandOnPath(const char *command, const char *path_list);
