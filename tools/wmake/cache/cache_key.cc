/*
 * Turns the words of a compile command, and the compiler itself, into parts of a cache key that
 * stay the same across checkouts and machines. CacheRelativeWord finds the absolute path inside a
 * word and hands it to CacheRelativePath. CacheResolveCompiler gives the real path that
 * CacheCompilerIdentity then reads, hashes and runs.
 */
#include "cache/cache_key.h"

#include <cstring>
#include <vector>

#include "cache/cache_store.h"
#include "cache/sha256.h"
#include "wmake_os.h"

namespace {

bool StartsWith(const std::string &text, const char *prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// Options that map a directory to another in what the compile writes:
// -xxx-prefix-map=OLD=NEW.
const char *const kPrefixMaps[] = {"-fdebug-prefix-map=", "-ffile-prefix-map=", "-fmacro-prefix-map="};

}  // namespace

std::string CacheRelativePath(const std::string &path, const std::string &project) {
  // The slash check keeps a sibling directory out: with project "/p", "/p2/x" comes back
  // unchanged, while "/p/src/a.c" becomes "src/a.c".
  if (path.size() > project.size() && path.compare(0, project.size(), project) == 0 &&
      path[project.size()] == '/')
    return path.substr(project.size() + 1);
  if (path == project) return ".";
  return path;
}

std::string CacheRelativeWord(const std::string &word, const std::string &project) {
  if (word.empty()) return word;
  if (word[0] == '/') return CacheRelativePath(word, project);
  // A prefix map is checked before the general "=" rule because it holds two paths.
  // "-fdebug-prefix-map=/p/a=/b" becomes "-fdebug-prefix-map=a=/b", so only the old directory is
  // made relative. A map without its second "=" falls through to the rules below.
  for (const char *map : kPrefixMaps) {
    if (!StartsWith(word, map)) continue;
    const size_t from = strlen(map);
    const size_t to = word.find('=', from);
    if (to == std::string::npos) break;
    return word.substr(0, from) + CacheRelativePath(word.substr(from, to - from), project) + word.substr(to);
  }
  size_t at = word.find('=');
  // Any option with "=/", such as "--sysroot=/p/x", becomes "--sysroot=x".
  if (word[0] == '-' && at != std::string::npos && at + 1 < word.size() && word[at + 1] == '/')
    return word.substr(0, at + 1) + CacheRelativePath(word.substr(at + 1), project);
  // A two-letter option joined to its path: "-I/p/inc" becomes "-Iinc".
  if (word[0] == '-' && word.size() > 2 && word[2] == '/')
    return word.substr(0, 2) + CacheRelativePath(word.substr(2), project);
  return word;
}

bool CacheResolveCompiler(const std::string &name, std::string *resolved) {
  const std::string found = WmOsFindCommand(name.c_str());
  return !found.empty() && WmOsRealPath(found.c_str(), resolved);
}

bool CacheCompilerIdentity(const std::string &resolved, const std::string &binary_digest, std::string *identity) {
  std::string binary = binary_digest, version;
  if (binary.empty()) {
    std::string contents;
    if (!CacheReadFile(resolved, &contents)) return false;
    binary = Sha256Hex(contents.data(), contents.size());
  }
  // A compiler that cannot be run with --version makes the whole identity fail, even when its
  // digest was given.
  if (!WmOsCapture({resolved, "--version"}, &version)) return false;
  *identity = resolved + "\n" + binary + "\n" + Sha256Hex(version.data(), version.size()) + "\n";
  return true;
}
