/*
 * Keeps the compile cache in a Redis database through hiredis, with every key the cache writes
 * under the vrprjtk:v1: prefix so it can count and clear its own keys alone. CacheParseRedisUrl
 * reads the address; CacheOpenRedis connects, sets the time limit, authenticates and selects the
 * database. RedisBackend then serves the backend interface with GET, SET, INCRBY, SCAN, STRLEN and
 * DEL. Each command goes through Pipeline under a PipeSignalGuard. A failed connection, an
 * unexpected error reply or a reply of the wrong kind closes the connection through Broken, and
 * from then on each call is a fault that never reaches the server.
 */
#include "cache/cache_redis.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/cache_backend.h"
#include "cache/cache_store.h"
#include "cache/sha256.h"

namespace {

const char kBlobPrefix[] = "vrprjtk:v1:b:";
const char kManifestPrefix[] = "vrprjtk:v1:m:";
const char kHitsKey[] = "vrprjtk:v1:stats:hits";
const char kMissesKey[] = "vrprjtk:v1:stats:misses";
// The SCAN pattern that finds every key the cache wrote, blobs, manifests and counters alike.
const char kEveryKey[] = "vrprjtk:v1:*";

// Lets Reply free its hiredis reply object when it goes out of scope.
struct ReplyFree {
  void operator()(redisReply *reply) const { freeReplyObject(reply); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// A write to a connection the server closed raises SIGPIPE, which would end
// wmake: while a command runs the signal is blocked, and one it raised is
// taken before the mask is put back (the commands wmake starts never see
// either).
class PipeSignalGuard {
 public:
  PipeSignalGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // This records whether a SIGPIPE was already waiting before the block. If one was, the
    // destructor drains nothing and leaves the signal to be delivered once the mask is restored.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeSignalGuard() {
    if (!was_pending_) {
      const timespec zero{};
      // A zero timeout makes sigtimedwait return at once. It takes each pending SIGPIPE and stops
      // when none is left.
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    // The mask is restored only after the drain, so a SIGPIPE raised while blocked is never
    // delivered.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalGuard(const PipeSignalGuard &) = delete;
  PipeSignalGuard &operator=(const PipeSignalGuard &) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

// Splits the limit in milliseconds into seconds and microseconds: 2500 ms would give {2, 500000}.
timeval TimeLimit() { return {kCacheRedisTimeoutMs / 1000, (kCacheRedisTimeoutMs % 1000) * 1000}; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded; false for a broken escape.
bool Decode(std::string_view text, std::string *out) {
  out->clear();
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    // A '%' needs two characters after it. "%4" at the end is refused, and "p%40ss" decodes to
    // "p@ss".
    if (i + 2 >= text.size()) return false;
    int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

// A whole decimal number from `low` to `high`; -1 otherwise.
int Number(std::string_view text, int low, int high) {
  // Nine digits at most keep value * 10 inside an int. "6379" with the range 1..65535 gives 6379;
  // "0" gives -1.
  if (text.empty() || text.size() > 9) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high ? value : -1;
}

class RedisBackend : public CacheBackend {
 public:
  // Takes ownership of the context, which Broken or the destructor frees. The password is kept
  // only so that Scrub can mask it.
  RedisBackend(redisContext *context, std::string password) : context_(context), password_(std::move(password)) {}
  ~RedisBackend() override {
    if (context_) redisFree(context_);
  }
  RedisBackend(const RedisBackend &) = delete;
  RedisBackend &operator=(const RedisBackend &) = delete;

  // Runs one command; null with *reason when the store failed (the
  // connection is then closed for good). An error reply is returned.
  Reply Command(const std::vector<std::string_view> &words, std::string *reason) {
    std::vector<Reply> replies;
    // On success Pipeline holds exactly one reply for the one command, so replies[0] exists.
    if (!Pipeline({words}, &replies, reason)) return nullptr;
    return std::move(replies[0]);
  }

  // Sends the commands at once and takes their replies in order; false
  // with *reason when the store failed.
  bool Pipeline(const std::vector<std::vector<std::string_view>> &commands, std::vector<Reply> *replies,
                std::string *reason) {
    replies->clear();
    if (!context_) {
      *reason = "the store failed earlier in this run";
      return false;
    }
    // The guard spans both loops, because hiredis sends its buffered commands while waiting for
    // the first reply.
    PipeSignalGuard guard;
    for (const auto &words : commands) {
      std::vector<const char *> argv;
      std::vector<size_t> lengths;
      for (std::string_view word : words) {
        argv.push_back(word.data());
        lengths.push_back(word.size());
      }
      // Appending only queues the command in hiredis's output buffer. Nothing is sent before the
      // first redisGetReply, so all the commands cost one round trip.
      if (redisAppendCommandArgv(context_, static_cast<int>(argv.size()), argv.data(), lengths.data()) != REDIS_OK)
        return Fail(reason);
    }
    for (size_t i = 0; i < commands.size(); i++) {
      void *reply = nullptr;
      // Replies come back in the order the commands were appended. A failure partway leaves the
      // replies already read in the vector and closes the connection.
      if (redisGetReply(context_, &reply) != REDIS_OK || !reply) return Fail(reason);
      replies->emplace_back(static_cast<redisReply *>(reply));
    }
    return true;
  }

  // A failure of the connection: it is closed for good.
  bool Fail(std::string *reason) {
    // A blocking read past its time limit ends with EAGAIN.
    bool timed_out = context_->err == REDIS_ERR_IO && strcmp(context_->errstr, strerror(EAGAIN)) == 0;
    // The message is built from context_ before Broken frees it. The division drops the remainder:
    // a limit of 2500 ms would read "no answer within 2 s".
    return Broken(timed_out ? "no answer within " + std::to_string(kCacheRedisTimeoutMs / 1000) + " s"
                            : std::string(context_->errstr[0] ? context_->errstr : "the connection failed"),
                  reason);
  }

  // An error reply is a failure of the store too.
  bool ErrorReply(const redisReply *reply, std::string *reason) {
    return Broken("the server answered: " + std::string(reply->str, reply->len), reason);
  }

  // Closes the connection; *reason is `why` without the password.
  bool Broken(const std::string &why, std::string *reason) {
    *reason = why;
    // Every reason passes through Scrub, so any text from hiredis or the server shows "***" where
    // the password stood.
    Scrub(reason);
    if (context_) redisFree(context_);
    // A null context_ is what Pipeline checks, so every later command fails at once.
    context_ = nullptr;
    return false;
  }

  void Scrub(std::string *text) const {
    if (password_.empty()) return;
    for (size_t at; (at = text->find(password_)) != std::string::npos;) text->replace(at, password_.size(), "***");
  }

  // A GET; missing for no value or a value of another type.
  CacheAnswer Get(const std::string &key, std::string *value, std::string *reason) {
    Reply reply = Command({"GET", key}, reason);
    if (!reply) return kCacheFault;
    if (reply->type == REDIS_REPLY_STRING) {
      value->assign(reply->str, reply->len);
      return kCacheFound;
    }
    // WRONGTYPE means the key holds a value of another type. It is read as a miss, so such a value
    // does not close the store; any other error or kind of reply does.
    if (reply->type == REDIS_REPLY_NIL ||
        (reply->type == REDIS_REPLY_ERROR && strncmp(reply->str, "WRONGTYPE", 9) == 0))
      return kCacheMissing;
    if (reply->type == REDIS_REPLY_ERROR) ErrorReply(reply.get(), reason);
    else Broken("the server answered a GET with something else", reason);
    return kCacheFault;
  }

  bool Set(const std::string &key, const std::string &value, std::string *reason) {
    Reply reply = Command({"SET", key, value}, reason);
    if (!reply) return false;
    // Any reply that is not an error counts as stored.
    if (reply->type == REDIS_REPLY_ERROR) return ErrorReply(reply.get(), reason);
    return true;
  }

  CacheAnswer GetManifests(const std::string &key, std::vector<CacheManifest> *manifests,
                           std::string *reason) override {
    manifests->clear();
    std::string text;
    CacheAnswer answer = Get(kManifestPrefix + key, &text, reason);
    if (answer != kCacheFound) return answer;
    // Text that does not parse is a miss, and the vector is emptied so the caller sees no partial
    // list.
    if (!CacheParseManifests(text, manifests)) {
      manifests->clear();
      return kCacheMissing;
    }
    return kCacheFound;
  }

  CacheAnswer GetBlob(const std::string &digest, std::string *contents, std::string *reason) override {
    CacheAnswer answer = Get(kBlobPrefix + digest, contents, reason);
    // A blob's name is the digest of its bytes, so bytes that hash differently are treated as
    // absent; *contents still holds them.
    if (answer == kCacheFound && Sha256Hex(contents->data(), contents->size()) != digest) return kCacheMissing;
    return answer;
  }

  // Always written: content-addressed, so the same bytes, or a damaged value
  // replaced.
  bool PutBlob(const std::string &digest, const std::string &contents, std::string *reason) override {
    return Set(kBlobPrefix + digest, contents, reason);
  }

  bool AddManifest(const std::string &key, const CacheManifest &manifest, size_t limit,
                   std::string *reason) override {
    // A manifest that CacheIsStorable refuses is dropped without error, and the key stays as it
    // was.
    if (!CacheIsStorable(manifest)) return true;  // a miss next time
    std::vector<CacheManifest> manifests;
    // A miss leaves the list empty, so the new manifest starts the key.
    if (GetManifests(key, &manifests, reason) == kCacheFault) return false;
    // Room is made before the insert: with limit 3 and three stored, two are kept and the new one
    // goes first, leaving three.
    if (manifests.size() >= limit) manifests.resize(limit - 1);
    manifests.insert(manifests.begin(), manifest);
    // The whole list, newest first, is written back as one value.
    return Set(kManifestPrefix + key, CacheManifestsText(manifests), reason);
  }

  void TouchBlob(const std::string &) override {}  // a GET is a use for the server's LRU

  bool AddCounts(int64_t hits, int64_t misses, std::string *reason) override {
    const std::string h = std::to_string(hits), m = std::to_string(misses);
    std::vector<Reply> replies;
    // Both increments go in one round trip, and INCRBY starts a counter that does not exist yet
    // from zero.
    if (!Pipeline({{"INCRBY", kHitsKey, h}, {"INCRBY", kMissesKey, m}}, &replies, reason)) return false;
    for (const Reply &reply : replies)
      if (reply->type == REDIS_REPLY_ERROR) return ErrorReply(reply.get(), reason);
    return true;
  }

  // Calls `batch` with each batch of keys that SCAN MATCH `pattern` gives;
  // false when the store failed or `batch` said so.
  template <typename Batch>
  bool Scan(const char *pattern, Batch batch, std::string *reason) {
    std::string cursor = "0";
    do {
      // COUNT only hints at the batch size, and a batch may come back empty. The loop ends when
      // the server hands back cursor "0".
      Reply reply = Command({"SCAN", cursor, "MATCH", pattern, "COUNT", "1000"}, reason);
      if (!reply) return false;
      if (reply->type == REDIS_REPLY_ERROR) return ErrorReply(reply.get(), reason);
      if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 2 ||
          reply->element[0]->type != REDIS_REPLY_STRING || reply->element[1]->type != REDIS_REPLY_ARRAY) {
        return Broken("the server answered a SCAN with something else", reason);
      }
      cursor.assign(reply->element[0]->str, reply->element[0]->len);
      std::vector<std::string> keys;
      const redisReply *list = reply->element[1];
      for (size_t i = 0; i < list->elements; i++)
        if (list->element[i]->type == REDIS_REPLY_STRING)
          keys.emplace_back(list->element[i]->str, list->element[i]->len);
      // Empty batches are skipped, so `batch` always sees at least one key.
      if (!keys.empty() && !batch(keys)) return false;
    } while (cursor != "0");
    return true;
  }

  // The bytes of the blobs among `keys`, and how many there are.
  bool BlobSizes(const std::vector<std::string> &keys, int64_t *blobs, int64_t *size, std::string *reason) {
    std::vector<std::vector<std::string_view>> commands;
    for (const std::string &key : keys)
      if (key.compare(0, sizeof kBlobPrefix - 1, kBlobPrefix) == 0) commands.push_back({"STRLEN", key});
    std::vector<Reply> replies;
    if (!Pipeline(commands, &replies, reason)) return false;
    for (const Reply &reply : replies) {
      // A blob key holding another type answers WRONGTYPE. It still counts as a blob but adds no
      // bytes.
      if (reply->type == REDIS_REPLY_ERROR && strncmp(reply->str, "WRONGTYPE", 9) != 0)
        return ErrorReply(reply.get(), reason);
      if (reply->type == REDIS_REPLY_INTEGER) *size += reply->integer;
    }
    *blobs += static_cast<int64_t>(commands.size());
    return true;
  }

  static int64_t Entries(const std::vector<std::string> &keys) {
    int64_t entries = 0;
    for (const std::string &key : keys)
      if (key.compare(0, sizeof kManifestPrefix - 1, kManifestPrefix) == 0) entries++;
    return entries;
  }

  bool GetStats(CacheStats *stats, std::string *reason) override {
    *stats = CacheStats();
    Reply counts = Command({"MGET", kHitsKey, kMissesKey}, reason);
    if (!counts) return false;
    if (counts->type == REDIS_REPLY_ERROR) return ErrorReply(counts.get(), reason);
    // A counter never added reads back as nil, and its stat stays zero.
    if (counts->type == REDIS_REPLY_ARRAY && counts->elements == 2) {
      int64_t *into[] = {&stats->hits, &stats->misses};
      for (size_t i = 0; i < 2; i++)
        if (counts->element[i]->type == REDIS_REPLY_STRING) *into[i] = strtoll(counts->element[i]->str, nullptr, 10);
    }
    int64_t blobs = 0;
    return Scan(kEveryKey, [&](const std::vector<std::string> &keys) {
      stats->entries += Entries(keys);
      return BlobSizes(keys, &blobs, &stats->size, reason);
    }, reason);
  }

  // SCAN and DEL of the cache's own keys: other data in the database stays.
  bool Clear(CacheCleared *cleared, std::string *reason) override {
    *cleared = CacheCleared();
    return Scan(kEveryKey, [&](const std::vector<std::string> &keys) {
      // Each batch is measured before it is deleted, so the counts report what was removed. The
      // counter keys match the pattern and are removed too.
      if (!BlobSizes(keys, &cleared->blobs, &cleared->size, reason)) return false;
      cleared->entries += Entries(keys);
      std::vector<std::string_view> words = {"DEL"};
      for (const std::string &key : keys) words.push_back(key);
      // One DEL takes every key of the batch. SCAN still returns each key that stays in the
      // database throughout, so deleting along the way skips none.
      Reply reply = Command(words, reason);
      if (!reply) return false;
      if (reply->type == REDIS_REPLY_ERROR) return ErrorReply(reply.get(), reason);
      return true;
    }, reason);
  }

 private:
  redisContext *context_;  // null once the store failed
  std::string password_;   // to keep it out of reasons
};

}  // namespace

bool CacheParseRedisUrl(const std::string &url, CacheRedisAddress *address) {
  *address = CacheRedisAddress();
  const std::string_view scheme = "redis://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string_view rest = std::string_view(url).substr(scheme.size());
  // Everything before the first '/' after the scheme is the authority, and what follows is the
  // database number.
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    if (colon == std::string_view::npos) return false;  // redis://secret@host: say it with a colon
    if (!Decode(userinfo.substr(0, colon), &address->user) ||
        !Decode(userinfo.substr(colon + 1), &address->password))
      return false;
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  // A bracketed host is an IPv6 address. "[::1]:6380" gives host "::1" and port 6380, while
  // "[::1]:" with nothing after the colon is refused.
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    address->host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after[0] != ':') return false;
    if (!after.empty()) port = after.substr(1);
    if (after.size() == 1) return false;
  } else {
    size_t colon = authority.find(':');
    address->host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return false;
    }
  }
  // A port or database that is not given keeps the value it had in CacheRedisAddress().
  if (address->host.empty()) return false;
  if (!port.empty() && (address->port = Number(port, 1, 65535)) < 0) return false;
  // The path must be digits only, from 0 to 1 << 20 (1048576): "/2" gives database 2, while "/2/"
  // is refused.
  if (!path.empty() && (address->db = Number(path, 0, 1 << 20)) < 0) return false;
  return true;
}

std::string CacheRedisName(const CacheRedisAddress &address) {
  // A ':' in the host marks an IPv6 address, which is bracketed as in the URL. The user and
  // password never appear in the name.
  const bool v6 = address.host.find(':') != std::string::npos;
  return "redis://" + (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port) + "/" +
         std::to_string(address.db);
}

bool CacheOpenRedis(const CacheRedisAddress &address, std::unique_ptr<CacheBackend> *backend,
                    std::string *reason) {
  redisContext *context = nullptr;
  {
    PipeSignalGuard guard;
    context = redisConnectWithTimeout(address.host.c_str(), address.port, TimeLimit());
  }
  if (!context) {
    *reason = "cannot connect";
    return false;
  }
  if (context->err) {
    *reason = context->errstr;
    redisFree(context);
    return false;
  }
  // The connection is not for the commands wmake starts.
  fcntl(context->fd, F_SETFD, FD_CLOEXEC);
  // The connect timeout covers only the connect; this sets the same limit on every later read and
  // write.
  if (redisSetTimeout(context, TimeLimit()) != REDIS_OK) {
    *reason = "cannot set a time limit";
    redisFree(context);
    return false;
  }
  // From here on, failures go through the backend. Its Broken masks the password in the reason and
  // frees the context, and its destructor frees a context that is still open.
  auto redis = std::make_unique<RedisBackend>(context, address.password);
  if (!address.password.empty()) {
    std::vector<std::string_view> words = {"AUTH"};
    // With a user, AUTH gets both user and password; without one, it gets the password alone.
    if (!address.user.empty()) words.push_back(address.user);
    words.push_back(address.password);
    Reply reply = redis->Command(words, reason);
    if (!reply) return false;
    if (reply->type == REDIS_REPLY_ERROR) return redis->ErrorReply(reply.get(), reason);
  }
  // Also the first question to the server: one that cannot answer fails here.
  Reply reply = redis->Command({"SELECT", std::to_string(address.db)}, reason);
  // An error from SELECT, such as a database number the server does not have, makes the store
  // unusable at open time.
  if (!reply) return false;
  if (reply->type == REDIS_REPLY_ERROR) return redis->ErrorReply(reply.get(), reason);
  *backend = std::move(redis);
  return true;
}
