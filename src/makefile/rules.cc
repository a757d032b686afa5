#include "makefile/rules.h"

// Placeholder bodies; the rule writers follow.
int GenerateDependencies(Project *, CompilerOptions *, FILE *) { return 0; }
int GenerateFileDependency(int32_t, Project *, CompilerOptions *, FILE *) { return 0; }
void GenerateFortranFileDependency(int32_t, Project *, CompilerOptions *, FILE *) {}
void GenerateCFileDependency(int32_t, Project *, int32_t, FILE *) {}
int GenerateProjectFileDependency(int32_t, FILE *) { return -1; }
void GenerateMorvelDependency(Project *, FILE *) {}
