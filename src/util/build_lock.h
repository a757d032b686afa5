#pragma once
// One build of a project at a time.
//
// A build holds an exclusive lock (flock) on the lock file of its makefile,
// "<directory>/.<name>.lock" beside it, and on those of its build and module
// directories (".build.lock" beside "build"), from writing the makefile to
// the end of the make run: two projects that share a build or module
// directory wait for each other as two builds of one project do. The make
// tool is handed the descriptors (HandOverBuildLocks), so the locks last as
// long as it runs, even when the toolkit itself is killed; the system
// releases them when the last process holding them ends, however it ends. The lock file is no build product: it is never removed (its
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

// Takes the locks of a build: those of `makefile_path` and of the
// `directory_count` directories (absolute or relative paths; a directory
// need not exist yet, its parent must). They are taken in the order of the
// lock files' identities, so that two builds wanting some of the same never
// wait for each other in a circle; `waiting` (may be null) is called once
// before the first wait. Locks that an ancestor holds are not taken again;
// one that cannot be had is left out. Returns how many were taken, their
// descriptors in `fds` (room for BUILD_LOCK_MAX). Main thread, before other
// threads exist: the environment is changed.
enum { BUILD_LOCK_MAX = 8 };
int HoldBuildLocks(const char *makefile_path, const char *const *directories, int directory_count,
                   void (*waiting)(void *context), void *context, int *fds);

// The environment variable in which the make tool finds the lock
// descriptors handed to it: "<fd>:<device>:<inode>" entries separated by
// commas. It keeps them open while it runs and passes them to no command.
#define BUILD_LOCK_HANDOVER_VARIABLE "WMAKE_LOCK_FDS"

// Before starting the make tool: lets the `count` descriptors pass to the
// next program started and names them in BUILD_LOCK_HANDOVER_VARIABLE.
// After it: TakeBackBuildLocks closes them to further programs and unsets
// the variable.
void HandOverBuildLocks(const int *fds, int count);
void TakeBackBuildLocks(const int *fds, int count);

// The lock file's name for `makefile_path`: "<directory>/.<name>.lock".
// malloc'd; null for null or a name ending in '/'.
char *GetBuildLockName(const char *makefile_path);
