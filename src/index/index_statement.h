#pragma once
// Private helpers of the index operations: prepared statements that are
// finalized on every path, and binding shorthands. Not for use outside
// src/index.

#include <sqlite3.h>

#include <cstdint>
#include <memory>

#include "index/index_db.h"

namespace index_internal {

struct StatementFinalizer {
  void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
// Finalizes its statement when it goes away.
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Prepares `sql` on index_db; empty when index_db is null or preparing fails.
inline Statement Prepare(const char *sql) {
  sqlite3_stmt *raw = nullptr;
  if (index_db == nullptr || sqlite3_prepare_v2(index_db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return Statement();
  }
  return Statement(raw);
}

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

}  // namespace index_internal
