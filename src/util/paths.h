#pragma once
// Paths: splitting a file name into directory, base name and extension,
// joining a directory with a relative path, separators and case.
//
// Paths are NUL-terminated byte strings with forward slashes; backslashes
// read from documents are turned into slashes by BackSlashToSlash. A joined
// or generated path is at most VR_PATH_MAX - 1 bytes long.

#include <cstddef>

// Path buffer size, terminator included (the platform's path limit).
enum { VR_PATH_MAX = 4096 };

// --- Splitting without allocation: the result points into `path`. ---

// The text after the last '/' or '\'; the whole path when it holds neither;
// the empty string at the end of a path ending in a separator. Null for null.
const char *GetBaseName(const char *path);
inline char *GetBaseName(char *path) {
  return const_cast<char *>(GetBaseName(static_cast<const char *>(path)));
}

// The text after the last '.' or '/', whichever comes later; the whole path
// when it holds neither (a name without a dot is its own extension); the
// empty string at the end of a path ending in '.' or '/'. Null for null.
const char *GetExtension(const char *path);
inline char *GetExtension(char *path) {
  return const_cast<char *>(GetExtension(static_cast<const char *>(path)));
}

// 1 when `text` ends with `suffix` (exact bytes), else 0 (also for null).
int StringEndsWith(const char *text, const char *suffix);

// --- Splitting into new strings. ---

// malloc'd copy of GetBaseName(path); null for null.
char *GetBaseNameCopy(const char *path);

// malloc'd copy of `path` without the text GetExtension returns, the dot
// kept ("src/x.f90" -> "src/x."); a name without a dot comes back whole.
// Null for null or when memory runs out.
char *GetNameWithoutExtension(const char *path);

// malloc'd (strlen + 2 bytes) directory part of `path`, computed by
// GetPathFromFilenameInPlace: "a/b/c.prj" -> "a/b/", "c.prj" -> ".".
// Null for null or when memory runs out.
char *GetPathFromFilename(const char *path);

// GetPathFromFilename resolved to a canonical absolute directory (realpath),
// or as GetPathFromFilename gives it when it cannot be resolved. Null for
// null or when memory runs out. Release with free.
char *GetAbsolutePathFromFilename(const char *path);

// In place: cut just after the last '/' (or replace a slash-free, non-empty
// text by "."), then strip leading and trailing spaces and tabs. `path` must
// have room for two bytes. Null is ignored.
void GetPathFromFilenameInPlace(char *path);

// As GetPathFromFilename, as a zero-filled heap block (HeapFree); null for
// null or on failure.
char *GetHeapPathFromFilename(const char *path);

// --- Joining. ---

// Joins `first` and `second` with exactly one slash and canonicalises the
// result with realpath when it exists (kept as text when a component is
// missing or unsearchable). Leading "../" steps of `first` stay textual.
// malloc'd; null for a null argument, on other realpath failures (not a
// directory, link loop, name too long) or when memory runs out.
char *CombinePaths(const char *first, const char *second);

// A copy of `path` when it is absolute, else CombinePaths of the directory
// part of `file` (GetPathFromFilename) and `path`: a name written in a file,
// relative to that file. malloc'd; null for a null argument or when
// CombinePaths fails.
char *CombineWithDirectoryOf(const char *file, const char *path);

// Steps 3 and 4 of CombinePaths alone: `first` + one slash + `second` (cut
// at 4095 bytes), canonicalised with realpath when it exists and kept as text
// when a component is missing or unsearchable. `first` must not be empty.
// malloc'd; null for null or empty `first`, other realpath failures or when
// memory runs out.
char *JoinAndCanonicalizePath(const char *first, const char *second);

// `first` + one slash + `second` as text (cut at 4095 bytes), without asking
// the file system anything: the result does not depend on the current
// directory. An empty `first` gives a copy of `second`. malloc'd; null for a
// null argument or when memory runs out.
char *JoinPathsAsText(const char *first, const char *second);

// The canonical form of `path` that is the same before and after the path
// comes to exist: realpath of `path` when it resolves; otherwise realpath of
// its longest leading part that resolves (the working directory for a
// relative path of which nothing resolves), followed by the rest of its
// steps with ".", ".." and empty steps worked out as text. The two differ
// only when a step that does not exist yet is later made a symbolic link.
// A relative `path` is taken from the working directory. A copy of `path`
// when not even its first step can be resolved. malloc'd; null for null or
// when memory runs out.
char *GetStableCanonicalPath(const char *path);

// GetStableCanonicalPath of JoinPathsAsText(first, second): a directory's
// text in a switch of the makefile or of a compiler run, the same whether or
// not the directory exists yet. malloc'd; null for a null argument or when
// memory runs out.
char *JoinStableCanonicalPath(const char *first, const char *second);

// realpath of `path` when it resolves, else a copy of the text as it stands.
// malloc'd; null for null or when memory runs out.
char *RealPathOrCopy(const char *path);

// --- Separators and case, in place (null is ignored). ---

// CorrectConsecutiveSlashes, then every '\' becomes '/'.
void BackSlashToSlash(char *path);

// Collapses some doubled separators: never the first two bytes nor the last
// two; a run of three becomes two in the middle of a path.
void CorrectConsecutiveSlashes(char *path);

// Leaves the path unchanged and prints a warning on standard output: no
// Windows-style paths are ever generated on this platform.
void SlashToBackSlash(char *path);

// Lower-cases A-Z in place (tolower in the C locale: no other byte
// changes); null is ignored. Every case-folding of names uses it.
void LowerCase(char *text);
