#pragma once
// The parallel dependency pass: brings the module and include relations of a
// project's files up to date before a makefile is written.
//
// Files are checked in strict batches of joinable worker threads, one thread
// per file and as many threads per batch as there are online processors;
// every thread of a batch is joined before the next batch starts. Whole-file
// checks still run one at a time (dependency_q_mutex, fortran_depends.h);
// the workers overlap only in their short index reads and in purges of files
// that are enabled nowhere.

#include <cstdint>

// Checks every file of `file_ids` (`count` entries; the caller keeps the
// array). Does nothing for a null array or a count of 0 or less. Returns
// after every started worker has ended. A worker that cannot be started is
// not joined; its file is checked on the calling thread instead.
void run_dependencies(const int32_t *file_ids, int32_t count);

// Worker entry: `file` is the file id carried by value (intptr_t). Files
// enabled somewhere are re-scanned with the global options' Fortran
// compiler; files enabled nowhere have their relations purged. Returns null.
void *threaded_dep_check(void *file);
