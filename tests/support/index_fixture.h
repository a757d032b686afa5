#pragma once
// A fresh in-memory project index for each test: closes whatever index_db is
// open and runs InitializeIndexing again, so ids start over at 101 (projects,
// folders) and 1000001 (files).
//
//   class MyTest : public vrtest::IndexTest {};
//   TEST_F(MyTest, Something) { int32_t p = IndexingInsertProject("p", nullptr); ... }
//
// or call vrtest::ResetIndex() from a fixture of your own.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vrtest {

// Configures SQLite for serialized threading (once), closes the open index
// (if any) and initialises a new one. freeze_module_tables_mutex is left
// unlocked and initialised.
void ResetIndex();

// Closes the open index and leaves index_db null, as after a failed open:
// every index operation must then return its failure value.
void CloseIndex();

// The first column of the first row of `sql` run on index_db as an integer;
// -1 when there is no row or the statement fails.
int64_t QueryInt(const char *sql);

// The first column of the first row of `sql` as text; "<null>" for SQL NULL,
// "<none>" when there is no row or the statement fails.
std::string QueryText(const char *sql);

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetIndex(); }
  void TearDown() override { ResetIndex(); }
};

}  // namespace vrtest
