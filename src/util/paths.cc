#include "util/paths.h"

const char *GetBaseName(const char *) { return nullptr; }
const char *GetExtension(const char *) { return nullptr; }
int StringEndsWith(const char *, const char *) { return 0; }
char *GetBaseNameCopy(const char *) { return nullptr; }
char *GetNameWithoutExtension(const char *) { return nullptr; }
char *GetPathFromFilename(const char *) { return nullptr; }
void GetPathFromFilenameInPlace(char *) {}
char *GetHeapPathFromFilename(const char *) { return nullptr; }
char *CombinePaths(const char *, const char *) { return nullptr; }
void BackSlashToSlash(char *) {}
void CorrectConsecutiveSlashes(char *) {}
void SlashToBackSlash(char *) {}
void LowerCase(char *) {}
