#include "depends/dependency_pass.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "depends/fortran_depends.h"
#include "settings/compiler_options.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/owned.h"

namespace {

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

// The files of one pass, handed out in array order to whichever worker asks
// next.
struct WorkQueue {
  const int32_t *file_ids;
  int64_t count;
  const ScanOptions *scan;
  std::atomic<int64_t> next{0};
  WorkQueue(const int32_t *ids, int32_t n, const ScanOptions *options)
      : file_ids(ids), count(n), scan(options) {}
};

// Files a worker takes from the queue at a time. They are read and
// preprocessed together and written under one holding of the dependency
// lock: taken once per file, the lock passed between the workers for every
// file, at the cost of a thread switch each time (measured by bench/run.sh).
// Small enough that the last groups still spread over the workers.
constexpr int64_t kFilesPerTake = 16;

// Worker of the pass: checks queued files until the queue is empty.
void *CheckQueuedFiles(void *argument) {
  WorkQueue *queue = static_cast<WorkQueue *>(argument);
  const char *compiler = opts ? opts->fortran_location : nullptr;
  for (int64_t i = queue->next.fetch_add(kFilesPerTake); i < queue->count;
       i = queue->next.fetch_add(kFilesPerTake)) {
    int64_t left = queue->count - i;
    PerformDependencyChecks(queue->file_ids + i,
                            static_cast<int>(left < kFilesPerTake ? left : kFilesPerTake),
                            compiler, queue->scan);
  }
  return nullptr;
}

}  // namespace

void run_dependencies(const int32_t *file_ids, int32_t count, const ScanOptions *scan) {
  if (!file_ids || count <= 0) return;
  AttrGuard attributes;
  int processors = GetNumberProcessors();
  if (processors < 1) processors = 1;
  int workers = count < processors ? count : processors;
  std::unique_ptr<pthread_t, HeapDeleter> handles(
      static_cast<pthread_t *>(HeapAlloc(0, HEAP_ZERO_MEMORY, sizeof(pthread_t) * workers)));
  WorkQueue queue(file_ids, count, scan);
  if (!handles || !attributes.ready) {
    // No room for workers: check every file here, one after another.
    CheckQueuedFiles(&queue);
    return;
  }

  // One worker per processor, each taking the next unchecked file until none
  // is left. Started once per pass rather than once per file: a thread per
  // file cost more than the check of a small file, and a worker's prepared
  // index statements now serve all the files it checks (measured by
  // bench/run.sh). A slow file no longer holds up a whole batch.
  int started = 0;
  for (int i = 0; i < workers; i++) {
    if (pthread_create(&handles.get()[started], &attributes.attr, CheckQueuedFiles, &queue) == 0)
      started++;
  }
  // Workers that could not be started are never joined; when none could
  // be, the files are checked on this thread instead.
  if (started == 0) CheckQueuedFiles(&queue);
  for (int i = 0; i < started; i++) pthread_join(handles.get()[i], nullptr);
}
