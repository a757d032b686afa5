// The pieces of the compile cache below wmake: the SHA-256 that names and
// checks every value, and the local store, which turns a damaged blob or
// manifest into a miss and keeps to its size by removing the least
// recently used blobs.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cache_store.h"
#include "sha256.h"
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

}  // namespace
