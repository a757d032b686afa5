// The pieces of the compile cache below wmake: the SHA-256 that names and
// checks every value, the local store, which turns a damaged blob or
// manifest into a miss and keeps to its size by removing the least
// recently used blobs, and the Redis store on a real redis-server, whose
// damaged or foreign values are misses and whose failures are faults.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/cache_backend.h"
#include "cache/cache_redis.h"
#include "cache/cache_store.h"
#include "cache/sha256.h"
#include "support/redis_server.h"
#include "support/test_support.h"

namespace {

TEST(Sha256Test, KnownDigests) {
  struct Case {
    std::string input;
    const char *digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.digest, Sha256Hex(c.input.data(), c.input.size())) << c.input.size();
  // Fed in uneven pieces, the same digest.
  const std::string text(1000, 'x');
  Sha256 sha;
  Sha256Init(&sha);
  for (size_t at = 0, step = 1; at < text.size(); at += step, step = step % 97 + 13)
    Sha256Update(&sha, text.data() + at, std::min(step, text.size() - at));
  EXPECT_EQ(Sha256Hex(text.data(), text.size()), Sha256HexFinal(&sha));
}

class CacheStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.directory = tmp_.Path("store");
    std::string reason;
    ASSERT_TRUE(CacheStoreOpen(&store_, &reason)) << reason;
  }
  vrtest::TempDir tmp_;
  CacheStore store_;
};

TEST_F(CacheStoreTest, BlobsComeBackOnlyWithTheirDigest) {
  const std::string bytes("object\0bytes", 12);
  const std::string digest = Sha256Hex(bytes.data(), bytes.size());
  std::string reason, back;
  ASSERT_TRUE(CacheStorePutBlob(&store_, digest, bytes, &reason)) << reason;
  ASSERT_TRUE(CacheStoreGetBlob(&store_, digest, &back));
  EXPECT_EQ(bytes, back);
  const std::string path = store_.directory + "/v1/b/" + digest.substr(0, 2) + "/" + digest;
  ASSERT_TRUE(vrtest::WriteFile(path, "objecT"));
  EXPECT_FALSE(CacheStoreGetBlob(&store_, digest, &back));
  EXPECT_FALSE(CacheStoreGetBlob(&store_, "../../etc", &back));
}

TEST_F(CacheStoreTest, ManifestsNewestFirstUpToTheLimitAndNoneWhenDamaged) {
  const std::string key(64, 'a');
  const std::string d1(64, '1'), d2(64, '2');
  std::string reason;
  for (int i = 0; i < 4; i++) {
    CacheManifest manifest;
    manifest.reads = {{"src/x.f90", d1}, {"/usr/include/y.h", d2}};
    manifest.outputs = {{"build/x.o", d2}, {"modules/m" + std::to_string(i) + ".mod", d1}};
    if (i == 3) manifest.warnings = d1;
    ASSERT_TRUE(CacheStoreAddManifest(&store_, key, manifest, 3, &reason)) << reason;
  }
  std::vector<CacheManifest> manifests;
  CacheStoreGetManifests(&store_, key, &manifests);
  ASSERT_EQ(3u, manifests.size());
  EXPECT_EQ("modules/m3.mod", manifests[0].outputs[1].path);
  EXPECT_EQ(d1, manifests[0].warnings);
  EXPECT_EQ("modules/m1.mod", manifests[2].outputs[1].path);
  EXPECT_EQ("/usr/include/y.h", manifests[1].reads[1].path);
  EXPECT_EQ("", manifests[1].warnings);

  const std::string path = store_.directory + "/v1/m/aa/" + key;
  const std::string good = vrtest::ReadFile(path);
  const std::string damaged[] = {good.substr(0, good.size() - 1), good.substr(0, good.size() / 2),
                                 good.substr(0, 40) + "X" + good.substr(41), ""};
  for (const std::string &text : damaged) {
    ASSERT_TRUE(vrtest::WriteFile(path, text));
    CacheStoreGetManifests(&store_, key, &manifests);
    EXPECT_TRUE(manifests.empty()) << text;
  }
}

