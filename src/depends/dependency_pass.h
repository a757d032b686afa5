#pragma once
// The parallel dependency pass: brings the module and include relations of a
// project's files up to date before a makefile is written.
//
// Files are checked by one joinable worker thread per online processor (no
// more workers than files), each taking the next group of up to 16 unchecked
// files in array order until none is left; all are joined before the pass
// returns. A worker asks the index about its group under dependency_q_mutex
// (fortran_depends.h), reads and preprocesses the group's files without it,
// and writes their relations under it again, file by file in array order;
// the workers overlap in the reading and in the preprocessor runs.

#include <cstdint>

struct ScanOptions;

// Checks every file of `file_ids` (`count` entries; the caller keeps the
// array). Does nothing for a null array or a count of 0 or less. Returns
// after every started worker has ended. A worker that cannot be started is
// not joined; the others check its share, and when none could be started
// the files are checked on the calling thread. `scan` (may be null; borrowed
// until the pass returns) gives the loaded options of the projects whose
// sources are preprocessed (fortran_depends.h).
void run_dependencies(const int32_t *file_ids, int32_t count, const ScanOptions *scan = nullptr);
