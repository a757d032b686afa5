#include "depends/scan_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/cache_backend.h"
#include "cache/cache_key.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "cache/sha256.h"
#include "util/host_interface.h"
#include "util/paths.h"

namespace {

constexpr const char *kKeyTag = "vrprjtk scan cache 1";
constexpr const char *kValueHeader = "vrprjtk scan answer 1\n";
constexpr size_t kManifestsPerKey = 8;

// The digest a manifest gives a path that must not exist.
const std::string kAbsent(64, '0');

// The environment of the preprocessor's own include search.
const char *const kKeyedVariables[] = {"CPATH",         "C_INCLUDE_PATH", "CPLUS_INCLUDE_PATH", "GCC_EXEC_PREFIX",
                                       "COMPILER_PATH", "SOURCE_DATE_EPOCH"};

// A store opened for one project directory (a relative VRPRJTK_CACHE is
// taken against it, as wmake takes it against its working directory).
struct OpenedStore {
  std::unique_ptr<CacheBackend> backend;  // null: unusable
  std::string name;
};

struct FileStamp {
  int64_t modified = 0, changed = 0, size = -1;
  uint64_t inode = 0;
  bool operator==(const FileStamp &other) const {
    return modified == other.modified && changed == other.changed && size == other.size && inode == other.inode;
  }
};

struct KnownDigest {
  FileStamp stamp;
  std::string digest;
};

// The cache's state for this process (kept until it exits).
struct ScanCacheRun {
  std::mutex mutex;  // guards everything below; held for each call of a store
  bool looked = false;
  bool on = false;
  bool read_only = false;
  bool warned = false;
  std::string setting;
  std::map<std::string, OpenedStore> stores;         // project directory -> store
  std::map<std::string, std::string> compilers;      // program -> identity (empty: none)
  std::map<std::string, std::string> resolved;       // project directory -> resolved
  std::unordered_map<std::string, KnownDigest> digests;  // file -> digest while its stamp holds
};

ScanCacheRun &Run() {
  static ScanCacheRun *run = new ScanCacheRun;  // process lifetime, never freed
  return *run;
}

// VRPRJTK_CACHE_READONLY: set to anything but "" or "0".
bool ReadOnlyVariable() {
  const char *value = HostControlVariable("VRPRJTK_CACHE_READONLY");
  return value && *value && strcmp(value, "0") != 0;
}

// Reads the settings once; call with the mutex held.
bool LookLocked(ScanCacheRun &run) {
  if (run.looked) return run.on;
  run.looked = true;
  const char *setting = HostControlVariable("VRPRJTK_CACHE");
  if (!setting || !*setting) return false;
  run.setting = setting;
  run.read_only = ReadOnlyVariable();
  run.on = true;
  return true;
}

// Says once why the store cannot be used; call with the mutex held.
void WarnLocked(ScanCacheRun &run, const std::string &name, const std::string &reason) {
  if (run.warned) return;
  run.warned = true;
  fflush(stdout);
  fprintf(stderr, "Warning: Cannot use the compile cache %s: %s; scanning without it\n", name.c_str(),
          reason.c_str());
  fflush(stderr);
}

// The store failed: said once, and not used again in this run.
void FaultLocked(ScanCacheRun &run, const std::string &name, const std::string &reason) {
  WarnLocked(run, name, reason);
  run.on = false;
}

// The store for `project`, opened at the first use; null when it cannot be
// used. Call with the mutex held.
OpenedStore *StoreLocked(ScanCacheRun &run, const std::string &project) {
  if (!LookLocked(run)) return nullptr;
  auto found = run.stores.find(project);
  if (found == run.stores.end()) {
    OpenedStore opened;
    std::string reason;
    switch (CacheOpenBackend(run.setting.c_str(), project, run.read_only, &opened.backend, &opened.name, &reason)) {
      case kCacheNotSelected:
        opened.backend.reset();
        break;
      case kCacheUnusable:
        opened.backend.reset();
        WarnLocked(run, opened.name, reason);
        break;
      case kCacheOpened:
        break;
    }
    found = run.stores.emplace(project, std::move(opened)).first;
  }
  return found->second.backend ? &found->second : nullptr;
}

FileStamp StampOf(const struct stat &info) {
  FileStamp stamp;
  stamp.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  stamp.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  stamp.size = static_cast<int64_t>(info.st_size);
  stamp.inode = static_cast<uint64_t>(info.st_ino);
  return stamp;
}

// What the evidence of a path is now: its digest (a regular file), absent
// (nothing there), or false (anything else, or it cannot be read).
// Remembered while the file's stamp holds.
bool DigestOrAbsent(const std::string &path, std::string *digest) {
  struct stat info;
  if (HostStatus(path.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    *digest = kAbsent;
    return true;
  }
  if (!S_ISREG(info.st_mode)) return false;
  const FileStamp stamp = StampOf(info);
  ScanCacheRun &run = Run();
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    auto found = run.digests.find(path);
    if (found != run.digests.end() && found->second.stamp == stamp) {
      *digest = found->second.digest;
      return true;
    }
  }
  FILE *in = HostOpenRegularFile(path.c_str());
  if (!in) return false;
  Sha256 sha;
  Sha256Init(&sha);
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) Sha256Update(&sha, buffer, got);
  const bool failed = ferror(in) != 0;
  fclose(in);
  if (failed) return false;
  struct stat after;
  if (HostStatus(path.c_str(), &after) != 0 || !(StampOf(after) == stamp)) return false;  // written while read
  *digest = Sha256HexFinal(&sha);
  std::lock_guard<std::mutex> lock(run.mutex);
  run.digests[path] = {stamp, *digest};
  return true;
}

