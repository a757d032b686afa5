/*
 * Resets and queries the in-memory index that index_db points at. CloseIndex configures SQLite on
 * its first call and closes any open handle, and ResetIndex opens a new index after it. QueryInt
 * and QueryText each read a single value through a helper that prepares the statement and steps to
 * its first row.
 */
#include "index_fixture.h"

#include <pthread.h>
#include <sqlite3.h>

#include <memory>

#include "index/index_db.h"

namespace vrtest {

namespace {

struct StatementCloser {
  void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// Returns an empty Statement when index_db is null, preparation fails or the first step yields no
// row, so callers only test for emptiness.
Statement PrepareFirstRow(const char *sql) {
  sqlite3_stmt *raw = nullptr;
  if (index_db == nullptr || sqlite3_prepare_v2(index_db, sql, -1, &raw, nullptr) != SQLITE_OK)
    return Statement();
  Statement statement(raw);
  if (sqlite3_step(raw) != SQLITE_ROW) return Statement();
  return statement;
}

}  // namespace

void CloseIndex() {
  static bool configured = [] {
    // Fails harmlessly when the library was already initialised.
    sqlite3_config(SQLITE_CONFIG_SERIALIZED);
    sqlite3_initialize();
    return true;
  }();
  (void)configured;
  // Resetting the pointer after closing keeps a second call from closing the same handle twice.
  if (index_db != nullptr) sqlite3_close_v2(index_db);
  index_db = nullptr;
}

void ResetIndex() {
  CloseIndex();
  // InitializeIndexing initialises the mutex again; it must not be in use.
  pthread_mutex_destroy(&freeze_module_tables_mutex);
  InitializeIndexing();
}

int64_t QueryInt(const char *sql) {
  Statement statement = PrepareFirstRow(sql);
  // An SQL NULL is folded into -1, the same value as no row.
  if (!statement || sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) return -1;
  return sqlite3_column_int64(statement.get(), 0);
}

std::string QueryText(const char *sql) {
  Statement statement = PrepareFirstRow(sql);
  if (!statement) return "<none>";
  const unsigned char *text = sqlite3_column_text(statement.get(), 0);
  if (text == nullptr) return "<null>";
  return reinterpret_cast<const char *>(text);
}

}  // namespace vrtest
