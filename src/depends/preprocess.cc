#include "depends/preprocess.h"

char *ConstructBaseFlagString(ProjectOptions *, const char *, int32_t) { return nullptr; }
char *PreprocessFortranFile(const char *, int32_t, ProjectOptions *, const char *) { return nullptr; }
