#pragma once
// The parts of a cache key that do not depend on the machine or the place
// of the checkout, shared by wmake's compile cache (compile_cache.h) and
// vrprjtk's cache of preprocessed scans (src/depends/scan_cache.h): paths
// under the project directory made relative, and the compiler named by its
// contents rather than its time stamps, so that two machines with the same
// compiler, or two checkouts at different places, make the same keys.

#include <string>

// `path` with `project` (absolute, without a trailing slash) taken off when
// it lies under it ("." for the directory itself); else `path`.
std::string CacheRelativePath(const std::string &path, const std::string &project);

// A word of a command with an absolute path under `project` made relative:
// the whole word, or after `=` or a two-letter option (-I, -J, ...); of a
// prefix map (-fdebug-prefix-map= and the like), its old directory.
std::string CacheRelativeWord(const std::string &word, const std::string &project);

// The compiler `name` (looked up on PATH as the shell does) with links
// resolved, into *resolved; false when there is none.
bool CacheResolveCompiler(const std::string &name, std::string *resolved);

// The identity of the compiler at `resolved` (CacheResolveCompiler): that
// path, the SHA-256 of its binary and of its `--version` output, one per
// line. False when the binary cannot be read or does not answer.
// `binary_digest`, when not empty, is the binary's digest already taken.
bool CacheCompilerIdentity(const std::string &resolved, const std::string &binary_digest, std::string *identity);
