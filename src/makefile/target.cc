#include "makefile/target.h"

#include <cstring>

// Placeholder bodies; the target writer follows.
void GenerateTarget(Project *, int32_t, FILE *, int32_t) {}
int OutputObjectList(const int32_t *, int32_t, Project *, FILE *, int, int) { return 0; }
int WriteObjectInMode(FILE *stream, const char *name) {
  if (name == nullptr) return 0;
  if (stream != nullptr) fprintf(stream, " \"%s\"", name);
  return static_cast<int>(strlen(name)) + 3;
}
