#include "index/index_db.h"

#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "index/index_files.h"
#include "support/index_fixture.h"
#include "util/heap.h"

namespace {

using vrtest::QueryInt;
using vrtest::QueryText;

// Empty subclass: all setup and teardown come from vrtest::IndexTest.
class IndexDbTest : public vrtest::IndexTest {};

// Ids do not start at 1. The first project gets 101 and the first file 1000001, and each later
// insert takes the next value in its own sequence.
TEST_F(IndexDbTest, StartsEmptyAndNumbersFromTheSeedRows) {
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM projects"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM folders"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM files"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM dependency_queue"));

  int32_t project = IndexingInsertProject("demo", "/p/demo.prj");
  EXPECT_EQ(101, project);
  // A new project's root folder carries the project's own id, so 101 is both the project and its
  // root folder.
  EXPECT_EQ(101, IndexingGetProjectRoot(project));
  EXPECT_EQ(1000001, IndexingInsertFile("/p/a.f90"));
  EXPECT_EQ(1000002, IndexingInsertFile("/p/b.f90"));
  // The project file name is optional: nullptr still gives a row and the next id, 102.
  EXPECT_EQ(102, IndexingInsertProject("second", nullptr));
}

TEST_F(IndexDbTest, PragmasAreInEffect) {
  EXPECT_EQ(1, QueryInt("PRAGMA foreign_keys"));
  // A membership naming a project that does not exist is refused.
  int32_t file = IndexingInsertFile("/p/a.f90");
  // Neither project 999 nor folder 999 exists, so no project_files row is stored and the call
  // returns -1 instead of a file id.
  EXPECT_EQ(-1, IndexingSetFileProject(file, 999, 999));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM project_files"));
}

