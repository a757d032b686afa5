/*
 * Serves heap blocks from malloc with a 64-bit word holding the caller's size in front of the
 * returned pointer, so HeapReAlloc knows how much to copy and HeapFree can step back to the
 * pointer malloc gave.
 */
#include "util/heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const size_t kHeader = sizeof(uint64_t);

uint64_t *HeaderOf(void *block) {
  return reinterpret_cast<uint64_t *>(static_cast<char *>(block) - kHeader);
}

}  // namespace

void InitializeHeapMemory() {}

void *HeapAlloc(int /*heap*/, int flags, size_t size) {
  // Rejects sizes for which adding the header word would wrap.
  if (size == 0 || size > SIZE_MAX - kHeader) return nullptr;
  void *raw = flags == HEAP_ZERO_MEMORY ? calloc(1, size + kHeader) : malloc(size + kHeader);
  if (!raw) return nullptr;
  *static_cast<uint64_t *>(raw) = size;
  return static_cast<char *>(raw) + kHeader;
}

void *HeapReAlloc(int heap, int flags, void *block, size_t size) {
  void *moved = HeapAlloc(heap, flags, size);
  if (!moved) return nullptr;
  if (block) {
    size_t old = static_cast<size_t>(*HeaderOf(block));
    memcpy(moved, block, old < size ? old : size);
    HeapFree(heap, 0, block);
  }
  return moved;
}

void HeapFree(int /*heap*/, int /*flags*/, void *block) {
  if (block) free(HeaderOf(block));
}
