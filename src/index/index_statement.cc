#include "index/index_statement.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <new>
#include <unordered_map>

#include "util/heap.h"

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

char *CopyText(const std::string &text, int on_heap) {
  size_t size = text.size() + 1;
  char *copy = static_cast<char *>(on_heap != 0 ? HeapAlloc(0, HEAP_ZERO_MEMORY, size) : malloc(size));
  if (copy != nullptr) memcpy(copy, text.c_str(), size);
  return copy;
}

int32_t *CopyIds(const std::vector<int32_t> &ids, int *count_out, int on_heap) {
  *count_out = 0;
  if (ids.empty()) return nullptr;
  size_t size = ids.size() * sizeof(int32_t);
  int32_t *copy = static_cast<int32_t *>(on_heap != 0 ? HeapAlloc(0, HEAP_ZERO_MEMORY, size) : malloc(size));
  if (copy == nullptr) return nullptr;
  memcpy(copy, ids.data(), size);
  *count_out = static_cast<int>(ids.size());
  return copy;
}

int32_t *CollectIds(const char *count_sql, const char *list_sql, int32_t key, int *count_out, int on_heap) {
  *count_out = 0;
  Statement counting = Prepare(count_sql);
  if (!counting || !BindInt(counting, 1, key)) return nullptr;
  int64_t count = StepFirstInt(counting, 0);
  if (count <= 0) return nullptr;

  size_t size = static_cast<size_t>(count) * sizeof(int32_t);
  int32_t *ids = static_cast<int32_t *>(on_heap != 0 ? HeapAlloc(0, HEAP_ZERO_MEMORY, size) : malloc(size));
  if (ids == nullptr) return nullptr;
  int stored = 0;
  Statement listing = Prepare(list_sql);
  if (listing && BindInt(listing, 1, key)) {
    while (stored < count && sqlite3_step(listing.get()) == SQLITE_ROW)
      ids[stored++] = static_cast<int32_t>(sqlite3_column_int(listing.get(), 0));
  }
  // The count is what was stored, so no unset entry is ever handed out.
  if (stored == 0) {
    if (on_heap != 0)
      HeapFree(0, 0, ids);
    else
      free(ids);
    return nullptr;
  }
  *count_out = stored;
  return ids;
}

}  // namespace index_internal
