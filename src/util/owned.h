#pragma once
// The owned-pointer vocabulary every file uses: deleters for the allocators
// of this code base (malloc, the size-recording heap, stdio, directory
// streams), the usual aliases, ReplaceText for owned text fields, and one
// scoped lock over a pthread mutex.

#include <dirent.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "util/heap.h"

struct FreeDeleter {
  void operator()(void *block) const { free(block); }
};
struct HeapDeleter {
  void operator()(void *block) const { HeapFree(0, 0, block); }
};
struct FileCloser {
  void operator()(FILE *file) const {
    if (file != nullptr) fclose(file);
  }
};
struct DirCloser {
  void operator()(DIR *dir) const {
    if (dir != nullptr) closedir(dir);
  }
};

using MallocText = std::unique_ptr<char, FreeDeleter>;  // from malloc/strdup
using HeapText = std::unique_ptr<char, HeapDeleter>;    // from an H function
using MallocIds = std::unique_ptr<int32_t, FreeDeleter>;
using HeapIds = std::unique_ptr<int32_t, HeapDeleter>;
using FilePtr = std::unique_ptr<FILE, FileCloser>;
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Replaces the malloc'd text in `*field` by `value` (taken over, may be
// null); the old text is freed.
inline void ReplaceText(char **field, char *value) {
  free(*field);
  *field = value;
}

// Holds `mutex` for one scope; locked() is false when it could not be taken,
// and the holder must then leave what the mutex guards alone.
class ScopedLock {
 public:
  explicit ScopedLock(pthread_mutex_t *mutex) : mutex_(mutex), locked_(pthread_mutex_lock(mutex) == 0) {}
  ~ScopedLock() {
    if (locked_) pthread_mutex_unlock(mutex_);
  }
  ScopedLock(const ScopedLock &) = delete;
  ScopedLock &operator=(const ScopedLock &) = delete;
  bool locked() const { return locked_; }

 private:
  pthread_mutex_t *mutex_;
  bool locked_;
};
