#include "util/files.h"

int FileExists(const char *) { return 0; }
int DirectoryExists(const char *) { return 0; }
long GetTextFileSize(const char *) { return 0; }
char *LoadTextFileWithAllocator(const char *, int) { return nullptr; }
char *LoadTextFile(const char *) { return nullptr; }
char *HLoadTextFile(const char *) { return nullptr; }
char *GetExecutableDirectory() { return nullptr; }
char *GetApplicationSupportDirectory() { return nullptr; }
int GetNumberProcessors() { return 1; }
int IsWow64() { return 0; }
int GetTempFileName(const char *, const char *, char *) { return 0; }
char *GetTemporaryFilenameWithExtension(const char *) { return nullptr; }
char *CreateTemporaryDirectory() { return nullptr; }
void ReportTemporary(const char *, int) {}
