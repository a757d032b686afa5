#include "index/index_statement.h"

#include <string>
#include <string_view>
#include <new>
#include <unordered_map>

namespace index_internal {

// One cached statement of one thread. `in_use` while a Statement holds it;
// `detached` once its cache has let go of it (the connection changed while it
// was in use), so that the holder finalizes it and frees the entry.
struct CachedStatement {
  sqlite3_stmt *statement = nullptr;
  bool in_use = false;
  bool detached = false;
};

namespace {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The statements one thread has prepared on `connection`, by statement text.
struct StatementCache {
  sqlite3 *connection = nullptr;
  std::unordered_map<std::string, CachedStatement *, TextHash, std::equal_to<>> entries;

  StatementCache() = default;
  StatementCache(const StatementCache &) = delete;
  StatementCache &operator=(const StatementCache &) = delete;
  ~StatementCache() { Clear(); }

  // Finalizes every statement that is not in use; one in use is finalized by
  // its holder.
  void Clear() {
    for (auto &entry : entries) {
      CachedStatement *cached = entry.second;
      if (cached->in_use) {
        cached->detached = true;
        continue;
      }
      sqlite3_finalize(cached->statement);
      delete cached;
    }
    entries.clear();
  }
};

thread_local StatementCache cache;

sqlite3_stmt *PrepareAlone(const char *sql) {
  sqlite3_stmt *raw = nullptr;
  if (sqlite3_prepare_v2(index_db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return raw;
}

}  // namespace

void Statement::Release() {
  if (statement_ == nullptr) return;
  if (cached_ == nullptr || cached_->detached) {
    sqlite3_finalize(statement_);
    delete cached_;
  } else {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    cached_->in_use = false;
  }
  statement_ = nullptr;
  cached_ = nullptr;
}

Statement Prepare(const char *sql) {
  if (index_db == nullptr || sql == nullptr) return Statement();
  if (cache.connection != index_db) {
    cache.Clear();
    cache.connection = index_db;
  }
  auto found = cache.entries.find(std::string_view(sql));
  if (found != cache.entries.end()) {
    CachedStatement *cached = found->second;
    if (cached->in_use) return Statement(PrepareAlone(sql), nullptr);
    cached->in_use = true;
    return Statement(cached->statement, cached);
  }
  sqlite3_stmt *raw = PrepareAlone(sql);
  if (raw == nullptr) return Statement();
  CachedStatement *cached = new (std::nothrow) CachedStatement;
  if (cached == nullptr) return Statement(raw, nullptr);
  cached->statement = raw;
  cached->in_use = true;
  cache.entries.emplace(sql, cached);
  return Statement(raw, cached);
}

}  // namespace index_internal