// The project directory with links resolved (the scan names files so).
std::string ResolvedProject(const std::string &project) {
  ScanCacheRun &run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  auto found = run.resolved.find(project);
  if (found == run.resolved.end()) {
    char buffer[VR_PATH_MAX];
    std::string resolved = HostRealPathUnnoted(project.c_str(), buffer) ? std::string(buffer) : project;
    found = run.resolved.emplace(project, resolved).first;
  }
  return found->second;
}

// The compiler's identity (CacheCompilerIdentity); empty when it has none.
std::string CompilerIdentityOf(const std::string &compiler) {
  ScanCacheRun &run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  auto found = run.compilers.find(compiler);
  if (found == run.compilers.end()) {
    std::string resolved, identity;
    if (!CacheResolveCompiler(compiler, &resolved) || !CacheCompilerIdentity(resolved, std::string(), &identity))
      identity.clear();
    found = run.compilers.emplace(compiler, identity).first;
  }
  return found->second;
}

// A path of the value: the tag 'P' with the path relative to the resolved
// project directory, 'G' relative to the directory as given, 'A' as it is;
// '-' for none. Each field ends with a NUL byte.
void PutPath(std::string *text, bool present, const std::string &path, const std::string &resolved,
             const std::string &given) {
  if (!present) {
    text->append("-", 1);
  } else if (path[0] == '/' && CacheRelativePath(path, resolved) != path) {
    text->push_back('P');
    text->append(CacheRelativePath(path, resolved));
  } else if (path[0] == '/' && CacheRelativePath(path, given) != path) {
    text->push_back('G');
    text->append(CacheRelativePath(path, given));
  } else {
    text->push_back('A');
    text->append(path);
  }
  text->push_back('\0');
}

void PutText(std::string *text, bool present, const std::string &value) {
  text->push_back(present ? 'A' : '-');
  text->append(value);
  text->push_back('\0');
}

