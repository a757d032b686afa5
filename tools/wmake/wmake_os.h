#pragma once
// wmake's door to the world outside the process. Every question wmake asks
// of it by name goes through here: environment variables, the working
// directory, the clock, the identity and status of files, directory
// listings, opening, reading, creating, renaming and removing files, and
// the programs it starts, waits for and signals (the spawner and the PATH
// search shared with vrprjtk, util/spawn.h and util/command_search.h).
// Nothing else in tools/wmake makes one of those calls (scripts/host_calls
// checks it). Descriptors wmake already holds (the read, write, lock and
// status of an open file, a pipe, poll) are used directly.
//
// The functions are thin: each returns what the call it stands for
// returns, with errno set the same way, unless its line says otherwise.
// wmake runs one thread.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "util/spawn.h"

// --- The environment, the working directory, the clock. ---

// getenv: the value (owned by the environment) or null.
const char *WmOsEnvironment(const char *name);
// setenv (replacing) and unsetenv.
int WmOsSetEnvironment(const char *name, const char *value);
int WmOsUnsetEnvironment(const char *name);
// getcwd into *directory; false when it cannot be found.
bool WmOsWorkingDirectory(std::string *directory);
// The file of the running program (/proc/self/exe) into *path; false when
// it cannot be read.
bool WmOsExecutablePath(std::string *path);
// The environment's entries, NAME=value (owned by the environment).
char **WmOsEnvironmentEntries();
// The clock `clock` (the wall clock unless said), and the wall clock's seconds.
timespec WmOsNow(clockid_t clock = CLOCK_REALTIME);
time_t WmOsSeconds();

// --- Files by name. ---

// What tells whether a file was written: its two time stamps (the change
// time catches a copy that kept an old modification time), inode and size.
struct WmIdentity {
  int64_t modified = 0;  // st_mtim in nanoseconds
  int64_t changed = 0;   // st_ctim in nanoseconds
  uint64_t inode = 0;
  int64_t size = -1;     // -1: no such file
};

inline bool WmSameIdentity(const WmIdentity &a, const WmIdentity &b) {
  return a.modified == b.modified && a.changed == b.changed && a.inode == b.inode && a.size == b.size;
}

// The identity of the file `name` now (size -1 when it cannot be looked at).
WmIdentity WmIdentityOf(const char *name);

// stat (symbolic links followed) and access.
int WmOsStatus(const char *path, struct stat *info);
int WmOsAccess(const char *path, int mode);
// realpath into *resolved; false with errno when it fails.
bool WmOsRealPath(const char *path, std::string *resolved);
// The names in directory `path` but "." and "..", in the order the system
// gives them; false with errno when it cannot be opened.
bool WmOsListDirectory(const char *path, std::vector<std::string> *names);

// open and fopen.
int WmOsOpen(const char *path, int flags, mode_t mode = 0);
FILE *WmOsOpenFile(const char *path, const char *mode);
// The whole file `path` into *contents; false when it cannot be opened or
// read.
bool WmOsReadFile(const char *path, std::string *contents);
// mkostemp and mkdtemp: the template's XXXXXX replaced in place.
int WmOsMakeTemporaryFile(std::string *name_template, int flags);
bool WmOsMakeTemporaryDirectory(std::string *name_template);
// An unnamed temporary file (O_TMPFILE, else one made and removed) in
// `directory`, open for reading and writing; -1 when none can be made.
int WmOsUnnamedTemporary(const char *directory);

// rename, unlink, rmdir, mkdir.
int WmOsRename(const char *from, const char *to);
int WmOsRemove(const char *path);
int WmOsRemoveDirectory(const char *path);
int WmOsMakeDirectory(const char *path, mode_t mode);
// The file's times set to now (utimensat).
int WmOsTouch(const char *path);
// Removes `path` and everything under it, symbolic links not followed;
// false with errno at the first entry that cannot be removed (a missing
// one is no fault).
bool WmOsRemoveTree(const char *path);

// --- Programs. ---

// Starts a program (util/spawn.h); the child's id, or -1 with *error.
pid_t WmOsSpawn(const SpawnRequest &request, int *error);
// waitpid: `block` false returns 0 while `child` runs (WNOHANG). Not
// retried when a signal interrupts it.
pid_t WmOsWait(pid_t child, int *wait_status, bool block);
// Sends `signal_number` to the process group `group`, or to the process of
// that id when there is no such group; 0 or -1.
int WmOsSignalGroup(pid_t group, int signal_number);
// The path of the command `name` (util/command_search.h) on PATH (without
// PATH: /usr/bin:/bin); empty when there is none.
std::string WmOsFindCommand(const char *name);
// Runs `argv` (argv[0] a path, no PATH search) with standard input and
// standard error on /dev/null and takes its standard output; false when it
// did not start or did not exit with 0.
bool WmOsCapture(const std::vector<std::string> &argv, std::string *out);
// Runs `command` through /bin/sh -c and waits; its wait status (that of an
// exit with 127 when the shell cannot be started).
int WmOsRunShell(const char *command);
