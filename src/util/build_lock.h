#pragma once
// One build of a project at a time.
//
// A build holds an exclusive lock (flock) on the lock file of its makefile,
// "<directory>/.<name>.lock" beside it, from writing the makefile to the end
// of the make run; the system releases it when the process ends, however it
// ends. The lock file is no build product: it is never removed (its
// identity is what the lock names) and, being hidden, not in a user's way.
//
// A build runs the toolkit again from inside its make run for its
// sub-projects, and a sub-project may share the makefile (and so the lock)
// of its parent. Waiting there for the parent would never end, so every
// lock taken is named in the environment that children inherit
// (VRPRJTK_HELD_LOCKS: "<device>:<inode>" entries separated by commas),
// and a lock that an ancestor holds is not taken again.

// The environment variable naming the locks held by ancestors.
#define BUILD_LOCK_VARIABLE "VRPRJTK_HELD_LOCKS"

enum BuildLockResult {
  BUILD_LOCK_TAKEN = 0,      // held by this process from now on
  BUILD_LOCK_INHERITED = 1,  // an ancestor holds it: go on without waiting
  BUILD_LOCK_BUSY = 2,       // another build holds it: WaitForBuildLock
  BUILD_LOCK_NONE = 3,       // no lock file can be had (a read-only directory,
                             // a makefile that is a device): go on unlocked
};

// Tries to take the lock of `makefile_path` without waiting. On
// BUILD_LOCK_BUSY, `*fd` is the open lock file to pass to WaitForBuildLock;
// on BUILD_LOCK_TAKEN it holds the lock until the process ends (it is never
// inherited by children). Main thread, before other threads exist: the
// environment is changed.
int TryBuildLock(const char *makefile_path, int *fd);

// Waits until the lock on `fd` (from a BUILD_LOCK_BUSY answer) is ours.
// True when taken; false when it cannot be (the run then goes on unlocked).
bool WaitForBuildLock(int fd);

// The lock file's name for `makefile_path`: "<directory>/.<name>.lock".
// malloc'd; null for null or a name ending in '/'.
char *GetBuildLockName(const char *makefile_path);
