#pragma once
// The local store of the compile cache (compile_cache.h): a directory that
// several builds may use at once.
//
// Layout under <directory>/v1:
//   b/<2 hex>/<digest>  a blob: bytes named by their SHA-256, checked
//                        against it when read (a damaged blob is a miss)
//   m/<2 hex>/<key>     the manifests of a key, newest first:
//     "vrprjtk-cache-manifests 1" line, then per manifest
//       "manifest", "r <digest> <path>" for each file read,
//       "o <digest> <path>" for each file written, "w <digest>" for the
//       compiler's standard error when it wrote any, "end";
//     last "sum <SHA-256 of every byte before this line>".
// Every file is written to a temporary beside it and renamed over its
// name, so a reader sees the old or the new file whole. A blob read for a
// hit gets a new modification time, so the least recently used go first
// when the store is trimmed to its size limit (`v1/trimmed` notes when). Two builds adding
// a manifest to one key at once may lose one of them: a later miss.
// `v1/stats` holds the hits and misses of the runs that used the store
// ("hits N", "misses N" lines), updated in place under flock(2).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct CacheStore {
  std::string directory;  // the store's root
};

struct CacheFile {
  std::string path;    // relative to the project directory, or absolute outside it
  std::string digest;  // SHA-256 in hex
};

struct CacheManifest {
  std::vector<CacheFile> reads;    // every file the compile read
  std::vector<CacheFile> outputs;  // the object, then its module files
  std::string warnings;            // digest of its standard error, or empty
};

// What a store holds, for wmake --cache-stats.
struct CacheStats {
  int64_t hits = 0;     // counted by the runs that used it
  int64_t misses = 0;
  int64_t entries = 0;  // keys with manifests
  int64_t size = 0;     // bytes of blobs
};

// What clearing a store removed.
struct CacheCleared {
  int64_t entries = 0;  // keys with manifests
  int64_t blobs = 0;
  int64_t size = 0;  // bytes of those blobs
};

// The text of a manifests value: the header line, `manifests` in order,
// the "sum" line.
std::string CacheManifestsText(const std::vector<CacheManifest> &manifests);

// Parses a manifests value; false (and *manifests unspecified) when it is
// damaged in any way, its sum included.
bool CacheParseManifests(const std::string &text, std::vector<CacheManifest> *manifests);

// A manifest whose paths can be written in the text (none empty or with a
// line break).
bool CacheIsStorable(const CacheManifest &manifest);

// Creates the store's directories. False with *reason when it cannot.
bool CacheStoreOpen(CacheStore *store, std::string *reason);

// The blob of `digest`; false when it is missing or its bytes do not have
// that digest.
bool CacheStoreGetBlob(const CacheStore *store, const std::string &digest, std::string *contents);

// Stores `contents` as the blob of `digest` unless it is there already.
bool CacheStorePutBlob(const CacheStore *store, const std::string &digest, const std::string &contents,
                       std::string *reason);

// The manifests stored under `key`, newest first; none when the file is
// missing or damaged.
void CacheStoreGetManifests(const CacheStore *store, const std::string &key, std::vector<CacheManifest> *manifests);

// Puts `manifest` first under `key`, keeping at most `limit` manifests.
bool CacheStoreAddManifest(const CacheStore *store, const std::string &key, const CacheManifest &manifest,
                           size_t limit, std::string *reason);

// Gives the blob of `digest` the time now (it was used).
void CacheStoreTouchBlob(const CacheStore *store, const std::string &digest);

// When the last trim is older than `interval_seconds` (or never was):
// removes the least recently used blobs until they take at most `limit`
// bytes. Returns the bytes the blobs take after it, or -1 when it did not
// look.
int64_t CacheStoreTrim(const CacheStore *store, uint64_t limit, int64_t interval_seconds);

// Adds a run's hits and misses to `v1/stats`; false with *reason when it
// cannot.
bool CacheStoreAddCounts(const CacheStore *store, int64_t hits, int64_t misses, std::string *reason);

// The counts, the keys with manifests and the bytes of blobs; a store not
// created yet is empty. False with *reason when it cannot be read.
bool CacheStoreGetStats(const CacheStore *store, CacheStats *stats, std::string *reason);

// Removes the whole `v1` tree (the counts too); false with *reason when
// something could not be removed.
bool CacheStoreClear(const CacheStore *store, CacheCleared *cleared, std::string *reason);

// Writes `contents` to `path` through a temporary file beside it and a
// rename; false (errno set, nothing left behind) when it cannot.
bool CacheReplaceFile(const std::string &path, const std::string &contents);

// The whole contents of a file; false when it cannot be read.
bool CacheReadFile(const std::string &path, std::string *contents);