std::string ValueText(const ScanCacheAnswer &answer, const std::string &resolved, const std::string &given) {
  std::string text = kValueHeader;
  for (const ScanCacheStatement &statement : answer.statements) {
    text.push_back('S');
    text += std::to_string(statement.kind);
    text.push_back('\0');
    // Only the names of included files are paths; module names never
    // begin with a slash.
    PutPath(&text, statement.has_name, statement.name, resolved, given);
    PutText(&text, statement.has_parent, statement.parent);
  }
  const std::pair<char, const std::vector<std::string> *> lists[] = {
      {'R', &answer.read}, {'I', &answer.included}, {'Q', &answer.searched}};
  for (const auto &list : lists)
    for (const std::string &path : *list.second) {
      text.push_back(list.first);
      PutPath(&text, true, path, resolved, given);
    }
  return text;
}

// Reads one field of a value at *at; false when the text is damaged.
bool GetField(const std::string &text, size_t *at, bool *present, std::string *value, const std::string &resolved,
              const std::string &given) {
  const size_t end = text.find('\0', *at);
  if (end == std::string::npos || end == *at) return false;
  const char tag = text[*at];
  std::string body = text.substr(*at + 1, end - *at - 1);
  *at = end + 1;
  *present = tag != '-';
  switch (tag) {
    case '-':
      value->clear();
      return body.empty();
    case 'A':
      *value = body;
      return true;
    case 'P':
    case 'G': {
      const std::string &base = tag == 'P' ? resolved : given;
      *value = body == "." ? base : base + "/" + body;
      return true;
    }
    default:
      return false;
  }
}

bool ParseValue(const std::string &text, const std::string &resolved, const std::string &given,
                ScanCacheAnswer *answer) {
  const size_t header = strlen(kValueHeader);
  if (text.compare(0, header, kValueHeader) != 0) return false;
  *answer = ScanCacheAnswer();
  size_t at = header;
  while (at < text.size()) {
    const char kind = text[at++];
    if (kind == 'S') {
      const size_t end = text.find('\0', at);
      if (end == std::string::npos || end == at) return false;
      ScanCacheStatement statement;
      char *stop = nullptr;
      const std::string number = text.substr(at, end - at);
      statement.kind = static_cast<int>(strtol(number.c_str(), &stop, 10));
      if (*stop != '\0') return false;
      at = end + 1;
      if (!GetField(text, &at, &statement.has_name, &statement.name, resolved, given)) return false;
      if (!GetField(text, &at, &statement.has_parent, &statement.parent, resolved, given)) return false;
      answer->statements.push_back(std::move(statement));
      continue;
    }
    std::vector<std::string> *list = kind == 'R' ? &answer->read
                                     : kind == 'I' ? &answer->included
                                     : kind == 'Q' ? &answer->searched
                                                   : nullptr;
    if (!list) return false;
    bool present = false;
    std::string path;
    if (!GetField(text, &at, &present, &path, resolved, given) || !present) return false;
    list->push_back(std::move(path));
  }
  return true;
}

// The key of the query; empty when the compiler or the source cannot be
// read.
std::string KeyOf(const ScanCacheQuery &query, const std::string &resolved) {
  const std::string identity = CompilerIdentityOf(query.compiler);
  if (identity.empty()) return std::string();
  std::string source_digest;
  if (!DigestOrAbsent(query.source, &source_digest) || source_digest == kAbsent) return std::string();
  Sha256 key;
  Sha256Init(&key);
  auto add = [&key](const std::string &text) {
    Sha256Update(&key, text.data(), text.size());
    Sha256Update(&key, "\n", 1);
  };
  add(kKeyTag);
  add(identity);
  add("words");
  for (const std::string &word : query.words) add(CacheRelativeWord(CacheRelativeWord(word, resolved), query.project));
  add("environment");
  for (const char *name : kKeyedVariables) {
    const char *value = HostEnvironment(name);
    if (value) add(std::string(name) + "=" + value);
  }
  add("source " + CacheRelativePath(CacheRelativePath(query.source, resolved), query.project));
  add(source_digest);
  return Sha256HexFinal(&key);
}

