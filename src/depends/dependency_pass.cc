#include "depends/dependency_pass.h"

#include <pthread.h>

#include <cstdint>
#include <memory>

#include "depends/fortran_depends.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "settings/compiler_options.h"
#include "util/files.h"
#include "util/heap.h"

namespace {

struct HeapDeleter {
  void operator()(void *p) const { HeapFree(0, 0, p); }
};

struct AttrGuard {
  pthread_attr_t attr;
  bool ready;
  AttrGuard() : ready(pthread_attr_init(&attr) == 0) {
    if (ready) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
  }
  ~AttrGuard() {
    if (ready) pthread_attr_destroy(&attr);
  }
};

void *FileArgument(int32_t file) { return reinterpret_cast<void *>(static_cast<intptr_t>(file)); }

}  // namespace

void *threaded_dep_check(void *file) {
  int32_t id = static_cast<int32_t>(reinterpret_cast<intptr_t>(file));
  if (IndexingIsFileEnabledSomewhere(id))
    PerformDependencyCheck(id, opts ? opts->fortran_location : nullptr);
  else
    IndexingPurgeDependents(id);  // a file disabled everywhere keeps no relations
  return nullptr;
}

void run_dependencies(const int32_t *file_ids, int32_t count) {
  if (!file_ids || count <= 0) return;
  AttrGuard attributes;
  int processors = GetNumberProcessors();
  if (processors < 1) processors = 1;
  std::unique_ptr<pthread_t, HeapDeleter> handles(
      static_cast<pthread_t *>(HeapAlloc(0, HEAP_ZERO_MEMORY, sizeof(pthread_t) * processors)));
  std::unique_ptr<bool, HeapDeleter> started(
      static_cast<bool *>(HeapAlloc(0, HEAP_ZERO_MEMORY, sizeof(bool) * processors)));
  if (!handles || !started || !attributes.ready) {
    // No room for workers: check every file here, one after another.
    for (int32_t i = 0; i < count; i++) threaded_dep_check(FileArgument(file_ids[i]));
    return;
  }

  // Strict batches: every worker of a batch is joined before the next
  // batch starts.
  for (int32_t batch = 0; batch < count; batch += processors) {
    int32_t n = count - batch < processors ? count - batch : processors;
    for (int32_t i = 0; i < n; i++) {
      void *argument = FileArgument(file_ids[batch + i]);
      started.get()[i] =
          pthread_create(&handles.get()[i], &attributes.attr, threaded_dep_check, argument) == 0;
      // A worker that could not be started is never joined; its file is
      // checked on this thread instead.
      if (!started.get()[i]) threaded_dep_check(argument);
    }
    for (int32_t i = 0; i < n; i++)
      if (started.get()[i]) pthread_join(handles.get()[i], nullptr);
  }
}
