#pragma once
// The door to the world outside the process. Every question the toolkit
// asks of it goes through here: environment variables, the existence, kind
// and status of files and directories, directory listings, real paths, the
// contents of files, the working directory and the program's own path, the
// search of PATH, and programs run for their answer. Nothing else in src/
// calls getenv, stat, access, realpath, opendir or a spawn itself, and
// nothing else opens a file for reading (scripts/host_calls checks it).
//
// The recording host is the input log (util/input_log.h, where the kinds of
// questions and the form of each answer are listed). The asking functions
// below note every question with its answer while the log runs, whoever
// calls them: a regeneration cannot forget one. HostInputLogStillHolds asks
// a log's questions again through the same functions.
//
// A few functions look without noting; each says why its answer cannot
// change a makefile on its own: the caller keeps evidence of its own (the
// scan record stamps every file a scan read), acts on files it writes (locks,
// makefile times), or runs outside any regeneration.
//
// Threads: every function may be called from any thread.

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

// --- Asking: noted while the input log runs. ---

// getenv. The value belongs to the environment (do not free).
const char *HostEnvironment(const char *name);

// 1 unless the shell wildcard pattern `pattern` matches nothing (a read
// error while matching counts as existing); 0 for null. '*', '?' and '['
// in a name act as wildcards.
int HostPatternMatches(const char *pattern);

// 1 when `path` (symbolic links followed) is a directory; 0 otherwise and
// for null.
int HostIsDirectory(const char *path);

// 1 when `path` (symbolic links followed) is a regular file; 0 otherwise and
// for null.
int HostIsRegularFile(const char *path);

// realpath into `resolved` (PATH_MAX bytes, as VR_PATH_MAX); null with errno set when it
// fails.
char *HostRealPath(const char *path, char *resolved);

// The whole regular file `path` in a new zero-filled buffer of size + 64
// bytes (a heap block when use_heap is non-zero, else malloc'd), its size in
// *size. Null for a missing, unreadable or empty file or one that is not a
// regular file; a FIFO or a device is never opened for a blocking read.
char *HostReadFile(const char *path, int use_heap, long *size);

// Calls `each` with every entry of directory `path` but "." and "..", in
// name order, with the entry's d_type. 0 when it cannot be listed.
int HostListDirectory(const char *path, void (*each)(const char *name, int type, void *context),
                      void *context);

// The working directory (malloc'd); null when it cannot be found.
char *HostWorkingDirectory();

// The program's own path, from /proc/self/exe (malloc'd); null when the link
// cannot be read.
char *HostExecutablePath();

// The first executable regular file `command` names: itself when it holds a
// slash, else found on PATH (an empty entry is the working directory), as
// `which` prints it. malloc'd; null when there is none. Noted; the search
// itself is the one wmake uses too (util/command_search.h).
char *HostFindCommand(const char *command);

// Runs the program `argv` (null-terminated; no shell) for its answer:
// standard output and standard error are captured into *output (malloc'd,
// null when not wanted), and the exit status is returned (-1: it could not
// be started, or a signal ended it).
int HostAskProgram(const char *const argv[], char **output);

// The answer of the compiler `command` to `--version` (standard output and
// error, malloc'd; null when it cannot be started). Noted by the compiler's
// identity, not by its answer: the program found for it on PATH, with links
// resolved, and that file's device, inode, size and times. A later run asks
// only for that identity again, so a run whose makefile stands starts no
// compiler for it, and a compiler replaced (an upgrade, another PATH)
// writes the makefile again.
char *HostAskCompilerVersion(const char *command);

// --- Looking without noting. ---

// The toolkit's own control variables, which steer a run but cannot change
// a makefile: the held locks, the chain of nested projects, the switch of
// the scan record, the compile cache of the make tool. Only names of that set are answered; any other name is
// asked with HostEnvironment.
const char *HostControlVariable(const char *name);

// stat and lstat: 0, or -1 with errno. For callers that keep the answer as
// evidence of their own or act on files they write.
int HostStatus(const char *path, struct stat *info);
int HostLinkStatus(const char *path, struct stat *info);

// access: 0, or -1 with errno. For checks before a run (preflight) and
// before a write.
int HostAccess(const char *path, int mode);

// realpath without noting, for a scan: the scan record stamps the files and
// directories it resolved.
char *HostRealPathUnnoted(const char *path, char *resolved);

// Opens `path` for reading ("rb") when it is a regular file, symbolic links
// followed; null otherwise (never a blocking open of a FIFO or a device).
// The file reader for callers that note what they read in their own way
// (the scan's evidence, the make tool's files). Close with fclose.
FILE *HostOpenRegularFile(const char *path);

// --- Asking again. ---

// Starts the input log (StartInputLog) and asks the working directory and
// the program's own path, on which every regeneration depends.
void HostStartInputLog();

// Asks every question of a log made by TakeInputLog again. 1 when every
// answer is the one noted; 0 at the first that differs, cannot be asked or
// when the block is damaged. Kinds above the host's are answered by the
// answerers their layers registered (RegisterInputAnswerer).
int HostInputLogStillHolds(const char *log, size_t length);
