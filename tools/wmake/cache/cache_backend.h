#pragma once
// The stores of the compile cache (compile_cache.h) behind one interface:
// a local directory (cache_store.h) or a shared Redis server
// (cache_redis.h). Both hold the same values: blobs named by the SHA-256
// of their bytes and the manifests of each key with a sum of their own,
// each checked when read, so a damaged or foreign value is a miss.
//
// A call answers with a fault (false or kCacheFault, with a reason) when
// the store cannot be used: it cannot be reached, refuses, answers an
// error or not in time, or cannot be written. The compile cache then
// compiles without the store for the rest of the run; a Redis store that
// failed once answers every later call with a fault at once.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache_store.h"

enum CacheAnswer { kCacheMissing, kCacheFound, kCacheFault };

struct CacheBackend {
  virtual ~CacheBackend() = default;

  // The manifests under `key`, newest first; missing when none or damaged.
  virtual CacheAnswer GetManifests(const std::string &key, std::vector<CacheManifest> *manifests,
                                   std::string *reason) = 0;
  // The blob of `digest`; missing when absent or its bytes do not match.
  virtual CacheAnswer GetBlob(const std::string &digest, std::string *contents, std::string *reason) = 0;
  // Stores `contents` as the blob of `digest`.
  virtual bool PutBlob(const std::string &digest, const std::string &contents, std::string *reason) = 0;
  // Puts `manifest` first under `key`, keeping at most `limit`.
  virtual bool AddManifest(const std::string &key, const CacheManifest &manifest, size_t limit,
                           std::string *reason) = 0;
  // Notes that the blob of `digest` was used (for a store that trims the
  // least recently used itself, nothing).
  virtual void TouchBlob(const std::string &digest) = 0;
  // Adds a run's hits and misses to the store's counts.
  virtual bool AddCounts(int64_t hits, int64_t misses, std::string *reason) = 0;
  virtual bool GetStats(CacheStats *stats, std::string *reason) = 0;
  // Removes every value the cache put there, counts included.
  virtual bool Clear(CacheCleared *cleared, std::string *reason) = 0;
};
