/*
 * Keeps the local store as plain files under its root: blobs, manifest files and the trim stamp
 * are each written to a temporary beside the target and renamed over it, while the stats file is
 * rewritten in place under an exclusive flock. Manifests are turned into text with a header, one
 * block per manifest and a closing SHA-256 sum line, and parsed back strictly, so any damage reads
 * as no manifests. Reading a blob checks its digest again, and touching a blob renews its time so
 * that trimming removes the oldest first. CacheStoreOpen creates the fixed folders, and EntryPath
 * creates each two-hex folder when a write needs it.
 */
#include "cache/cache_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/time.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>

#include "cache/sha256.h"
#include "wmake_os.h"

namespace {

const char kManifestHeader[] = "vrprjtk-cache-manifests 1\n";

// The mode of a new file under the process's umask (read once: wmake runs
// one thread).
mode_t NewFileMode() {
  // umask cannot be read without being set, so it is set to 0 and restored at once; a mask of 022
  // gives 0644.
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Only exactly 64 lowercase hex characters pass; uppercase hex is rejected, so keys and digests
// from outside are checked here before they become paths.
bool IsDigest(const std::string &text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool MakeDirectory(const std::string &path) { return WmOsMakeDirectory(path.c_str(), 0777) == 0 || errno == EEXIST; }

// <directory>/v1/<kind>/<2 hex>/<name>, its folder made when `make` is set.
std::string EntryPath(const CacheStore *store, const char *kind, const std::string &name, bool make) {
  // The first two characters of the name pick the folder: "ab12…" goes to
  // <directory>/v1/b/ab/ab12….
  std::string folder = store->directory + "/v1/" + kind + "/" + name.substr(0, 2);
  if (make) MakeDirectory(folder);
  return folder + "/" + name;
}

std::string Reason(const std::string &what) { return what + ": " + strerror(errno); }

void AppendManifest(const CacheManifest &manifest, std::string *text) {
  *text += "manifest\n";
  for (const CacheFile &read : manifest.reads) *text += "r " + read.digest + " " + read.path + "\n";
  for (const CacheFile &output : manifest.outputs) *text += "o " + output.digest + " " + output.path + "\n";
  // Only the digest of the warnings is written; an empty string means none, and then no line is
  // written.
  if (!manifest.warnings.empty()) *text += "w " + manifest.warnings + "\n";
  *text += "end\n";
}

}  // namespace

bool CacheParseManifests(const std::string &text, std::vector<CacheManifest> *manifests) {
  size_t header = sizeof kManifestHeader - 1;
  if (text.compare(0, header, kManifestHeader) != 0) return false;
  // The last "sum " must start a line, and the text must end right after it with 64 characters and
  // a newline, so its size is sum + 69.
  size_t sum = text.rfind("sum ");
  if (sum == std::string::npos || (sum > 0 && text[sum - 1] != '\n') || text.size() != sum + 4 + 64 + 1 ||
      text.back() != '\n')
    return false;
  // The sum covers every byte before the sum line, the header included, which is what
  // CacheManifestsText hashed.
  if (text.compare(sum + 4, 64, Sha256Hex(text.data(), sum)) != 0) return false;
  CacheManifest *open = nullptr;
  size_t at = header;
  // The byte before the sum line is a newline, so every line before it ends in one and find never
  // returns npos here.
  while (at < sum) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line == "manifest") {
      if (open) return false;
      manifests->emplace_back();
      open = &manifests->back();
    } else if (line == "end") {
      if (!open) return false;
      open = nullptr;
    } else if (open && line.size() > 2 && line[1] == ' ') {
      std::string digest = line.substr(2, 64);
      if (!IsDigest(digest)) return false;
      // A "w" line is exactly "w " plus 64 hex characters. An "r" or "o" line needs a space at 66
      // and a non-empty path from 67, so "r <digest> a.h" is 69 characters long.
      if (line[0] == 'w' && line.size() == 66) {
        open->warnings = digest;
      } else if ((line[0] == 'r' || line[0] == 'o') && line.size() > 67 && line[66] == ' ') {
        (line[0] == 'r' ? open->reads : open->outputs).push_back({line.substr(67), digest});
      } else {
        return false;
      }
    } else {
      return false;
    }
  }
  // A manifest left open at the sum line is damage; manifests already appended stay in *manifests.
  return open == nullptr;
}

std::string CacheManifestsText(const std::vector<CacheManifest> &manifests) {
  std::string text = kManifestHeader;
  for (const CacheManifest &manifest : manifests) AppendManifest(manifest, &text);
  text += "sum " + Sha256Hex(text.data(), text.size()) + "\n";
  return text;
}

bool CacheIsStorable(const CacheManifest &manifest) {
  // A path with a newline would split its line, and an empty one would fail the size check in the
  // parser.
  for (const auto *files : {&manifest.reads, &manifest.outputs})
    for (const CacheFile &file : *files)
      if (file.path.find('\n') != std::string::npos || file.path.empty()) return false;
  return true;
}

bool CacheReadFile(const std::string &path, std::string *contents) { return WmOsReadFile(path.c_str(), contents); }

