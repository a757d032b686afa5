/*
 * Computes SHA-256 step by step. Sha256Init loads the starting state. Sha256Update collects bytes
 * into 64-byte blocks and passes each full block to Compress. Sha256HexFinal appends the padding
 * and the bit length, then writes the eight state words as hex. Call Init first, then Update any
 * number of times, then Final once, since Final pads and so changes the state. Sha256Hex runs all
 * three over a single buffer.
 */
#include "cache/sha256.h"

#include <algorithm>
#include <cstring>

namespace {

const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Every caller passes n between 2 and 25, so the shift by 32 - n never reaches 32.
inline uint32_t Rotate(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Expands the block's 16 big-endian words into 64 schedule words and runs 64 rounds on a working
// copy of the state. It then adds the copy back into the state, so each block builds on the ones
// before it.
void Compress(uint32_t state[8], const uint8_t block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 | uint32_t{block[4 * i + 2]} << 8 |
           uint32_t{block[4 * i + 3]};
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = h + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    uint32_t t2 = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void Sha256Init(Sha256 *sha) {
  static const uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(sha->state, kStart, sizeof kStart);
  sha->length = 0;
  sha->used = 0;
}

void Sha256Update(Sha256 *sha, const void *data, size_t size) {
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  sha->length += size;
  // A partly filled block is completed first. If this input does not fill it, the bytes stay
  // buffered. Example: with used 60 and size 10, it takes 4 bytes, compresses the block, and
  // leaves 6 bytes for the loop below.
  if (sha->used > 0) {
    size_t take = std::min(size, sizeof sha->block - sha->used);
    memcpy(sha->block + sha->used, bytes, take);
    sha->used += take;
    bytes += take;
    size -= take;
    if (sha->used < sizeof sha->block) return;
    Compress(sha->state, sha->block);
    sha->used = 0;
  }
  // Full blocks are compressed straight from the input, and fewer than 64 bytes are left to
  // buffer.
  for (; size >= 64; bytes += 64, size -= 64) Compress(sha->state, bytes);
  memcpy(sha->block, bytes, size);
  sha->used = size;
}

std::string Sha256HexFinal(Sha256 *sha) {
  // The length is read before the padding goes through Sha256Update, which would add to it.
  uint64_t bits = sha->length * 8;
  uint8_t pad[72] = {0x80};
  // After 0x80 and zeros the data ends at 56 mod 64, and the 8-byte big-endian bit count follows.
  // Example: with used 10, pad_size is 46 and 54 bytes fill the block. With used 60, pad_size is
  // 60 and two blocks result. The largest case, used 56, needs 64 + 8 = 72 bytes, which is the
  // size of pad.
  size_t pad_size = (sha->used < 56 ? 56 : 120) - sha->used;
  for (int i = 0; i < 8; i++) pad[pad_size + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Sha256Update(sha, pad, pad_size + 8);
  static const char kHex[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (int i = 0; i < 32; i++) {
    // Each state word is written most significant byte first.
    uint8_t byte = static_cast<uint8_t>(sha->state[i / 4] >> (24 - 8 * (i % 4)));
    hex[2 * i] = kHex[byte >> 4];
    hex[2 * i + 1] = kHex[byte & 15];
  }
  return hex;
}

std::string Sha256Hex(const void *data, size_t size) {
  Sha256 sha;
  Sha256Init(&sha);
  Sha256Update(&sha, data, size);
  return Sha256HexFinal(&sha);
}
