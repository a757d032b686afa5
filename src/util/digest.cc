/*
 * Computes the 128-bit MurmurHash3 x64 digest in pieces: Add folds each full 16-byte block into h1
 * and h2 and keeps up to 15 leftover bytes in pending, and Finish mixes that tail and the total
 * length into the output without changing the state. DigestParts feeds each part's length as eight
 * bytes before the part and returns the first eight bytes of the digest.
 */
#include "util/digest.h"

#include <cstdint>
#include <cstring>

namespace {

uint64_t Rotate(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t Mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

}  // namespace

void Digester::Add(const void *data, size_t size) {
  // MurmurHash3, x64 128-bit variant, over 16-byte blocks.
  const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  length += size;
  // Works on copies of h1 and h2, and every return path stores them back, including the early one
  // taken while the block is still partial.
  uint64_t a = h1, b = h2;
  auto block = [&](const unsigned char *at) {
    uint64_t k1, k2;
    memcpy(&k1, at, 8);
    memcpy(&k2, at + 8, 8);
    k1 *= c1, k1 = Rotate(k1, 31), k1 *= c2, a ^= k1;
    a = Rotate(a, 27), a += b, a = a * 5 + 0x52dce729;
    k2 *= c2, k2 = Rotate(k2, 33), k2 *= c1, b ^= k2;
    b = Rotate(b, 31), b += a, b = b * 5 + 0x38495ab5;
  };
  // Completes a partly filled block first: with 10 bytes pending and 3 new ones, take is 3,
  // pending_length becomes 13 and nothing is mixed yet.
  if (pending_length > 0) {
    size_t take = 16 - pending_length < size ? 16 - pending_length : size;
    memcpy(pending + pending_length, bytes, take);
    pending_length += take, bytes += take, size -= take;
    if (pending_length < 16) {
      h1 = a, h2 = b;
      return;
    }
    block(pending);
    pending_length = 0;
  }
  for (; size >= 16; bytes += 16, size -= 16) block(bytes);
  memcpy(pending, bytes, size);
  pending_length = size;
  h1 = a, h2 = b;
}

void Digester::Finish(unsigned char out[16]) {
  const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
  uint64_t a = h1, b = h2, k1 = 0, k2 = 0;
  size_t rest = pending_length;
  // The tail is read as little-endian numbers whatever the host order: with rest 10, k2 is
  // pending[9] << 8 | pending[8] and k1 holds pending[0] to pending[7].
  for (size_t i = rest; i > 8; i--) k2 |= static_cast<uint64_t>(pending[i - 1]) << (8 * (i - 9));
  if (rest > 8) k2 *= c2, k2 = Rotate(k2, 33), k2 *= c1, b ^= k2;
  for (size_t i = rest < 8 ? rest : 8; i > 0; i--) k1 |= static_cast<uint64_t>(pending[i - 1]) << (8 * (i - 1));
  if (rest > 0) k1 *= c1, k1 = Rotate(k1, 31), k1 *= c2, a ^= k1;
  // length counts every byte passed to Add over all calls, not only the tail.
  a ^= length, b ^= length;
  a += b, b += a;
  a = Mix(a), b = Mix(b);
  a += b, b += a;
  memcpy(out, &a, 8);
  memcpy(out + 8, &b, 8);
}

void DigestBytes(const void *data, size_t length, unsigned char out[16]) {
  Digester digester;
  digester.Add(data, length);
  digester.Finish(out);
}

uint64_t DigestParts(const char *const *parts, const size_t *lengths, size_t count) {
  Digester digester;
  for (size_t i = 0; i < count; i++) {
    const uint64_t length = lengths[i];
    digester.Add(&length, sizeof length);
    digester.Add(parts[i], lengths[i]);
  }
  unsigned char out[16];
  digester.Finish(out);
  uint64_t value;
  memcpy(&value, out, sizeof value);
  return value;
}
