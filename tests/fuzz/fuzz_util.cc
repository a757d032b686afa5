/*
 * Support for the fuzz targets: a check failure prints its location and aborts. ScratchDirectory
 * creates one mkdtemp directory per process, under TMPDIR or /tmp, and registers an exit handler
 * that empties and removes it. EmptyDirectory deletes entries depth first without following
 * symlinks.
 */
#include "fuzz_util.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vrfuzz {

void CheckFailed(const char *condition, const char *file, int line) {
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  abort();
}

namespace {

std::string scratch;

void RemoveScratch() {
  if (scratch.empty()) return;
  EmptyDirectory(scratch);
  rmdir(scratch.c_str());
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *ftw) {
  // Level 0 is the walked directory itself, which is kept. FTW_DEPTH visits children first, so
  // subdirectories are already empty when removed.
  if (ftw->level > 0) remove(path);
  return 0;
}

}  // namespace

const std::string &ScratchDirectory() {
  if (!scratch.empty()) return scratch;
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/vrfuzz.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    perror("vrfuzz: mkdtemp");
    abort();
  }
  scratch = pattern;
  atexit(RemoveScratch);
  return scratch;
}

void EmptyDirectory(const std::string &directory) {
  nftw(directory.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool WriteWholeFile(const std::string &path, const std::string &text) {
  FILE *file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
  // Checks fclose too, since buffered data may fail only when flushed at close.
  return fclose(file) == 0 && written;
}

}  // namespace vrfuzz
