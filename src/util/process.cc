#include "util/process.h"

int RunProgram(const char *const[], const char *) { return -1; }
