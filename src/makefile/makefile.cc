#include "makefile/makefile.h"

// Placeholder bodies; the assembly follows.
int GenerateMakefile(Project *project, CompilerOptions *compiler_options) {
  if (project == nullptr || compiler_options == nullptr) return MAKEFILE_NO_INPUT;
  return MAKEFILE_CANNOT_OPEN;
}
char *GetFullMakefilePath(Project *) { return nullptr; }
void GeneratePrelude(Project *, CompilerOptions *, FILE *) {}
void GenerateLinkFlags(Project *, FILE *) {}
void GenerateClean(Project *, int32_t, FILE *) {}
void GenerateDirectoryFlags(const char *, const char *, TextList, CompilerOptions *, const char *,
                            FILE *) {}
int IsDefaultDirectory(const char *) { return 0; }
char *CheckDefaultDirectory(const char *, const char *) { return nullptr; }
