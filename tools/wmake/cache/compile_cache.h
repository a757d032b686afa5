#pragma once
// The compile cache of wmake: the Fortran and C compiles of the makefiles
// vrprjtk writes are looked up in a store before they run, and their
// results stored after, so that a fresh clone or a clean build takes its
// objects and module files from an earlier build of the same sources.
//
// Which commands: a target's command list of an optional `echo` and one
// compile `<compiler> -c -o "<target>" <flags> "<first dependent>"` whose
// words are plain (no shell syntax beyond double quotes). The link, the
// archive, the compile of a temporary copy (cp before it), anything with a
// dependency or dump option, are run as always.
//
// The key (SHA-256 over, in order): a format tag; the compiler's resolved
// path, the digest of its binary and of its `--version` output (remembered
// per path and file identity for the run); every word of the command after
// the compiler, absolute paths under the project directory (wmake's working
// directory) made relative; that directory itself when a word begins with
// -g (the object then holds it); the rule's dependents as named in the
// makefile; the environment variables the compiler reads (kKeyedVariables
// in compile_cache.cc: CPATH, C_INCLUDE_PATH, GCC_EXEC_PREFIX,
// COMPILER_PATH, SOURCE_DATE_EPOCH, LANG, LANGUAGE and every GFORTRAN_*
// and LC_*; TMPDIR is left out); and the digest of the source.
//
// Under a key the store keeps up to kManifestsPerKey manifests: every file
// the compile read with its digest, and the digests of what it wrote. A
// compile that preprocesses (C, -cpp, or an extension gfortran preprocesses)
// gets `-MD -MF <temporary>` added and the list comes from the compiler;
// for the others it is the rule's dependents (vrprjtk lists every file the
// compile reads there, module files included) and the files the compiler
// reads on every compile (`<compiler> -cpp -M` on an empty source with the
// same flags). Either way the rule's dependents are in it. A compile that
// preprocesses also lists, as absent, each name that would hide a header it
// read in an include directory (HiddenHeaders in compile_cache.cc). A
// compile that runs under the read record (wmake_reads.h) lists instead
// exactly what its record holds: every file it read, and as absent every
// name it looked for and did not find (no -MD is added, no list is guessed);
// one whose record is incomplete (a program that never reported) is not
// stored. A lookup hits when every listed file has its digest now and every
// absent one is still absent. Nor is a compile stored that read a file
// naming __DATE__, __TIME__ or __TIMESTAMP__: a hit would carry the time of
// the first compile.
//
// What is stored: the object, every module and submodule file of the rule
// line that names the object with .EXISTSONLY, the submodule file (.smod)
// of each such module when the compile wrote it (a module with separate
// module procedures writes one before any submodule uses it; it is removed
// before a compile that will be stored, so one left from an earlier compile
// is not taken for this one's), and the compiler's standard
// error (printed again on a hit). A compile that failed, that left one of
// those files missing, or one of whose files changed while it ran, is not
// stored. A hit writes the object through a temporary and a rename and
// writes a module file only when its bytes differ from the file there, so
// an unchanged interface leaves the users of the module alone.
//
// The store, chosen by VRPRJTK_CACHE (cache_backend.h): `local` (directory
// $XDG_CACHE_HOME/vrprjtk, else ~/.cache/vrprjtk), a directory path, or a
// Redis server, redis://[[user]:password@]host[:port][/db] (cache_redis.h);
// unset: no cache. Either holds blobs named by the SHA-256 of their bytes
// and the manifests of each key, each checked when read. The local store's
// blobs are kept under VRPRJTK_CACHE_SIZE bytes (default 5 GiB;
// cache_store.h); a Redis server keeps to its own maxmemory.
//
// VRPRJTK_CACHE_READONLY=1: compiles are looked up and nothing is written
// to the store (no blob, manifest, count, trim or time of use).
//
// The cache never fails a build: a damaged value is a miss, and a fault of
// the store (cannot be reached or written, refuses, answers an error or
// not within the time limit) prints one warning on standard error, after
// which the run compiles without the store (none when VRPRJTK_CACHE_WARNED
// is set: vrprjtk's scan has said it for the build). The hits and misses of a run
// are added to the store's counts at its end (WmCacheEndRun).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct WmMakefile;
struct WmSpecials;
struct WmCacheJob;
struct WmReadRecord;

struct WmCacheJobFree {
  void operator()(WmCacheJob *job) const;
};
// The cache's view of one job: null until the job's first command line.
using WmCacheJobPtr = std::unique_ptr<WmCacheJob, WmCacheJobFree>;

// Whether the command list of `target` is a compile as the makefiles
// vrprjtk writes have it: an optional `echo` and one
// `<compiler> -c -o "<target>" <flags> "<first dependent>"` of plain words
// (the rules of $(FC) and $(CC); never a link, an archive, a compile of a
// temporary copy or a sub-project's build). *compile: that line, expanded,
// without its prefixes; *words: its words. The cache looks up only such
// compiles, and the job launcher (wmake_launch.h) runs only them.
bool WmCompileOf(const WmMakefile *mf, int32_t target, const WmSpecials &specials, std::string *compile,
                 std::vector<std::string> *words);

// Called with each command line of a target's job (prefixes removed, before
// it is echoed). At the first line the job's compile is looked up: on a hit
// its files are written and an echo line gets " \"(cached)\"" appended.
// Returns true when the line must not run (the compile of a hit, echoed
// with "  # cached" appended when commands are echoed, whose
// warnings are then written to *err_fd, or standard error when it is -1).
// A compile it will store gets *err_fd, when -1, a temporary file for its
// standard error, which the job drains as usual.
// `recorded`: the job runs under the read record (its manifest comes from
// there).
bool WmCacheBeforeCommand(WmCacheJobPtr *job, const WmMakefile *mf, int32_t target, const WmSpecials &specials,
                          bool recorded, std::string *line, int *err_fd);

// The text to run for `line`: the line itself, or the compile with its
// dependency output added.
std::string WmCacheCommandToRun(const WmCacheJob *job, const std::string &line);

// Whether the job's command now running is a compile the cache would store.
bool WmCacheStoresCompile(const WmCacheJob *job);

// A command of the job ended; a successful compile is stored. `err_fd` is
// the job's standard error file; `record` its read record so far (null when
// it was not recorded or could not be read).
void WmCacheCommandEnded(WmCacheJob *job, bool succeeded, int err_fd, const WmReadRecord *record);

// The end of the run: its hits and misses are added to the store's counts
// (not in read-only mode, nor when the store failed).
void WmCacheEndRun();

// wmake --cache-stats and --cache-clear on the store VRPRJTK_CACHE selects.
enum WmCacheAdmin {
  kWmCacheDone,
  kWmCacheNone,      // no store is selected
  kWmCacheReadOnly,  // clearing refused: VRPRJTK_CACHE_READONLY is set
  kWmCacheFailed,    // the store cannot be used: the report's reason says why
};

struct WmCacheReport {
  std::string store;  // as messages name it, without a password
  std::string reason;
  int64_t hits = 0;     // counted over the runs that wrote to the store
  int64_t misses = 0;
  int64_t entries = 0;  // keys with manifests (for clearing: removed)
  int64_t blobs = 0;    // removed by clearing
  int64_t size = 0;     // bytes of blobs (for clearing: removed)
};

// What the store holds.
WmCacheAdmin WmCacheGetStats(WmCacheReport *report);

// Removes every value of the cache from the store, its counts included.
WmCacheAdmin WmCacheClear(WmCacheReport *report);