TEST_F(CacheStoreTest, TrimmingRemovesTheLeastRecentlyUsedBlobsFirst) {
  std::vector<std::string> digests;
  std::string reason;
  for (int i = 0; i < 5; i++) {
    const std::string bytes(100, static_cast<char>('a' + i));
    digests.push_back(Sha256Hex(bytes.data(), bytes.size()));
    ASSERT_TRUE(CacheStorePutBlob(&store_, digests.back(), bytes, &reason)) << reason;
    // Written one after another a second apart, the first used last.
    const std::string path = store_.directory + "/v1/b/" + digests.back().substr(0, 2) + "/" + digests.back();
    struct timespec times[2] = {{1000 + i, 0}, {1000 + i, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  }
  CacheStoreTouchBlob(&store_, digests[0]);
  EXPECT_EQ(500, CacheStoreTrim(&store_, 1000, 0));  // under the limit: nothing goes
  EXPECT_EQ(-1, CacheStoreTrim(&store_, 250, 3600));  // looked at just now
  EXPECT_EQ(200, CacheStoreTrim(&store_, 250, 0));
  std::string back;
  const bool kept[] = {true, false, false, false, true};
  for (int i = 0; i < 5; i++) EXPECT_EQ(kept[i], CacheStoreGetBlob(&store_, digests[i], &back)) << i;
}

TEST_F(CacheStoreTest, CountsAddUpAndClearingRemovesTheWholeTree) {
  std::string reason;
  ASSERT_TRUE(CacheStoreAddCounts(&store_, 3, 4, &reason)) << reason;
  ASSERT_TRUE(CacheStoreAddCounts(&store_, 2, 0, &reason)) << reason;
  const std::string bytes(300, 'o');
  const std::string digest = Sha256Hex(bytes.data(), bytes.size());
  ASSERT_TRUE(CacheStorePutBlob(&store_, digest, bytes, &reason)) << reason;
  CacheManifest manifest;
  manifest.outputs = {{"build/x.o", digest}};
  for (char key : {'a', 'b'}) ASSERT_TRUE(CacheStoreAddManifest(&store_, std::string(64, key), manifest, 8, &reason));
  CacheStats stats;
  ASSERT_TRUE(CacheStoreGetStats(&store_, &stats, &reason)) << reason;
  EXPECT_EQ(5, stats.hits);
  EXPECT_EQ(4, stats.misses);
  EXPECT_EQ(2, stats.entries);
  EXPECT_EQ(300, stats.size);
  CacheCleared cleared;
  ASSERT_TRUE(CacheStoreClear(&store_, &cleared, &reason)) << reason;
  EXPECT_EQ(2, cleared.entries);
  EXPECT_EQ(1, cleared.blobs);
  EXPECT_EQ(300, cleared.size);
  EXPECT_FALSE(vrtest::PathExists(store_.directory + "/v1"));
  ASSERT_TRUE(CacheStoreGetStats(&store_, &stats, &reason)) << reason;  // as a store never made
  EXPECT_EQ(0, stats.hits + stats.misses + stats.entries + stats.size);
}

TEST(CacheRedisUrlTest, AddressesAndTheirNamesWithoutPassword) {
  struct Case {
    const char *url;
    bool valid;
    const char *name, *user, *password;
  };
  const Case cases[] = {
      {"redis://cachehost", true, "redis://cachehost:6379/0", "", ""},
      {"redis://10.0.0.5:7000/3", true, "redis://10.0.0.5:7000/3", "", ""},
      {"redis://:s3cret@host:1/", true, "redis://host:1/0", "", "s3cret"},
      {"redis://ci:p%40ss%2Fw@host/2", true, "redis://host:6379/2", "ci", "p@ss/w"},
      {"redis://:a@b@host", true, "redis://host:6379/0", "", "a@b"},
      {"redis://[::1]:6380", true, "redis://[::1]:6380/0", "", ""},
      {"redis://", false, nullptr, nullptr, nullptr},
      {"redis://host:", false, nullptr, nullptr, nullptr},
      {"redis://host:0", false, nullptr, nullptr, nullptr},
      {"redis://host:65536", false, nullptr, nullptr, nullptr},
      {"redis://host/x", false, nullptr, nullptr, nullptr},
      {"redis://secret@host", false, nullptr, nullptr, nullptr},
      {"redis://:bad%4@host", false, nullptr, nullptr, nullptr},
      {"http://host", false, nullptr, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    CacheRedisAddress address;
    ASSERT_EQ(c.valid, CacheParseRedisUrl(c.url, &address));
    if (!c.valid) continue;
    EXPECT_EQ(c.name, CacheRedisName(address));
    EXPECT_EQ(c.user, address.user);
    EXPECT_EQ(c.password, address.password);
  }
}

class CacheRedisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(tmp_.path(), "", &error)) << error;
    ASSERT_TRUE(CacheParseRedisUrl(server_.Url(), &address_));
    ASSERT_TRUE(CacheOpenRedis(address_, &store_, &error)) << error;
  }
  std::string Key(const char *prefix, const std::string &name) { return std::string("vrprjtk:v1:") + prefix + name; }

  vrtest::TempDir tmp_;
  vrtest::RedisServer server_;
  CacheRedisAddress address_;
  std::unique_ptr<CacheBackend> store_;
};

