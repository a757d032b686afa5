#pragma once
// The one digest of the toolkit: MurmurHash3, x64 128-bit variant. It tells
// texts apart (file contents, scans, input logs, the rows of the scan
// record); it is not for secrets.

#include <cstddef>
#include <cstdint>

// A 128-bit digest of `length` bytes at `data`, as 16 bytes at `out`. Not for
// secrets: it tells texts apart.
void DigestBytes(const void *data, size_t length, unsigned char out[16]);

// The same digest of a text given in parts: Add the parts in order, then
// Finish. h1 and h2 start as the seed: 0 for every digest the toolkit keeps.
struct Digester {
  unsigned long long h1 = 0, h2 = 0, length = 0;
  unsigned char pending[16];
  size_t pending_length = 0;
  void Add(const void *data, size_t size);
  void Finish(unsigned char out[16]);
};

// The first eight bytes of the digest of the parts, each given with its
// length first (so that ("ab", "c") and ("a", "bc") differ), as a number:
// a checksum of a row.
uint64_t DigestParts(const char *const *parts, const size_t *lengths, size_t count);
