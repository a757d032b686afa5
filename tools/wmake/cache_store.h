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

#include <cstddef>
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

// Writes `contents` to `path` through a temporary file beside it and a
// rename; false (errno set, nothing left behind) when it cannot.
bool CacheReplaceFile(const std::string &path, const std::string &contents);

// The whole contents of a file; false when it cannot be read.
bool CacheReadFile(const std::string &path, std::string *contents);