// The counts pin the schema: adding or dropping a table, view or trigger means changing these
// numbers. SQLite's internal sqlite_ tables are left out of the table count.
TEST_F(IndexDbTest, SchemaHasEveryTableViewAndTrigger) {
  // The system headers a preprocessed source read have a table of their own.
  EXPECT_EQ(29, QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"));
  // Views and triggers are counted with no name filter, because SQLite keeps none of its own of
  // these types.
  EXPECT_EQ(7, QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='view'"));
  EXPECT_EQ(2, QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'"));
  // Each named index must exist exactly once; << name reports which one is missing.
  for (const char *name : {"file_names", "element_names", "modules_required_files", "modules_provided_files"}) {
    std::string sql = std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='") + name + "'";
    EXPECT_EQ(1, QueryInt(sql.c_str())) << name;
  }
  // Selecting from a view makes SQLite compile its definition, so a view that names a dropped
  // table or column fails here. On empty tables each one must count 0 rows.
  for (const char *view : {"variables_in_file_view", "required_project_modules", "element_used_module_ids",
                           "element_accessing_common_block", "project_files_with_names",
                           "project_common_blocks", "project_common_block_names"}) {
    std::string sql = std::string("SELECT COUNT(*) FROM ") + view;
    EXPECT_EQ(0, QueryInt(sql.c_str())) << view;
  }
}

// Projects hold tens of thousands of files: a query that runs once per file or
// per module must find its rows through an index, never by scanning a table.
TEST_F(IndexDbTest, PerFileQueriesUseIndexes) {
  // Statements are only prepared, never stepped, so no values are bound. ?1 in the EXISTS
  // statement binds one parameter to all three subqueries.
  const char *const kQueries[] = {
      "SELECT id FROM files WHERE name=? LIMIT 1",
      "SELECT enabled FROM project_files WHERE file=?",
      "SELECT enabled FROM project_files WHERE file=? AND project=?",
      "SELECT COUNT(*) FROM project_files WHERE file=?;",
      "SELECT project FROM project_files WHERE file=?;",
      "SELECT EXISTS(SELECT 1 FROM project_files WHERE project=? AND file=? LIMIT 1);",
      "SELECT file FROM project_files_with_names WHERE base_name=? AND project=? LIMIT 1",
      "SELECT file FROM project_files WHERE file=? AND folder=? LIMIT 1",
      "SELECT id, name FROM folders WHERE parent=? ORDER BY name ASC",
      "SELECT COUNT(*) FROM folders WHERE parent=?",
      "SELECT id FROM folders WHERE project=? AND parent IS NULL LIMIT 1",
      "SELECT name FROM required_project_modules WHERE file = ? AND project = ?",
      "SELECT name FROM required_project_modules WHERE file = ?",
      "SELECT COUNT(*) FROM modules_provided WHERE file = ? AND project = ? AND name = ?",
      "SELECT COUNT(*) FROM modules_required WHERE name = ? AND file = ?",
      "SELECT COUNT(*) FROM modules_required WHERE name = ? AND project = ?",
      "SELECT COUNT(*) FROM modules_required WHERE name = ?",
      "SELECT name FROM modules_required WHERE file = ?",
      "SELECT name FROM modules_provided WHERE file = ?",
      "SELECT name FROM modules_provided WHERE file = ? AND project = ?",
      "SELECT name FROM included_files WHERE file=? AND project=?",
      "SELECT name FROM files WHERE id = ? LIMIT 1",
      "SELECT relative_name FROM files WHERE id = ? LIMIT 1",
      "UPDATE files SET refcount=? WHERE id=?",
      "SELECT EXISTS(SELECT 1 FROM modules_provided WHERE file=?1) OR "
      "EXISTS(SELECT 1 FROM modules_required WHERE file=?1) OR "
      "EXISTS(SELECT 1 FROM included_files WHERE file=?1)",
      "DELETE FROM modules_provided WHERE file=?",
      "DELETE FROM modules_required WHERE file=?",
      "DELETE FROM included_files WHERE file=?",
      "DELETE FROM system_included_files WHERE file=?",
      "INSERT INTO included_files(file, project, name) SELECT file, ?, name FROM included_files "
      "WHERE project=? AND file=?",
  };
  for (const char *query : kQueries) {
    std::string explain = std::string("EXPLAIN QUERY PLAN ") + query;
    sqlite3_stmt *statement = nullptr;
    // EXPLAIN QUERY PLAN gives one row per plan step, and column 3 holds that step's detail text.
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(index_db, explain.c_str(), -1, &statement, nullptr)) << query;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::string detail = reinterpret_cast<const char *>(sqlite3_column_text(statement, 3));
      // rfind(..., 0) is a starts-with test. Full-table steps begin with "SCAN ", while index
      // lookups begin with "SEARCH ". The only scan allowed is SCAN CONSTANT ROW, which SQLite
      // reports for a SELECT with no FROM, such as an outer SELECT EXISTS(...).
      if (detail.rfind("SCAN ", 0) == 0) {
        EXPECT_EQ("SCAN CONSTANT ROW", detail) << query;
      }
    }
    // A failed prepare never reaches this line, because ASSERT_EQ returns from the test first.
    sqlite3_finalize(statement);
  }
}

// The file is inserted with no project, and the queue row still holds its id. The trigger writes
// it inside SQLite, so the test reads dependency_queue directly.
TEST_F(IndexDbTest, NewFilesAreQueuedByTheTrigger) {
  int32_t file = IndexingInsertFile("/p/a.f90");
  EXPECT_EQ(file, QueryInt("SELECT file FROM dependency_queue"));
}

TEST_F(IndexDbTest, ProjectDeleteCascadesToFolders) {
  int32_t project = IndexingInsertProject("demo", nullptr);
  IndexingInsertSubFolder("src", IndexingGetProjectRoot(project));
  EXPECT_EQ(2, QueryInt("SELECT COUNT(*) FROM folders"));
  sqlite3_exec(index_db, "DELETE FROM projects", nullptr, nullptr, nullptr);
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM folders"));
}

// IndexingGetTextField returns memory released with free. The H-prefixed getters return memory
// released with HeapFree from util/heap. Each free must match the getter that made the string.
TEST_F(IndexDbTest, GetAndUpdateFields) {
  int32_t project = IndexingInsertProject("demo", "/p/demo.prj");
  char *name = IndexingGetTextField(project, "projects", "filename");
  ASSERT_NE(nullptr, name);
  EXPECT_STREQ("/p/demo.prj", name);
  free(name);
  char *heap_name = HIndexingGetTextField(project, "projects", "name");
  ASSERT_NE(nullptr, heap_name);
  EXPECT_STREQ("demo", heap_name);
  HeapFree(0, 0, heap_name);

  IndexingUpdateTextField(project, "projects", "syntax_dir", "/syn");
  EXPECT_EQ("/syn", QueryText("SELECT syntax_dir FROM projects"));
  // A null value stores SQL NULL, which QueryText shows as "<null>".
  IndexingUpdateTextField(project, "projects", "syntax_dir", nullptr);
  EXPECT_EQ("<null>", QueryText("SELECT syntax_dir FROM projects"));

  // modified starts at 0 for a new project. options, used in the next test, starts NULL.
  EXPECT_EQ(0, IndexingGetIntField(project, "projects", "modified"));
  IndexingUpdateIntField(project, "projects", "modified", 42);
  EXPECT_EQ(42, IndexingGetIntField(project, "projects", "modified"));
  EXPECT_EQ(42, HIndexingGetIntField(project, "projects", "modified"));
}

// Failure is -1 for integers and nullptr for text. It comes back whether the stored value is NULL,
// the row is missing, the id is negative, or the table or field name is null. An integer field
// that really holds -1 therefore reads the same as a failure.
TEST_F(IndexDbTest, GettersGiveFailureValues) {
  int32_t project = IndexingInsertProject("demo", nullptr);
  EXPECT_EQ(nullptr, IndexingGetTextField(project, "projects", "filename"));  // NULL value
  EXPECT_EQ(-1, IndexingGetIntField(project, "projects", "options"));         // NULL value
  EXPECT_EQ(-1, IndexingGetIntField(project + 1, "projects", "modified"));    // no row
  EXPECT_EQ(nullptr, IndexingGetTextField(project + 1, "projects", "name"));
  EXPECT_EQ(-1, IndexingGetIntField(-5, "projects", "modified"));
  EXPECT_EQ(nullptr, HIndexingGetTextField(-1, "projects", "name"));
  EXPECT_EQ(-1, IndexingGetIntField(project, nullptr, "modified"));
  EXPECT_EQ(-1, HIndexingGetIntField(project, "projects", nullptr));
}

// Names are formatted into the statement text, so anything that is not a
// fixed identifier of the schema is refused rather than run.
TEST_F(IndexDbTest, AccessorsRefuseNamesOutsideTheSchema) {
  int32_t project = IndexingInsertProject("demo", nullptr);
  // Each of these strings would change the statement if pasted into it. All must be refused, and
  // the two updates must leave name and modified as they were, which the reads below check.
  EXPECT_EQ(-1, IndexingGetIntField(project, "projects", "id; DROP TABLE files"));
  EXPECT_EQ(nullptr, IndexingGetTextField(project, "projects WHERE 1=1 --", "name"));
  EXPECT_EQ(-1, IndexingGetIntField(project, "projects", "no_such_field"));
  // sqlite_master is a real table, but it is not one of the schema's own, so it is refused as
  // well.
  EXPECT_EQ(-1, IndexingGetIntField(project, "sqlite_master", "rootpage"));
  IndexingUpdateIntField(project, "projects", "modified=1, name", 7);
  IndexingUpdateTextField(project, "projects", "name=name, filename", "x");
  EXPECT_EQ("demo", QueryText("SELECT name FROM projects"));
  EXPECT_EQ(0, QueryInt("SELECT modified FROM projects"));
  // The files table still exists, so the DROP TABLE text never ran.
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM sqlite_master WHERE name='files'"));
}

// The third argument picks the allocator: 0 means release with free, 1 means release with
// HeapFree. Non-text values are converted, so 12 becomes "12". NULL gives nullptr, but an empty
// string gives an allocated "" that must still be released.
TEST_F(IndexDbTest, SafeGetTextColumn) {
  sqlite3_stmt *statement = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(index_db, "SELECT 'abc', NULL, '', 12", -1, &statement, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement));
  char *text = MGIndexSafeGetTextColumn(statement, 0, 0);
  EXPECT_STREQ("abc", text);
  free(text);
  char *heap_text = MGIndexSafeGetTextColumn(statement, 3, 1);
  EXPECT_STREQ("12", heap_text);
  HeapFree(0, 0, heap_text);
  EXPECT_EQ(nullptr, MGIndexSafeGetTextColumn(statement, 1, 1));
  char *empty = MGIndexSafeGetTextColumn(statement, 2, 0);
  EXPECT_STREQ("", empty);
  free(empty);
  sqlite3_finalize(statement);
}

