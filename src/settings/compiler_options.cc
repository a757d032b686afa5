#include "settings/compiler_options.h"

CompilerOptions *opts = nullptr;

CompilerOptions *InitializeCompilerOptions() { return nullptr; }
void DefaultCompilerOptions(CompilerOptions *) {}
CompilerOptions *RefreshCompilerSettings(CompilerOptions *options) { return options; }
int CompilerOptionsFromString(CompilerOptions *, const char *) { return 0; }
char *GetCompilerBasePathFromExePath(const char *) { return nullptr; }
char *GetCompilerBasePath(const CompilerOptions *) { return nullptr; }
