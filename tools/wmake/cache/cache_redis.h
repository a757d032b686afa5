#pragma once
// The Redis store of the compile cache (cache_backend.h), shared by the
// machines of a team. Keys:
//   vrprjtk:v1:b:<digest>         a blob, checked against its digest when read
//   vrprjtk:v1:m:<key>            the manifests of a key, in the text of the
//                                 local store (cache_store.h) with its sum line
//   vrprjtk:v1:stats:hits|misses  counts, added to once at the end of a run
// Connecting and every command have a time limit of kCacheRedisTimeoutMs;
// the first failure closes the connection and every later call is a fault
// without touching the network. The server keeps to its own size
// (maxmemory with maxmemory-policy allkeys-lru); a manifest whose blobs it
// dropped is a miss.

#include <memory>
#include <string>

struct CacheBackend;

constexpr int kCacheRedisTimeoutMs = 2000;

struct CacheRedisAddress {
  std::string host;  // a name or an address (IPv6 without the brackets)
  int port = 6379;
  int db = 0;
  std::string user;      // AUTH with both when set
  std::string password;  // AUTH when set; never in a message
};

// Parses redis://[[user]:password@]host[:port][/db] (user and password
// %-decoded); false when it is not such a URL.
bool CacheParseRedisUrl(const std::string &url, CacheRedisAddress *address);

// The store as messages name it: redis://host:port/db, no password.
std::string CacheRedisName(const CacheRedisAddress &address);

// Connects, authenticates and selects the database; false with *reason
// (which never holds the password) when that fails or takes too long.
bool CacheOpenRedis(const CacheRedisAddress &address, std::unique_ptr<CacheBackend> *backend,
                    std::string *reason);