// sqlite3_get_autocommit is 0 while a transaction is open and nonzero once it ends, so the two
// checks show that Begin opened a transaction and Commit closed it.
TEST_F(IndexDbTest, TransactionsCommit) {
  IndexingBeginTransaction();
  EXPECT_EQ(0, sqlite3_get_autocommit(index_db));
  IndexingInsertFile("/p/a.f90");
  IndexingCommitTransaction();
  EXPECT_NE(0, sqlite3_get_autocommit(index_db));
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM files"));
}

// A null name is skipped rather than stored, so three calls leave two rows. The second argument is
// stored in the type column.
TEST_F(IndexDbTest, TemporariesAreRecorded) {
  IndexingReportTemporary("/tmp/x.f90", 0);
  IndexingReportTemporary("/tmp/dir", 1);
  IndexingReportTemporary(nullptr, 0);
  EXPECT_EQ(2, QueryInt("SELECT COUNT(*) FROM temporaries"));
  EXPECT_EQ(1, QueryInt("SELECT type FROM temporaries WHERE name='/tmp/dir'"));
}

TEST_F(IndexDbTest, QuickDescriptionFunction) {
  EXPECT_EQ("Line 1 in a.f90", QueryText("SELECT _BUILD_QUICK_EDESC(0, 'a.f90')"));
  EXPECT_EQ("Line 120 in dir/b.f90", QueryText("SELECT _BUILD_QUICK_EDESC(119, 'dir/b.f90')"));
  EXPECT_EQ("<null>", QueryText("SELECT _BUILD_QUICK_EDESC('a.f90', 0)"));
  EXPECT_EQ("<null>", QueryText("SELECT _BUILD_QUICK_EDESC('1', 'a.f90')"));
}

