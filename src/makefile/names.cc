#include "makefile/names.h"

char *GetBuiltFilenameUsingFilename(const char *, const char *, const char *) { return nullptr; }
char *GetBuiltFilename(int32_t, const char *, const char *) { return nullptr; }
char *GetObjectFilenameForId(int32_t, const char *) { return nullptr; }
char *GetModuleFilename(const char *, const char *) { return nullptr; }
char *GetTargetMarkerFilename(const Project *) { return nullptr; }
int WriteTargetMarker(const Project *) { return 0; }
char *GenerateGCCSafeDirectory(const char *, int) { return nullptr; }
int CreateDirectorySwitch(const char *, const char *, const char *, int, FILE *) { return -1; }
