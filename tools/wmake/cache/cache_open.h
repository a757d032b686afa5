#pragma once
// Opening the store of the compile cache that VRPRJTK_CACHE selects: the
// local directory (cache_store.h, behind the interface of cache_backend.h,
// trimmed to VRPRJTK_CACHE_SIZE) or a Redis server (cache_redis.h).

#include <memory>
#include <string>

#include "cache/cache_backend.h"

enum CacheSelection {
  kCacheNotSelected,  // no store is named
  kCacheOpened,
  kCacheUnusable,  // named but cannot be used: *reason says why
};

// Opens the store that `setting` (VRPRJTK_CACHE) names: "local" (the
// directory $XDG_CACHE_HOME/vrprjtk, else ~/.cache/vrprjtk), a directory
// (relative to `project`), or redis://[[user]:password@]host[:port][/db].
// *name is the store as messages may name it, without any password. A
// `read_only` local store is not created, trimmed or touched.
CacheSelection CacheOpenBackend(const char *setting, const std::string &project, bool read_only,
                                std::unique_ptr<CacheBackend> *backend, std::string *name, std::string *reason);