// Whether every file the manifest names has its digest now, and every
// absent one is still absent.
bool ManifestHolds(const CacheManifest &manifest, const std::string &resolved) {
  for (const CacheFile &read : manifest.reads) {
    const std::string path = read.path[0] == '/' ? read.path : read.path == "." ? resolved : resolved + "/" + read.path;
    std::string digest;
    if (!DigestOrAbsent(path, &digest) || digest != read.digest) return false;
  }
  return true;
}

}  // namespace

bool ScanCacheWarned() {
  ScanCacheRun &run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  return run.warned;
}

bool ScanCacheSelected() {
  ScanCacheRun &run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  return LookLocked(run);
}

bool ScanCacheFind(ScanCacheQuery *query, ScanCacheAnswer *answer) {
  query->key.clear();
  if (query->project.empty() || query->project[0] != '/' || !ScanCacheSelected()) return false;
  const std::string resolved = ResolvedProject(query->project);
  query->key = KeyOf(*query, resolved);
  if (query->key.empty()) return false;
  ScanCacheRun &run = Run();
  std::vector<CacheManifest> manifests;
  {
    std::lock_guard<std::mutex> lock(run.mutex);
    OpenedStore *store = run.on ? StoreLocked(run, query->project) : nullptr;
    if (!store) return false;
    std::string reason;
    if (store->backend->GetManifests(query->key, &manifests, &reason) == kCacheFault) {
      FaultLocked(run, store->name, reason);
      return false;
    }
  }
  for (const CacheManifest &manifest : manifests) {
    if (manifest.outputs.size() != 1 || !ManifestHolds(manifest, resolved)) continue;
    std::string text, reason;
    std::lock_guard<std::mutex> lock(run.mutex);
    OpenedStore *store = run.on ? StoreLocked(run, query->project) : nullptr;
    if (!store) return false;
    const CacheAnswer got = store->backend->GetBlob(manifest.outputs[0].digest, &text, &reason);
    if (got == kCacheFault) {
      FaultLocked(run, store->name, reason);
      return false;
    }
    if (got != kCacheFound || !ParseValue(text, resolved, query->project, answer)) continue;
    if (!run.read_only) store->backend->TouchBlob(manifest.outputs[0].digest);
    return true;
  }
  return false;
}

void ScanCacheKeep(const ScanCacheQuery &query, const std::vector<std::string> &evidence,
                   const ScanCacheAnswer &answer) {
  if (query.key.empty()) return;
  const std::string resolved = ResolvedProject(query.project);
  CacheManifest manifest;
  std::vector<std::string> seen;
  for (const std::string &file : evidence) {
    std::string path = file;
    if (path.empty()) return;
    if (path[0] != '/') {
      if (query.run_directory.empty()) return;  // relative to a directory the next run may not share
      path = query.run_directory + "/" + path;
    }
    if (path == query.source) continue;  // in the key
    std::string digest;
    if (!DigestOrAbsent(path, &digest)) return;
    std::string relative = CacheRelativePath(path, resolved);
    if (relative == path) relative = CacheRelativePath(path, query.project);
    if (std::find(seen.begin(), seen.end(), relative) != seen.end()) continue;
    seen.push_back(relative);
    manifest.reads.push_back({relative, digest});
  }
  const std::string value = ValueText(answer, resolved, query.project);
  const std::string digest = Sha256Hex(value.data(), value.size());
  manifest.outputs.push_back({"scan", digest});
  ScanCacheRun &run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  if (run.read_only) return;
  OpenedStore *store = run.on ? StoreLocked(run, query.project) : nullptr;
  if (!store) return;
  std::string reason;
  if (!store->backend->PutBlob(digest, value, &reason) ||
      !store->backend->AddManifest(query.key, manifest, kManifestsPerKey, &reason))
    FaultLocked(run, store->name, reason);
}
