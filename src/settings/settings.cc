#include "settings/settings.h"

char *GetBaseConfigFileName(int, const char *) { return nullptr; }
char *GetGlobalConfigDirectory() { return nullptr; }
char *GetConfigDirectory() { return nullptr; }
char *GetConfigFile(int, const char *) { return nullptr; }
char *GetRegistry(int, const char *) { return nullptr; }
char *GetCompilerSettings() { return nullptr; }
char *GetDefaultOptionsSettings() { return nullptr; }