// 'subroutine' maps to 0. QueryInt reports a NULL result as -1.
TEST_F(IndexDbTest, QuickTypeFunction) {
  EXPECT_EQ(0, QueryInt("SELECT _QUICK_TYPE('subroutine')"));
  // A wrong argument gives NULL to the query that asked, and nothing is
  // printed: the caller decides whether it is worth a message.
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, QueryInt("SELECT _QUICK_TYPE(3)"));  // NULL
  // Flush before reading the capture so that anything still buffered in stdout is counted.
  fflush(stdout);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

// A plain TEST, not the fixture, because it only needs a closed index. Each call with a result
// must return its failure value, and the void calls must simply return without crashing.
TEST(IndexDbClosed, EveryGenericOperationFailsQuietly) {
  vrtest::CloseIndex();
  EXPECT_EQ(nullptr, IndexingGetTextField(101, "projects", "name"));
  EXPECT_EQ(nullptr, HIndexingGetTextField(101, "projects", "name"));
  EXPECT_EQ(-1, IndexingGetIntField(101, "projects", "type"));
  EXPECT_EQ(-1, HIndexingGetIntField(101, "projects", "type"));
  IndexingUpdateIntField(101, "projects", "type", 1);
  IndexingUpdateTextField(101, "projects", "name", "x");
  IndexingBeginTransaction();
  IndexingCommitTransaction();
  IndexingReportTemporary("/tmp/x", 0);
  // Reopen the index so that later tests have a working database.
  vrtest::ResetIndex();
}

}  // namespace
