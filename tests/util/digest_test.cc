#include "util/digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// SMHasher's verification of a hash function: the keys 0, 01, 012, ... of
// lengths 0 to 255, each hashed with the seed 256 - length, and the digests
// hashed in turn with the seed 0. The first four bytes of the result, as a
// little-endian number, are published for MurmurHash3_x64_128: 0x6384BA69.
TEST(DigestTest, MatchesThePublishedVerificationValue) {
  unsigned char key[256], hashes[16 * 256], final_digest[16];
  for (int i = 0; i < 256; i++) {
    key[i] = static_cast<unsigned char>(i);
    Digester digester;
    digester.h1 = digester.h2 = static_cast<uint32_t>(256 - i);
    digester.Add(key, static_cast<size_t>(i));
    digester.Finish(hashes + 16 * i);
  }
  DigestBytes(hashes, sizeof hashes, final_digest);
  const uint32_t verification = static_cast<uint32_t>(final_digest[0]) |
                                static_cast<uint32_t>(final_digest[1]) << 8 |
                                static_cast<uint32_t>(final_digest[2]) << 16 |
                                static_cast<uint32_t>(final_digest[3]) << 24;
  EXPECT_EQ(0x6384BA69u, verification);
}

TEST(DigestTest, TheDigestOfPartsIsTheDigestOfTheWhole) {
  std::string text;
  for (int i = 0; i < 1000; i++) text += static_cast<char>('a' + i * 7 % 26);
  unsigned char whole[16], parts[16], other[16];
  DigestBytes(text.data(), text.size(), whole);
  for (size_t split : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{999}}) {
    Digester digester;
    digester.Add(text.data(), split);
    digester.Add(text.data() + split, text.size() - split);
    digester.Finish(parts);
    EXPECT_EQ(0, memcmp(whole, parts, sizeof whole)) << split;
  }
  text[500] ^= 1;
  DigestBytes(text.data(), text.size(), other);
  EXPECT_NE(0, memcmp(whole, other, sizeof whole));
}

TEST(DigestTest, PartsWithTheirLengthsAreToldApart) {
  const char *split_one[] = {"ab", "c"};
  const char *split_two[] = {"a", "bc"};
  const size_t lengths_one[] = {2, 1}, lengths_two[] = {1, 2};
  EXPECT_NE(DigestParts(split_one, lengths_one, 2), DigestParts(split_two, lengths_two, 2));
  EXPECT_EQ(DigestParts(split_one, lengths_one, 2), DigestParts(split_one, lengths_one, 2));
}

}  // namespace
