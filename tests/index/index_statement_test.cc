#include "index/index_statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>
#include <vector>

#include "index/index_db.h"
#include "support/index_fixture.h"

namespace {

using index_internal::BindInt;
using index_internal::Prepare;
using index_internal::Statement;

class IndexStatementTest : public vrtest::IndexTest {
 protected:
  void SetUp() override {
    vrtest::IndexTest::SetUp();
    sqlite3_exec(index_db, "CREATE TABLE numbers(n INTEGER); INSERT INTO numbers VALUES(1),(2),(3);",
                 nullptr, nullptr, nullptr);
  }
};

const char kNumbers[] = "SELECT n FROM numbers WHERE n >= ? ORDER BY n";

std::vector<int> Rows(const Statement &statement) {
  std::vector<int> rows;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) rows.push_back(sqlite3_column_int(statement.get(), 0));
  return rows;
}

// A statement handed back half read starts again from its first row, with
// its old bindings gone.
TEST_F(IndexStatementTest, ReusedStatementStartsAfresh) {
  {
    Statement first = Prepare(kNumbers);
    ASSERT_TRUE(first);
    ASSERT_TRUE(BindInt(first, 1, 2));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(first.get()));
  }
  Statement again = Prepare(kNumbers);
  ASSERT_TRUE(again);
  EXPECT_TRUE(Rows(again).empty()) << "unbound, so n >= NULL: nothing";
  sqlite3_reset(again.get());
  ASSERT_TRUE(BindInt(again, 1, 1));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), Rows(again));
}

// The same query asked again while it is still being read (a nested lookup
// of the same kind) gets a statement of its own; neither disturbs the other.
TEST_F(IndexStatementTest, NestedUseOfTheSameText) {
  Statement outer = Prepare(kNumbers);
  ASSERT_TRUE(outer && BindInt(outer, 1, 1));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(outer.get()));
  {
    Statement inner = Prepare(kNumbers);
    ASSERT_TRUE(inner && BindInt(inner, 1, 3));
    EXPECT_NE(outer.get(), inner.get());
    EXPECT_EQ(std::vector<int>{3}, Rows(inner));
  }
  EXPECT_EQ((std::vector<int>{2, 3}), Rows(outer));
  Statement moved = std::move(outer);
  EXPECT_FALSE(outer);
  EXPECT_TRUE(moved);
}

// A new connection (the fixture opens one per test) never gets a statement
// prepared on the old one, also on another thread, and a statement still
// held when the connection changes stays usable until it is handed back.
TEST_F(IndexStatementTest, StatementsFollowTheConnection) {
  Statement held = Prepare("SELECT COUNT(*) FROM numbers");
  ASSERT_TRUE(held);
  sqlite3 *old_connection = index_db;
  Prepare(kNumbers);  // cached on the old connection
  index_db = nullptr;
  EXPECT_FALSE(Prepare(kNumbers)) << "no connection: no statement";
  sqlite3_open_v2(":memory:", &index_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                  nullptr);
  sqlite3_exec(index_db, "CREATE TABLE numbers(n INTEGER); INSERT INTO numbers VALUES(7);", nullptr,
               nullptr, nullptr);
  Statement fresh = Prepare(kNumbers);
  ASSERT_TRUE(fresh && BindInt(fresh, 1, 0));
  EXPECT_EQ(index_db, sqlite3_db_handle(fresh.get()));
  EXPECT_EQ(std::vector<int>{7}, Rows(fresh));
  std::thread([] {
    Statement other = Prepare(kNumbers);
    ASSERT_TRUE(other);
    EXPECT_EQ(index_db, sqlite3_db_handle(other.get()));
  }).join();

  EXPECT_EQ(old_connection, sqlite3_db_handle(held.get()));
  EXPECT_EQ(SQLITE_ROW, sqlite3_step(held.get()));
  EXPECT_EQ(3, sqlite3_column_int(held.get(), 0));
  held = Statement();
  sqlite3_close_v2(old_connection);
}

TEST_F(IndexStatementTest, BadTextGivesNoStatement) {
  EXPECT_FALSE(Prepare("SELECT FROM WHERE"));
  EXPECT_FALSE(Prepare(nullptr));
  EXPECT_FALSE(Prepare("SELECT FROM WHERE")) << "failures are not cached";
}

}  // namespace
