/*
 * Writes the makefile line that defines one tool command, quoted.
 */
#include "makefile/flags.h"

void SafeCommandDefine(const char *name, const char *command, FILE *stream) {
  // A null argument writes nothing.
  if (!name || !command || !stream) return;
  fprintf(stream, "%s=", name);
  fprintf(stream, "\"%s\"", command);
  fputc('\n', stream);
}
