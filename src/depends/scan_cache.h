#pragma once
// The answers of preprocessed scans kept in the compile cache's store, so
// that a fresh checkout (another place, another machine with the same
// compiler) whose objects come from the cache does not run the
// preprocessor for its scan either. Only with a compile cache configured:
// the store VRPRJTK_CACHE names (the driver puts the "Compile Cache"
// setting there before anything is scanned), opened as wmake opens it
// (tools/wmake/cache/cache_open.h), with VRPRJTK_CACHE_READONLY honoured.
//
// The key (SHA-256 over, in order): a tag with a version; the compiler's
// identity as the compile cache makes it (its resolved path, the digests of
// its binary and of its --version output: tools/wmake/cache/cache_key.h);
// the preprocessor's words and those saying how its output is read, each
// with the project directory taken out of absolute paths
// (CacheRelativeWord); the environment variables of the preprocessor's
// include search; the source's path relative to the project directory and
// the digest of its contents.
//
// Under a key the store keeps manifests as the compile cache does: the
// scan's evidence (every file the preprocessor read, as the line markers
// name them and the unmarked includes flang leaves out, the INCLUDE files
// the scan read, and every path an include search may have looked at,
// absent ones as absent) with the digests of their contents, relative to
// the project directory when under it. A lookup hits when each listed file
// has its digest now and each absent one is still absent. A scan whose
// evidence names a directory (an #include through a macro) or a path
// relative to an unknown directory is not stored.
//
// The value, a blob named by the manifest: the statements in their order
// and the files read, included and searched, each path under the project
// directory relative to it, made absolute again under the project
// directory of the lookup. A scan's answer from the cache is therefore the
// one the preprocessor would give in this checkout.
//
// A fault of the store (cannot be reached or written, refuses, answers an
// error) never fails a run: one warning on standard error, after which the
// run scans without the store; the build's make tool is told
// (ScanCacheWarned), so the build says it once. Threads: every function may be called from
// any thread.

#include <string>
#include <vector>

// A statement of a scan (depends/line_scanner.h's StatementInfo), by value.
struct ScanCacheStatement {
  int kind = 0;
  bool has_name = false;
  std::string name;
  bool has_parent = false;
  std::string parent;
};

// A preprocessed scan's answer.
struct ScanCacheAnswer {
  std::vector<ScanCacheStatement> statements;
  std::vector<std::string> read;      // the files the line markers named, as named
  std::vector<std::string> included;  // the INCLUDE files the scan read
  std::vector<std::string> searched;  // every path their search looked at
};

// What a preprocessed scan's answer depends on besides the files it reads.
struct ScanCacheQuery {
  std::string project;             // the project directory, absolute
  std::string compiler;            // the preprocessor's program
  std::string source;              // absolute
  std::vector<std::string> words;  // the preprocessor's words, then how its output is read
  std::string run_directory;       // where the preprocessor runs; empty: in ours
  std::string key;                 // set by ScanCacheFind
};

// Whether this run warned that its store cannot be used.
bool ScanCacheWarned();

// Whether a store is configured for this run (VRPRJTK_CACHE not empty) and
// has not failed.
bool ScanCacheSelected();

// Looks the scan up: true with *answer on a hit. Sets query->key (empty when
// the scan cannot be keyed: the compiler or the source cannot be read).
bool ScanCacheFind(ScanCacheQuery *query, ScanCacheAnswer *answer);

// Stores the answer of a scan that ran, with its evidence (absolute paths,
// or relative to the query's run directory) as the scan record keeps it.
// Nothing in read-only mode, without a key, or when the evidence cannot be
// stamped.
void ScanCacheKeep(const ScanCacheQuery &query, const std::vector<std::string> &evidence,
                   const ScanCacheAnswer &answer);
