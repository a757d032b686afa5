#pragma once
// Private helpers of the index operations: prepared statements that are
// handed back on every path, and binding shorthands. Not for use outside
// src/index.
//
// Statements are cached per thread: preparing (parsing and planning) a
// statement costs far more than running one of these small queries, and a
// makefile run asks the index tens of thousands of questions of a few dozen
// kinds (measured by bench/run.sh). A statement is only ever used by the
// thread that prepared it; each thread's cache is finalized when the thread
// ends, and dropped when index_db has become another connection.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "index/index_connection.h"

namespace index_internal {

struct CachedStatement;

// A prepared statement for one use. Borrowed from the calling thread's cache
// when possible (reset and its bindings cleared when the Statement goes away),
// otherwise prepared for this use alone and finalized when it goes away.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt *statement, CachedStatement *cached) : statement_(statement), cached_(cached) {}
  Statement(Statement &&other) noexcept : statement_(other.statement_), cached_(other.cached_) {
    other.statement_ = nullptr;
    other.cached_ = nullptr;
  }
  Statement &operator=(Statement &&other) noexcept {
    if (this != &other) {
      Release();
      statement_ = other.statement_;
      cached_ = other.cached_;
      other.statement_ = nullptr;
      other.cached_ = nullptr;
    }
    return *this;
  }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  ~Statement() { Release(); }

  sqlite3_stmt *get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  void Release();

  sqlite3_stmt *statement_ = nullptr;
  CachedStatement *cached_ = nullptr;
};

// Prepares `sql` on index_db, or takes it ready from the calling thread's
// cache; empty when index_db is null or preparing fails. A statement text
// that is already in use on this thread (a nested query of the same kind) is
// prepared afresh for the nested use.
Statement Prepare(const char *sql);

inline bool BindInt(const Statement &statement, int index, int32_t value) {
  return sqlite3_bind_int(statement.get(), index, value) == SQLITE_OK;
}

// Binds a copy of `text`, or SQL NULL when text is null.
inline bool BindText(const Statement &statement, int index, const char *text) {
  if (text == nullptr) return sqlite3_bind_null(statement.get(), index) == SQLITE_OK;
  return sqlite3_bind_text(statement.get(), index, text, -1, SQLITE_TRANSIENT) == SQLITE_OK;
}

// Binds `id`, or SQL NULL when it is negative.
inline bool BindIdOrNull(const Statement &statement, int index, int32_t id) {
  if (id < 0) return sqlite3_bind_null(statement.get(), index) == SQLITE_OK;
  return BindInt(statement, index, id);
}

// Steps a statement that returns no rows; true when it ran to completion.
inline bool StepDone(const Statement &statement) {
  return sqlite3_step(statement.get()) == SQLITE_DONE;
}

// Steps to the first row and reads its first column as an integer; `fallback`
// when there is no row or the value is NULL.
inline int64_t StepFirstInt(const Statement &statement, int64_t fallback) {
  if (sqlite3_step(statement.get()) != SQLITE_ROW) return fallback;
  if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) return fallback;
  return sqlite3_column_int64(statement.get(), 0);
}

// A copy of `text` from the heap (on_heap non-zero, zero-filled) or malloc;
// null when there is no memory.
char *CopyText(const std::string &text, int on_heap);

// A copy of `ids` from the heap (on_heap non-zero) or malloc, with
// *count_out its length; null (and 0) when `ids` is empty or there is no
// memory.
int32_t *CopyIds(const std::vector<int32_t> &ids, int *count_out, int on_heap);

// Runs `count_sql` and then `list_sql`, both with `key` bound as their one
// parameter, and collects the first column of the listing into an id array
// from the heap (on_heap non-zero) or malloc. *count_out is the number of ids
// actually stored; null (and 0) when there are none or anything fails.
int32_t *CollectIds(const char *count_sql, const char *list_sql, int32_t key, int *count_out, int on_heap);

}  // namespace index_internal
