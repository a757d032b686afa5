#pragma once
// SHA-256, the content digest of the compile cache (compile_cache.h): a
// store entry is named by the digest of what it holds, and every value read
// back is checked against it.

#include <cstddef>
#include <cstdint>
#include <string>

struct Sha256 {
  uint32_t state[8];
  uint64_t length = 0;  // bytes taken so far
  uint8_t block[64];
  size_t used = 0;      // bytes of `block` filled
};

void Sha256Init(Sha256 *sha);
void Sha256Update(Sha256 *sha, const void *data, size_t size);
// The 32-byte digest as 64 lower-case hex digits; `sha` is used up.
std::string Sha256HexFinal(Sha256 *sha);

// The digest of `size` bytes, in hex.
std::string Sha256Hex(const void *data, size_t size);
