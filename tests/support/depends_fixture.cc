/*
 * Provides the dependency scanner tests with readable dumps of the modules_provided,
 * modules_required and included_files tables, read through index_db, and with scanner and compiler
 * setup shared by the whole process. The scanner is initialised once, and a single static compiler
 * options record is what opts is pointed at. DependsTest::SetUp first resets the index, then
 * initialises the scanner and selects gfortran, so each test starts from an empty index with the
 * same compiler record.
 */
#include "depends_fixture.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "depends/fortran_depends.h"
#include "index/index_db.h"
#include "settings/compiler_options.h"

namespace vrtest {

namespace {

// Joins the first column of every row with separator. A null index_db or a statement that fails to
// prepare gives "<error>", no rows give an empty string, and a NULL value is written as "<null>".
std::string ColumnList(const std::string &sql, const char *separator) {
  sqlite3_stmt *raw = nullptr;
  if (!index_db || sqlite3_prepare_v2(index_db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
    return "<error>";
  // The unique_ptr finalizes the statement on every return path, including the normal one after
  // the loop.
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(raw, sqlite3_finalize);
  std::string out;
  bool first = true;
  while (sqlite3_step(raw) == SQLITE_ROW) {
    if (!first) out += separator;
    first = false;
    const unsigned char *text = sqlite3_column_text(raw, 0);
    out += text ? reinterpret_cast<const char *>(text) : "<null>";
  }
  return out;
}

// The ids are integers formatted by std::to_string and the table name comes from this file, so
// plain concatenation builds the query; ORDER BY name keeps repeats next to each other, e.g.
// "a,a,b".
std::string Names(const char *table, int32_t file, int32_t project) {
  return ColumnList(std::string("SELECT name FROM ") + table + " WHERE file=" + std::to_string(file) +
                    " AND project=" + std::to_string(project) + " ORDER BY name",
                    ",");
}

}  // namespace

void InitializeDependenciesOnce() {
  // The function-local static is initialised by the lambda on the first call only, so
  // InitializeDependencies runs once per process.
  static bool done = [] {
    InitializeDependencies();
    return true;
  }();
  (void)done;
}

void UseFortranCompiler(const char *fortran) {
  // One record for the whole run; no worker outlives the test that set it.
  static CompilerOptions record = {};
  // The previous string is freed before it is replaced; on the first call the zero-filled record
  // holds a null pointer, which free ignores.
  free(record.fortran_location);
  record.fortran_location = fortran ? strdup(fortran) : nullptr;
  opts = &record;
}

std::string Relations(int32_t file, int32_t project) {
  return "provided: " + Names("modules_provided", file, project) +
         " | required: " + Names("modules_required", file, project) +
         " | included: " + Names("included_files", file, project);
}

std::string AllRelations() {
  return ColumnList(
      "SELECT file || ' ' || project || ' ' || t || ' ' || name FROM ("
      "SELECT file, project, 'provided' AS t, name FROM modules_provided UNION ALL "
      "SELECT file, project, 'required' AS t, name FROM modules_required UNION ALL "
      "SELECT file, project, 'included' AS t, name FROM included_files) "
      "ORDER BY t, file, project, name",
      "\n");
}

void DependsTest::SetUp() {
  IndexTest::SetUp();
  InitializeDependenciesOnce();
  UseFortranCompiler("gfortran");
}

}  // namespace vrtest