TEST_F(CacheRedisTest, ValuesComeBackOnlyWhenTheyHoldTheirDigest) {
  const std::string bytes("module\0file\n", 12);
  const std::string digest = Sha256Hex(bytes.data(), bytes.size());
  const std::string key(64, 'c');
  std::string reason, back;
  ASSERT_TRUE(store_->PutBlob(digest, bytes, &reason)) << reason;
  ASSERT_EQ(kCacheFound, store_->GetBlob(digest, &back, &reason)) << reason;
  EXPECT_EQ(bytes, back);
  CacheManifest manifest;
  manifest.reads = {{"src/x.f90", digest}};
  manifest.outputs = {{"build/x.o", digest}};
  for (int i = 0; i < 3; i++) {
    manifest.warnings = i == 2 ? digest : "";
    ASSERT_TRUE(store_->AddManifest(key, manifest, 2, &reason)) << reason;
  }
  std::vector<CacheManifest> manifests;
  ASSERT_EQ(kCacheFound, store_->GetManifests(key, &manifests, &reason));
  ASSERT_EQ(2u, manifests.size());
  EXPECT_EQ(digest, manifests[0].warnings);
  EXPECT_EQ("src/x.f90", manifests[1].reads[0].path);

  // Other bytes under a blob's name, a manifest's text altered, a value of
  // another type: misses, and the connection still serves.
  const std::string manifest_text = server_.Cli({"GET", Key("m:", key)}).out;
  std::string altered = manifest_text.substr(0, manifest_text.size() - 1);
  altered[altered.find("src/x")] = 'S';
  ASSERT_EQ(0, server_.Cli({"SET", Key("b:", digest), "other bytes"}).exit_code);
  ASSERT_EQ(0, server_.Cli({"SET", Key("m:", key), altered}).exit_code);
  EXPECT_EQ(kCacheMissing, store_->GetBlob(digest, &back, &reason));
  EXPECT_EQ(kCacheMissing, store_->GetManifests(key, &manifests, &reason));
  ASSERT_EQ(0, server_.Cli({"DEL", Key("m:", key)}).exit_code);
  ASSERT_EQ(0, server_.Cli({"LPUSH", Key("m:", key), "x"}).exit_code);
  EXPECT_EQ(kCacheMissing, store_->GetManifests(key, &manifests, &reason));
  EXPECT_EQ(kCacheMissing, store_->GetBlob(std::string(64, 'd'), &back, &reason));
  // A fresh result replaces the damaged one.
  ASSERT_TRUE(store_->PutBlob(digest, bytes, &reason)) << reason;
  EXPECT_EQ(kCacheFound, store_->GetBlob(digest, &back, &reason));
}