bool CacheReplaceFile(const std::string &path, const std::string &contents) {
  std::string temporary = path + ".tmp-XXXXXX";
  int fd = WmOsMakeTemporaryFile(&temporary, O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < contents.size()) {
    ssize_t put = write(fd, contents.data() + done, contents.size() - done);
    // A write interrupted by a signal is retried. A write of 0 bytes is given ENOSPC so that the
    // caller's message names a cause.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      ok = false;
    } else {
      done += static_cast<size_t>(put);
    }
  }
  // The final file gets the umask's mode, not the mode the temporary was made with.
  ok = ok && fchmod(fd, NewFileMode()) == 0;
  // The errno of the first failure is kept; a failing close only counts when everything before it
  // succeeded.
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && WmOsRename(temporary.c_str(), path.c_str()) == 0) return true;
  if (ok) saved = errno;
  // On any failure the temporary is removed and the saved errno is restored for the caller's
  // Reason.
  WmOsRemove(temporary.c_str());
  errno = saved;
  return false;
}

bool CacheStoreOpen(CacheStore *store, std::string *reason) {
  std::string path;
  size_t at = 0;
  // mkdir -p of the root, then the two kinds.
  while (at != std::string::npos) {
    at = store->directory.find('/', at + 1);
    path = store->directory.substr(0, at);
    if (!MakeDirectory(path)) {
      *reason = Reason("cannot create " + path);
      return false;
    }
  }
  for (const char *folder : {"/v1", "/v1/b", "/v1/m"}) {
    if (!MakeDirectory(store->directory + folder)) {
      *reason = Reason("cannot create " + store->directory + folder);
      return false;
    }
  }
  // MakeDirectory also succeeds for a folder that already exists, so write access is checked on
  // its own.
  if (WmOsAccess((store->directory + "/v1/b").c_str(), W_OK | X_OK) != 0) {
    *reason = Reason("cannot write " + store->directory);
    return false;
  }
  return true;
}

bool CacheStoreGetBlob(const CacheStore *store, const std::string &digest, std::string *contents) {
  if (!IsDigest(digest)) return false;
  if (!CacheReadFile(EntryPath(store, "b", digest, false), contents)) return false;
  // The digest is computed again; a blob that is truncated or changed reads as missing.
  return Sha256Hex(contents->data(), contents->size()) == digest;
}

bool CacheStorePutBlob(const CacheStore *store, const std::string &digest, const std::string &contents,
                       std::string *reason) {
  std::string path = EntryPath(store, "b", digest, true);
  // One already there is kept when it is whole (a damaged one is replaced).
  std::string there;
  struct stat info;
  // Comparing the size first avoids reading and hashing a blob that cannot be whole.
  if (WmOsStatus(path.c_str(), &info) == 0 && static_cast<size_t>(info.st_size) == contents.size() &&
      CacheStoreGetBlob(store, digest, &there))
    return true;
  if (CacheReplaceFile(path, contents)) return true;
  *reason = Reason("cannot write " + path);
  return false;
}

void CacheStoreGetManifests(const CacheStore *store, const std::string &key, std::vector<CacheManifest> *manifests) {
  manifests->clear();
  std::string text;
  if (!IsDigest(key) || !CacheReadFile(EntryPath(store, "m", key, false), &text)) return;
  // A failed parse may have appended some manifests already, so they are dropped.
  if (!CacheParseManifests(text, manifests)) manifests->clear();
}

bool CacheStoreAddManifest(const CacheStore *store, const std::string &key, const CacheManifest &manifest,
                           size_t limit, std::string *reason) {
  // A manifest that cannot be written is skipped without an error.
  if (!CacheIsStorable(manifest)) return true;  // a miss next time
  std::vector<CacheManifest> manifests;
  CacheStoreGetManifests(store, key, &manifests);
  assert(limit >= 1);
  // With limit 8 and 8 stored, the list is cut to 7 and the new manifest goes in front, so the
  // oldest is dropped.
  if (manifests.size() >= limit) manifests.resize(limit - 1);
  manifests.insert(manifests.begin(), manifest);
  std::string text = CacheManifestsText(manifests);
  std::string path = EntryPath(store, "m", key, true);
  if (CacheReplaceFile(path, text)) return true;
  *reason = Reason("cannot write " + path);
  return false;
}

void CacheStoreTouchBlob(const CacheStore *store, const std::string &digest) {
  if (IsDigest(digest)) WmOsTouch(EntryPath(store, "b", digest, false).c_str());
}

