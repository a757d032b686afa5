#include "cache/cache_open.h"

#include <cstdlib>
#include <cstring>

#include "cache/cache_backend.h"
#include "cache/cache_redis.h"
#include "wmake_os.h"

namespace {

constexpr uint64_t kDefaultSizeLimit = uint64_t{5} << 30;  // VRPRJTK_CACHE_SIZE
constexpr int64_t kTrimInterval = 3600;                     // seconds between looks at the size

// The local store: a directory (cache_store.h). Its reads are never
// faults: what cannot be read is a miss.
class LocalBackend : public CacheBackend {
 public:
  explicit LocalBackend(const std::string &directory) { store_.directory = directory; }

  CacheAnswer GetManifests(const std::string &key, std::vector<CacheManifest> *manifests,
                           std::string *) override {
    CacheStoreGetManifests(&store_, key, manifests);
    // The answer comes only from what the store left in the vector: an empty list is reported as a
    // miss.
    return manifests->empty() ? kCacheMissing : kCacheFound;
  }
  CacheAnswer GetBlob(const std::string &digest, std::string *contents, std::string *) override {
    return CacheStoreGetBlob(&store_, digest, contents) ? kCacheFound : kCacheMissing;
  }
  bool PutBlob(const std::string &digest, const std::string &contents, std::string *reason) override {
    return CacheStorePutBlob(&store_, digest, contents, reason);
  }
  bool AddManifest(const std::string &key, const CacheManifest &manifest, size_t limit,
                   std::string *reason) override {
    return CacheStoreAddManifest(&store_, key, manifest, limit, reason);
  }
  void TouchBlob(const std::string &digest) override { CacheStoreTouchBlob(&store_, digest); }
  bool AddCounts(int64_t hits, int64_t misses, std::string *reason) override {
    return CacheStoreAddCounts(&store_, hits, misses, reason);
  }
  bool GetStats(CacheStats *stats, std::string *reason) override {
    return CacheStoreGetStats(&store_, stats, reason);
  }
  bool Clear(CacheCleared *cleared, std::string *reason) override {
    return CacheStoreClear(&store_, cleared, reason);
  }

  // Public so that CacheOpenBackend can open and trim the store before handing the backend over.
  CacheStore store_;
};

// VRPRJTK_CACHE_SIZE: bytes, with an optional K, M or G.
uint64_t SizeLimit() {
  const char *size = WmOsEnvironment("VRPRJTK_CACHE_SIZE");
  if (!size) return kDefaultSizeLimit;
  char *end = nullptr;
  unsigned long long value = strtoull(size, &end, 10);
  // The suffix must be the last character, and the number must still fit below 2^63 after the
  // shift. "512M" gives 512 << 20 = 536870912 and "10" gives 10. "", "x" and "12KB" all fall back
  // to the default of 5 << 30 bytes.
  int shift = *end == 'K' ? 10 : *end == 'M' ? 20 : *end == 'G' ? 30 : 0;
  if (end != size && (shift == 0 ? *end == '\0' : end[1] == '\0') && value < (1ull << (63 - shift)))
    return static_cast<uint64_t>(value) << shift;
  return kDefaultSizeLimit;
}

// A URL of a kind not supported, named without what may be a password.
std::string UrlName(const std::string &url) {
  size_t scheme = url.find("://");
  size_t end = url.find('/', scheme + 3);
  size_t at = url.rfind('@', end);
  if (at == std::string::npos || at < scheme) return url;
  return url.substr(0, scheme + 3) + url.substr(at + 1);
}

}  // namespace

CacheSelection CacheOpenBackend(const char *setting, const std::string &project, bool read_only,
                                std::unique_ptr<CacheBackend> *backend, std::string *name, std::string *reason) {
  // A null or empty setting means no cache at all, which is not an error.
  if (!setting || !*setting) return kCacheNotSelected;
  const std::string text = setting;
  if (text.compare(0, 8, "redis://") == 0) {
    CacheRedisAddress address;
    if (!CacheParseRedisUrl(text, &address)) {
      *name = UrlName(text);
      *reason = "not an address of the form redis://[:password@]host[:port][/db]";
      return kCacheUnusable;
    }
    *name = CacheRedisName(address);
    // The name comes from the parsed address, so it carries no password even when the open fails.
    return CacheOpenRedis(address, backend, reason) ? kCacheOpened : kCacheUnusable;
  }
  if (text.find("://") != std::string::npos) {
    *name = UrlName(text);
    *reason = "only a directory and redis:// are supported";
    return kCacheUnusable;
  }
  std::string directory = text;
  // XDG_CACHE_HOME counts only when it is absolute. With neither it nor HOME usable there is no
  // place for "local", so the cache is off rather than unusable.
  if (text == "local") {
    const char *xdg = WmOsEnvironment("XDG_CACHE_HOME");
    const char *home = WmOsEnvironment("HOME");
    if (xdg && xdg[0] == '/') {
      directory = std::string(xdg) + "/vrprjtk";
    } else if (home && *home) {
      directory = std::string(home) + "/.cache/vrprjtk";
    } else {
      return kCacheNotSelected;
    }
  }
  // The setting is not empty here, so directory[0] exists; a relative "build/cache" under project
  // "/p" becomes "/p/build/cache".
  if (directory[0] != '/') directory = project + "/" + directory;
  *name = directory;
  auto local = std::make_unique<LocalBackend>(directory);
  // A read-only store skips both the open and the trim and is handed back as it stands.
  if (!read_only) {
    if (!CacheStoreOpen(&local->store_, reason)) return kCacheUnusable;
    // The size limit, looked at once an hour by one of the builds that use
    // the store.
    CacheStoreTrim(&local->store_, SizeLimit(), kTrimInterval);
  }
  *backend = std::move(local);
  return kCacheOpened;
}
