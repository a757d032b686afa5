#pragma once
// Files, directories, the toolkit's own directories, processors, and
// temporary files and directories.
//
// Temporary names are <dir>/<prefix>.XXXXXX, where <dir> is $TMPDIR (first
// 4095 bytes; set but empty fails) or /tmp, and the six characters come
// from mkstemp. Prefixes: "VR_" for files, "vrX_tempdir_" for directories.
// Nothing here registers or removes them: callers record them in the
// index's register of temporaries (ReportTemporary, index/index_db.h).
//
// The questions these functions ask go through the door of
// util/host_interface.h, which notes them in the input log while it runs.
// Everything here may be called from several threads.

#include <cstddef>

// 1 unless the shell wildcard pattern `pattern` matches nothing (a read
// error while matching counts as existing); 0 for null. '*', '?' and '['
// in a name act as wildcards.
int FileExists(const char *pattern);

// 1 when `path` (symbolic links followed) is a directory; 0 otherwise and
// for null.
int DirectoryExists(const char *path);

// 1 when `path` (symbolic links followed) is a regular file; 0 otherwise and
// for null.
int IsRegularFile(const char *path);

// Size in bytes of the file; 0 when it cannot be opened or is not a regular
// file.
long GetTextFileSize(const char *path);

// The whole file in a new zero-filled buffer of size + 64 bytes (a heap
// block when use_heap is non-zero, else malloc'd). Null for null, and for a
// missing, unreadable or empty file or one that is not a regular file. Bytes
// are not converted.
char *LoadTextFileWithAllocator(const char *path, int use_heap);
// LoadTextFileWithAllocator with malloc (release with free).
char *LoadTextFile(const char *path);
// LoadTextFileWithAllocator with the heap (release with HeapFree).
char *HLoadTextFile(const char *path);

// Path of the running executable (from /proc/self/exe). malloc'd; null when
// the link cannot be read.
char *GetExecutablePath();

// Directory of the running executable (from /proc/self/exe), ending with a
// slash. malloc'd; null when the link cannot be read.
char *GetExecutableDirectory();

// The support directory: the parent of the executable directory when that
// ends with "gtk" or "gtk/", else <exe dir>/../share/vendrel-3 (through
// CombinePaths). malloc'd; null when the executable directory is unknown.
char *GetApplicationSupportDirectory();

// Number of processors online, at least 1.
int GetNumberProcessors();

// Whether this is a 32-bit process on a 64-bit host: always 0 here.
int IsWow64();

// Creates a new empty file (mode 0600) named <directory>/<prefix>.XXXXXX and
// writes its name into `name_out` (VR_PATH_MAX bytes). Returns the name's
// length, or 0 on any failure (empty directory, failed creation, a name
// longer than 4095 bytes).
int GetTempFileName(const char *directory, const char *prefix, char *name_out);

// A new unique temporary file name (malloc'd, VR_PATH_MAX bytes). Null extension: the name of the empty file just
// created, which stays. Otherwise the file is removed again and "." (unless
// the extension starts with one) plus the extension is appended; the name
// then belongs to no file yet. Null when no name can be made.
char *GetTemporaryFilenameWithExtension(const char *extension);

// Makes a new private (0700) directory and returns its path (malloc'd,
// VR_PATH_MAX bytes); null on failure.
char *CreateTemporaryDirectory();
