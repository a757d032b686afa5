#pragma once
// Writing a file whole and putting it in place only when it is complete.
//
// The new content goes to "<directory>/.<name>.tmp" beside the file and is
// renamed over it after the last byte was written and the file closed, so
// that a reader (or a later run) sees the old file or the new one, never a
// part. On any failure the old file stays as it was and the temporary is
// removed; a temporary left by a killed run is replaced by the next one
// (the name is fixed, so leftovers never pile up). A stop signal while the
// temporary is open removes it too (util/stop.h). Callers that may race
// on one file keep each other out (util/build_lock.h): two writers would
// share the temporary.
//
// What stands at the file's place decides how it is written:
//   - nothing, or a regular file: through the temporary; the new file keeps
//     the old one's permission bits (and its owner and group where that is
//     allowed), a new one gets 0666 less the umask; a regular file this
//     process may not write is refused, as rewriting it would be; another
//     hard link to the old file keeps the old content;
//   - a symbolic link: refused; the link is neither followed (its target
//     may lie anywhere and is not ours to overwrite) nor replaced;
//   - a directory: refused;
//   - a device or a FIFO (a name such as /dev/null): written in place, as
//     there is no file to replace; a FIFO without a reader fails at once.
//
// Reasons are texts such as "No space left on device" (the system's error
// text) or "it is a symbolic link", written to a caller's buffer.

#include <cstddef>
#include <cstdio>

struct ReplacingFile {
  FILE *stream = nullptr;     // write here
  char *path = nullptr;       // the file replaced (malloc'd)
  char *temporary = nullptr;  // malloc'd; null when written in place
};

// Opens `path` for writing as described above. Returns the stream (also in
// file->stream), or null with the reason in `reason` (`size` bytes; may be
// null) and nothing left behind. A file opened must be committed or
// abandoned.
FILE *OpenReplacingFile(const char *path, ReplacingFile *file, char *reason, size_t size);

// Flushes and closes the stream and renames the temporary over the file.
// False, with the reason, when any of it failed: the old file is then
// unchanged and the temporary removed. Releases everything in `file`.
bool CommitReplacingFile(ReplacingFile *file, char *reason, size_t size);

// Closes the stream and removes the temporary; the old file is unchanged.
// Releases everything in `file`.
void AbandonReplacingFile(ReplacingFile *file);

// The temporary's name for `path`: "<directory>/.<name>.tmp". malloc'd;
// null for null or a name ending in '/'.
char *GetReplacingTemporaryName(const char *path);
