/*
 * Works on path texts: splitting a name into directory, base and extension by scanning for the
 * last separator, joining two parts with one slash, and canonicalising. Every realpath call goes
 * through ResolvePath to HostRealPath, so while the input log runs each resolution is noted as a
 * question of the run. CombinePaths and JoinAndCanonicalizePath join with JoinWithOneSlash and
 * resolve with Canonicalize, which keeps an unresolvable text as written. GetStableCanonicalPath
 * resolves the longest existing prefix and works out the rest as text.
 */
#include "util/paths.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/heap.h"
#include "util/host_interface.h"

namespace {

// realpath, asked through the door.
char *ResolvePath(const char *path, char *resolved) { return HostRealPath(path, resolved); }

// Both kinds count here, for GetBaseName and CorrectConsecutiveSlashes; GetExtension and the
// directory cut look only at '/'.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// malloc'd copy of exactly `length` bytes of `text` plus a terminator.
char *CopyBytes(const char *text, size_t length) {
  char *copy = static_cast<char *>(malloc(length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Canonical form of `joined` as a malloc'd string of exactly its length + 1:
// realpath when the path exists, the text itself when a component is
// missing or cannot be searched, null on any other failure.
char *Canonicalize(const std::string &joined) {
  char resolved[VR_PATH_MAX];
  if (ResolvePath(joined.c_str(), resolved)) return CopyBytes(resolved, strlen(resolved));
  // A missing or unsearchable component keeps the joined text, e.g. "/tmp/new/x.f90" while
  // /tmp/new does not exist; any other errno gives null.
  if (errno == ENOENT || errno == EACCES) return CopyBytes(joined.data(), joined.size());
  return nullptr;
}

// `first` and `second` with exactly one slash between them, cut at 4095 bytes.
std::string JoinWithOneSlash(const char *first, const char *second) {
  size_t first_length = strlen(first);
  // Examples: "a" + "b" and "a/" + "/b" both give "a/b"; an empty first has no trailing slash, so
  // "" + "b" gives "/b".
  bool first_slash = first_length > 0 && first[first_length - 1] == '/';
  bool second_slash = second[0] == '/';
  std::string joined(first);
  if (!first_slash && !second_slash)
    joined += '/';
  else if (first_slash && second_slash)
    ++second;
  joined += second;
  // A longer join is cut rather than rejected: it loses its tail so that it fits a VR_PATH_MAX
  // buffer with the terminator.
  if (joined.size() > VR_PATH_MAX - 1) joined.resize(VR_PATH_MAX - 1);
  return joined;
}

}  // namespace

const char *GetBaseName(const char *path) {
  if (!path) return nullptr;
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (IsSeparator(*p)) base = p + 1;
  return base;
}

const char *GetExtension(const char *path) {
  if (!path) return nullptr;
  const char *extension = path;
  for (const char *p = path; *p; ++p)
    if (*p == '.' || *p == '/') extension = p + 1;
  return extension;
}

int StringEndsWith(const char *text, const char *suffix) {
  if (!text || !suffix) return 0;
  size_t text_length = strlen(text);
  size_t suffix_length = strlen(suffix);
  if (suffix_length > text_length) return 0;
  return memcmp(text + text_length - suffix_length, suffix, suffix_length) == 0 ? 1 : 0;
}

char *GetBaseNameCopy(const char *path) {
  const char *base = GetBaseName(path);
  return base ? strdup(base) : nullptr;
}

char *GetNameWithoutExtension(const char *path) {
  if (!path) return nullptr;
  size_t length = strlen(path);
  size_t extension_length = strlen(GetExtension(path));
  // The extension is the whole path: nothing to remove.
  if (length + 1 <= extension_length + 1) return strdup(path);
  // "src/x.f90" (9 bytes, extension 3) keeps 6 bytes, "src/x.".
  return CopyBytes(path, length - extension_length);
}

void GetPathFromFilenameInPlace(char *path) {
  if (!path) return;
  char *last_slash = strrchr(path, '/');
  // "a/b/c.prj" keeps "a/b/"; an empty text stays empty, not ".".
  if (last_slash)
    last_slash[1] = '\0';
  else if (path[0] != '\0')
    strcpy(path, ".");
  // Blanks are stripped after the cut, so " dir/x" gives "dir/".
  size_t skip = strspn(path, " \t");
  if (skip > 0) memmove(path, path + skip, strlen(path + skip) + 1);
  size_t length = strlen(path);
  while (length > 0 && (path[length - 1] == ' ' || path[length - 1] == '\t')) path[--length] = '\0';
}

char *GetPathFromFilename(const char *path) {
  if (!path) return nullptr;
  size_t length = strlen(path);
  // Two bytes beyond the text: room for "." in place of a one-byte name.
  char *copy = static_cast<char *>(malloc(length + 2));
  if (!copy) return nullptr;
  memcpy(copy, path, length + 1);
  GetPathFromFilenameInPlace(copy);
  return copy;
}

char *GetAbsolutePathFromFilename(const char *path) {
  char *directory = GetPathFromFilename(path);
  if (!directory) return nullptr;
  char resolved[VR_PATH_MAX];
  if (!ResolvePath(directory, resolved)) return directory;
  free(directory);
  return strdup(resolved);
}

char *GetHeapPathFromFilename(const char *path) {
  if (!path) return nullptr;
  size_t length = strlen(path);
  // Only the text bytes are copied: the zero-filled block supplies the terminator and the spare
  // byte.
  char *copy = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, length + 2));
  if (!copy) return nullptr;
  memcpy(copy, path, length);
  GetPathFromFilenameInPlace(copy);
  return copy;
}

char *JoinAndCanonicalizePath(const char *first, const char *second) {
  // Unlike JoinPathsAsText, an empty first gives null here rather than a path rooted by the added
  // slash.
  if (!first || !second || first[0] == '\0') return nullptr;
  return Canonicalize(JoinWithOneSlash(first, second));
}

char *JoinPathsAsText(const char *first, const char *second) {
  if (!first || !second) return nullptr;
  if (first[0] == '\0') return CopyBytes(second, strlen(second));
  std::string joined = JoinWithOneSlash(first, second);
  return CopyBytes(joined.data(), joined.size());
}

char *RealPathOrCopy(const char *path) {
  if (path == nullptr) return nullptr;
  char resolved[VR_PATH_MAX];
  if (ResolvePath(path, resolved)) return CopyBytes(resolved, strlen(resolved));
  return CopyBytes(path, strlen(path));
}

char *GetStableCanonicalPath(const char *path) {
  if (path == nullptr) return nullptr;
  char resolved[VR_PATH_MAX];
  if (ResolvePath(path, resolved)) return CopyBytes(resolved, strlen(resolved));

  const bool absolute = path[0] == '/';
  std::vector<std::string> steps;
  // Splits on '/' and drops empty steps: "/a//b/" gives {"a","b"}, with absoluteness kept apart.
  for (const char *p = path; *p;) {
    const char *end = strchr(p, '/');
    if (end == nullptr) end = p + strlen(p);
    if (end > p) steps.emplace_back(p, static_cast<size_t>(end - p));
    p = *end ? end + 1 : end;
  }
  // The longest leading part that resolves; the whole path did not.
  size_t used = steps.size();
  bool found = false;
  // Starts one step short, since the whole path already failed. E.g. "/home/u/new/x" with only
  // /home/u existing: "/home/u/new" fails, "/home/u" resolves, and used is 2.
  while (!found && used-- > 0) {
    std::string prefix(absolute ? 1 : 0, '/');
    for (size_t i = 0; i < used; ++i) {
      if (i > 0) prefix += '/';
      prefix += steps[i];
    }
    // With no step left, the prefix is "/" for an absolute path and the working directory for a
    // relative one.
    if (prefix.empty()) prefix += '.';
    found = ResolvePath(prefix.c_str(), resolved) != nullptr;
  }
  if (!found) return CopyBytes(path, strlen(path));

  // The resolved part holds no link and no "." or ".." step: a ".." of the
  // rest takes its last step off as text.
  std::string result = resolved;
  for (size_t i = used; i < steps.size(); ++i) {
    if (steps[i] == ".") continue;
    if (steps[i] == "..") {
      const size_t slash = result.rfind('/');
      // ".." drops the last step of the text: "/a/b" becomes "/a", and "/a" becomes "/", never
      // shorter.
      result.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
      continue;
    }
    if (result.back() != '/') result += '/';
    result += steps[i];
  }
  if (result.size() > VR_PATH_MAX - 1) result.resize(VR_PATH_MAX - 1);
  return CopyBytes(result.data(), result.size());
}

char *JoinStableCanonicalPath(const char *first, const char *second) {
  char *joined = JoinPathsAsText(first, second);
  if (joined == nullptr) return nullptr;
  char *stable = GetStableCanonicalPath(joined);
  free(joined);
  return stable;
}

char *CombineWithDirectoryOf(const char *file, const char *path) {
  if (file == nullptr || path == nullptr) return nullptr;
  if (path[0] == '/') return CopyBytes(path, strlen(path));
  char *directory = GetPathFromFilename(file);
  if (directory == nullptr) return nullptr;
  char *combined = CombinePaths(directory, path);
  free(directory);
  return combined;
}

char *CombinePaths(const char *first, const char *second) {
  if (!first || !second) return nullptr;
  // Each leading run of two or more dots is one textual parent step "../";
  // the rest is joined and canonicalised on its own. (Iterative: a long chain
  // of steps costs no stack.)
  size_t parent_steps = 0;
  // Each pass eats one run of dots and one slash: "../../src" counts two steps and leaves "src";
  // "..." counts as one step too.
  while (strlen(first) > 1 && first[0] == '.' && first[1] == '.') {
    while (*first == '.') ++first;
    if (*first == '/') ++first;
    ++parent_steps;
  }
  // When only dots were given, second is canonicalised alone, against the working directory.
  char *combined = first[0] == '\0' ? Canonicalize(second) : JoinAndCanonicalizePath(first, second);
  if (!combined || parent_steps == 0) return combined;
  std::string result;
  for (size_t i = 0; i < parent_steps; ++i) result += "../";
  result += combined;
  free(combined);
  return CopyBytes(result.data(), result.size());
}

void CorrectConsecutiveSlashes(char *path) {
  if (!path) return;
  long length = static_cast<long>(strlen(path));
  // Byte 0 is never compared, so a leading "//" survives; texts under four bytes are left
  // untouched.
  if (length < 4) return;
  long i = 1;
  do {
    if (IsSeparator(path[i]) && IsSeparator(path[i + 1]) && i + 1 < length) {
      // Moves the tail and terminator one byte left over the second separator: "a//b/c" becomes
      // "a/b/c". i then moves on, so "a///b" only becomes "a//b".
      memmove(path + i + 1, path + i + 2, static_cast<size_t>(length - i - 1));
      --length;
    }
    ++i;
  } while (i < length - 2);
}

void BackSlashToSlash(char *path) {
  if (!path) return;
  // Collapsing comes first because IsSeparator counts '\' as well as '/'.
  CorrectConsecutiveSlashes(path);
  for (char *p = path; *p; ++p)
    if (*p == '\\') *p = '/';
}

void SlashToBackSlash(char *) {
  printf("WARNING: Vendrel attempted to generate a Windows-style path.\n");
  printf("Please report this problem to Vendrel support.\n");
}

void LowerCase(char *text) {
  if (!text) return;
  // Goes through unsigned char, since tolower of a negative char value is undefined.
  for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; ++p)
    *p = static_cast<unsigned char>(tolower(*p));
}