TEST_F(CacheRedisTest, StatsAndClearingCountAndRemoveTheCachesKeysOnly) {
  std::string reason;
  for (int i = 0; i < 3; i++) {
    const std::string bytes(100 * (i + 1), static_cast<char>('a' + i));
    ASSERT_TRUE(store_->PutBlob(Sha256Hex(bytes.data(), bytes.size()), bytes, &reason)) << reason;
  }
  CacheManifest manifest;
  manifest.outputs = {{"build/x.o", std::string(64, 'e')}};
  ASSERT_TRUE(store_->AddManifest(std::string(64, 'f'), manifest, 8, &reason)) << reason;
  ASSERT_TRUE(store_->AddCounts(4, 1, &reason)) << reason;
  ASSERT_TRUE(store_->AddCounts(1, 2, &reason)) << reason;
  ASSERT_EQ(0, server_.Cli({"SET", "someone:else", "stays"}).exit_code);
  CacheStats stats;
  ASSERT_TRUE(store_->GetStats(&stats, &reason)) << reason;
  EXPECT_EQ(5, stats.hits);
  EXPECT_EQ(3, stats.misses);
  EXPECT_EQ(1, stats.entries);
  EXPECT_EQ(600, stats.size);
  CacheCleared cleared;
  ASSERT_TRUE(store_->Clear(&cleared, &reason)) << reason;
  EXPECT_EQ(1, cleared.entries);
  EXPECT_EQ(3, cleared.blobs);
  EXPECT_EQ(600, cleared.size);
  EXPECT_EQ("1\n", server_.Cli({"DBSIZE"}).out);
  EXPECT_EQ("stays\n", server_.Cli({"GET", "someone:else"}).out);
}

TEST_F(CacheRedisTest, AServerThatDiedIsAFaultAndThenAFaultWithoutTrying) {
  server_.Kill();
  std::string reason, back;
  // Written to a closed connection: a fault, not the end of the process.
  EXPECT_FALSE(store_->PutBlob(std::string(64, '0'), std::string(1 << 20, 'x'), &reason));
  EXPECT_NE("", reason);
  EXPECT_EQ(kCacheFault, store_->GetBlob(std::string(64, '0'), &back, &reason));
  EXPECT_EQ("the store failed earlier in this run", reason);
}

TEST(CacheRedisOpenTest, AServerThatRefusesOrDoesNotAnswerIsAFaultWithinTheTimeLimit) {
  vrtest::TempDir tmp;
  vrtest::RedisServer guarded;
  std::string error;
  ASSERT_TRUE(guarded.Start(tmp.path(), "pw-7c1d", &error)) << error;
  vrtest::SilentListener silent;
  ASSERT_NE(0, silent.port());
  struct Case {
    std::string url;
    const char *reason;  // the start of the reason
  };
  const Case cases[] = {
      {guarded.Url(false), "the server answered: NOAUTH"},
      {"redis://:wrong@127.0.0.1:" + std::to_string(guarded.port()), "the server answered: WRONGPASS"},
      {"redis://127.0.0.1:" + std::to_string(vrtest::FreeLoopbackPort()), "Connection refused"},
      {"redis://127.0.0.1:" + std::to_string(silent.port()), "no answer within 2 s"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    CacheRedisAddress address;
    ASSERT_TRUE(CacheParseRedisUrl(c.url, &address));
    std::unique_ptr<CacheBackend> store;
    std::string reason;
    EXPECT_FALSE(CacheOpenRedis(address, &store, &reason));
    EXPECT_EQ(0u, reason.find(c.reason)) << reason;
    EXPECT_EQ(std::string::npos, reason.find("wrong")) << reason;
  }
  CacheRedisAddress address;
  ASSERT_TRUE(CacheParseRedisUrl(guarded.Url(), &address));
  std::unique_ptr<CacheBackend> store;
  EXPECT_TRUE(CacheOpenRedis(address, &store, &error)) << error;
}

}  // namespace
