#pragma once
// The size-recording heap.
//
// A heap block of N bytes is served by malloc as N + 8 bytes: one 64-bit
// header word holding N, then the caller's bytes. Heap blocks are released
// only with HeapFree (or replaced by HeapReAlloc); C-allocator blocks only
// with free. Functions whose names begin with H return heap blocks.

#include <cstddef>

// Flag for HeapAlloc/HeapReAlloc: fill the new block with zero bytes.
enum { HEAP_ZERO_MEMORY = 1 };

// Called once at start-up before any allocation; keeps no state.
void InitializeHeapMemory();

// A block of `size` bytes, zero-filled when flags is 1; null for size 0 or
// when memory runs out. `heap` is ignored.
void *HeapAlloc(int heap, int flags, size_t size);

// Always moves: a new block of `size` bytes (zero-filled first when flags is
// 1) receiving min(old size, size) bytes of `block`, which is then released.
// On failure (size 0 included) returns null and `block` stays valid. A null
// block acts as HeapAlloc.
void *HeapReAlloc(int heap, int flags, void *block, size_t size);

// Releases a heap block; null is ignored.
void HeapFree(int heap, int flags, void *block);
