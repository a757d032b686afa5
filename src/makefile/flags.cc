#include "makefile/flags.h"

char *GenerateFortranFlags(const ProjectOptions *) { return nullptr; }
char *GenerateCFlags(const ProjectOptions *) { return nullptr; }
char *GenerateCodegenFlags(const ProjectOptions *) { return nullptr; }
char *GetMPIIncludeFlags() { return nullptr; }
void SafeCommandDefine(const char *, const char *, FILE *) {}
int HasWmakeEnvironmentVariables(const char *) { return 0; }
char *ExpandWmakeEnvironmentVariables(const char *) { return nullptr; }