namespace {

// Calls `visit` with the path and status of each file under <root>/<2 hex>/;
// false when `root` exists but cannot be read.
template <typename Visit>
bool EachEntry(const std::string &root, Visit visit) {
  std::vector<std::string> folders, entries;
  // A missing root counts as an empty store; any other listing error fails with errno set.
  if (!WmOsListDirectory(root.c_str(), &folders)) return errno == ENOENT;
  for (const std::string &folder : folders) {
    if (folder[0] == '.') continue;
    const std::string path = root + "/" + folder;
    if (!WmOsListDirectory(path.c_str(), &entries)) continue;
    for (const std::string &entry : entries) {
      struct stat info;
      const std::string file = path + "/" + entry;
      // Dot files and temporaries that CacheReplaceFile is still writing are skipped.
      if (entry[0] == '.' || entry.find(".tmp-") != std::string::npos) continue;
      if (WmOsStatus(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) visit(file, info);
    }
  }
  return true;
}

}  // namespace

int64_t CacheStoreTrim(const CacheStore *store, uint64_t limit, int64_t interval_seconds) {
  const std::string stamp = store->directory + "/v1/trimmed";
  struct stat info;
  // With an interval of 3600, a stamp at time 1000 and now 2000, 1000 + 3600 > 2000, so no trim is
  // done and -1 is returned.
  if (WmOsStatus(stamp.c_str(), &info) == 0 && info.st_mtime + interval_seconds > WmOsSeconds()) return -1;
  // The stamp is renewed before the scan, so other builds that start meanwhile skip their own
  // trim.
  if (!CacheReplaceFile(stamp, "")) return -1;
  // Every blob with its time and size; the oldest are removed first.
  std::vector<std::tuple<int64_t, int64_t, std::string>> blobs;
  uint64_t total = 0;
  if (!EachEntry(store->directory + "/v1/b", [&](const std::string &file, const struct stat &blob) {
        // The time in nanoseconds comes first in the tuple, so sorting puts the oldest first; ties
        // are broken by size, then by path.
        blobs.emplace_back(static_cast<int64_t>(blob.st_mtim.tv_sec) * 1000000000 + blob.st_mtim.tv_nsec,
                           static_cast<int64_t>(blob.st_size), file);
        total += static_cast<uint64_t>(blob.st_size);
      }))
    return -1;
  if (total <= limit) return static_cast<int64_t>(total);
  std::sort(blobs.begin(), blobs.end());
  for (const auto &blob : blobs) {
    if (total <= limit) break;
    // A blob that cannot be removed is not subtracted, and the next oldest is tried.
    if (WmOsRemove(std::get<2>(blob).c_str()) == 0) total -= static_cast<uint64_t>(std::get<1>(blob));
  }
  return static_cast<int64_t>(total);
}

namespace {

// The counts of a stats file's text; zero for what is missing or damaged.
void ParseCounts(const std::string &text, int64_t *hits, int64_t *misses) {
  *hits = *misses = 0;
  long long h = 0, m = 0;
  // Both counts must parse and be non-negative; otherwise both are 0. The newline in the format
  // matches any whitespace.
  if (sscanf(text.c_str(), "hits %lld\nmisses %lld\n", &h, &m) == 2 && h >= 0 && m >= 0) {
    *hits = h;
    *misses = m;
  }
}

}  // namespace

bool CacheStoreAddCounts(const CacheStore *store, int64_t hits, int64_t misses, std::string *reason) {
  const std::string path = store->directory + "/v1/stats";
  int fd = WmOsOpen(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, NewFileMode());
  if (fd < 0) {
    *reason = Reason("cannot write " + path);
    return false;
  }
  // Builds that end at once take turns; each holds the lock for a read and
  // a write of a few bytes.
  bool ok = false;
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  char buffer[128];
  // At most 127 bytes are read, leaving room for the terminating NUL.
  ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
  if (got >= 0) {
    buffer[got] = '\0';
    int64_t old_hits, old_misses;
    ParseCounts(buffer, &old_hits, &old_misses);
    std::string text = "hits " + std::to_string(old_hits + hits) + "\nmisses " + std::to_string(old_misses + misses) + "\n";
    // Truncating drops leftover bytes when the new text is shorter, for example after damaged old
    // text.
    ok = pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
         ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  }
  if (!ok) *reason = Reason("cannot write " + path);
  close(fd);  // and the lock with it
  return ok;
}

bool CacheStoreGetStats(const CacheStore *store, CacheStats *stats, std::string *reason) {
  *stats = CacheStats();
  std::string text;
  if (CacheReadFile(store->directory + "/v1/stats", &text)) ParseCounts(text, &stats->hits, &stats->misses);
  // Manifest files are counted and blob sizes summed; the blob walk runs only when the manifest
  // walk succeeded.
  bool ok = EachEntry(store->directory + "/v1/m", [stats](const std::string &, const struct stat &) { stats->entries++; }) &&
            EachEntry(store->directory + "/v1/b", [stats](const std::string &, const struct stat &info) { stats->size += info.st_size; });
  if (!ok) *reason = Reason("cannot read " + store->directory);
  return ok;
}

bool CacheStoreClear(const CacheStore *store, CacheCleared *cleared, std::string *reason) {
  *cleared = CacheCleared();
  const std::string root = store->directory + "/v1";
  bool ok = EachEntry(root + "/m", [cleared](const std::string &, const struct stat &) { cleared->entries++; }) &&
            EachEntry(root + "/b", [cleared](const std::string &, const struct stat &info) {
              cleared->blobs++;
              cleared->size += info.st_size;
            });
  // The counts are taken before the tree is removed, so they describe what was there.
  if (ok && !WmOsRemoveTree(root.c_str())) ok = false;
  if (!ok) *reason = Reason("cannot remove " + root);
  return ok;
}
