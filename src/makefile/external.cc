#include "makefile/external.h"

char *ExecuteAndCaptureExternal(const char *) { return nullptr; }
char *RequestPkgConfigFlags(const char *, int, const char *) { return nullptr; }
