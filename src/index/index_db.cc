#include "index/index_db.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include <unistd.h>

#include "index/index_statement.h"
#include "util/heap.h"
#include "util/host.h"
#include "util/owned.h"

sqlite3 *index_db = nullptr;
// Statically initialised as well, so that it is usable (and may be destroyed)
// before InitializeIndexing; lives until the process exits.
pthread_mutex_t freeze_module_tables_mutex = PTHREAD_MUTEX_INITIALIZER;

using index_internal::BindInt;
using index_internal::BindText;
using index_internal::Prepare;
using index_internal::Statement;

namespace {

// Read-write, create, full mutex.
constexpr int kOpenFlags = 0x10006;

const char *const kPragmas[] = {
    "PRAGMA foreign_keys = ON;",
    "PRAGMA count_changes = OFF;",
    "PRAGMA journal_mode = OFF;",
};

// The schema shared with the development environment, in creation order. The
// toolkit uses only part of it; the rest is created and left empty. Foreign
// keys are on, so the cascades are enforced (the seed rows rely on that).
const char *const kSchema[] = {
    "CREATE TABLE projects(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "filename TEXT, type INTEGER DEFAULT 0, options TEXT DEFAULT NULL, modified INTEGER DEFAULT 0, "
    "menuid INTEGER DEFAULT 0, vcs TEXT DEFAULT NULL, syntax_dir TEXT DEFAULT NULL);",
    "CREATE TABLE folders(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "parent INTEGER DEFAULT 0, project INTEGER REFERENCES projects(id) ON DELETE CASCADE, "
    "state INTEGER DEFAULT 0);",
    "CREATE TABLE files(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT UNIQUE NOT NULL COLLATE NOCASE, "
    "base_name TEXT NOT NULL COLLATE NOCASE, relative_name TEXT DEFAULT NULL, refcount DEFAULT 0, "
    "updated INTEGER DEFAULT 0, dependency_checked INTEGER DEFAULT 0, vcs TEXT DEFAULT NULL, "
    "vcs_status INTEGER DEFAULT 0);",
    "CREATE TABLE project_files(file INTEGER REFERENCES files(id) ON DELETE CASCADE, "
    "project INTEGER REFERENCES projects(id) ON DELETE CASCADE, "
    "folder INTEGER REFERENCES folders(id) ON DELETE CASCADE, enabled INTEGER DEFAULT 1);",
    "CREATE INDEX file_names ON files(name);",
    "CREATE TABLE project_tools(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "command_line TEXT NOT NULL, working_directory TEXT DEFAULT NULL, open_console INTEGER DEFAULT 0, "
    "menu_id INTEGER DEFAULT 0, project INTEGER DEFAULT NULL REFERENCES projects(id) ON DELETE CASCADE);",
    "CREATE TABLE elements(id INTEGER PRIMARY KEY ASC, name TEXT, type TEXT, "
    "file INTEGER REFERENCES files(id) ON DELETE CASCADE, parent INTEGER DEFAULT -1, line INTEGER, "
    "close_line INTEGER DEFAULT 0);",
    "CREATE TABLE external_elements(id INTEGER PRIMARY KEY ASC, name TEXT, type TEXT, "
    "parent INTEGER DEFAULT -1, intrinsic INTEGER DEFAULT 0);",
    "CREATE INDEX element_names ON elements(name, type);",
    "CREATE TABLE inherits(id INTEGER PRIMARY KEY ASC, "
    "super INTEGER REFERENCES elements(id) ON DELETE CASCADE, "
    "sub INTEGER REFERENCES elements(id) ON DELETE CASCADE, UNIQUE(super, sub));",
    "CREATE TABLE variables(id INTEGER PRIMARY KEY ASC, name TEXT, type TEXT, "
    "parent INTEGER REFERENCES elements(id) ON DELETE CASCADE, defined_on INTEGER, "
    "fulltype TEXT DEFAULT NULL, value TEXT DEFAULT NULL, implicit INTEGER DEFAULT 0);",
    "CREATE TABLE definition(id INTEGER PRIMARY KEY, "
    "owner INTEGER UNIQUE REFERENCES elements(id) ON DELETE CASCADE, syntax TEXT, doc TEXT);",
    "CREATE TABLE alias(id INTEGER PRIMARY KEY, alias INTEGER UNIQUE REFERENCES elements(id) ON DELETE CASCADE, "
    "reference INTEGER DEFAULT NULL REFERENCES elements(id) ON DELETE CASCADE, reference_name TEXT NOT NULL);",
    "CREATE TABLE commonblocks(id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL);",
    "CREATE TABLE commonblockvardef(block INTEGER REFERENCES commonblocks(id) ON DELETE CASCADE, "
    "definition TEXT NOT NULL, position INTEGER);",
    "CREATE TABLE commonblocksinfiles(block INTEGER REFERENCES commonblocks(id), "
    "file INTEGER REFERENCES files(id) ON DELETE CASCADE, UNIQUE(block, file) ON CONFLICT REPLACE);",
    "CREATE TABLE commonxref(id INTEGER PRIMARY KEY, "
    "block INTEGER REFERENCES commonblocks(id) ON DELETE CASCADE, "
    "variable INTEGER REFERENCES variables(id) ON DELETE CASCADE);",
    "CREATE TABLE modules_required(id INTEGER PRIMARY KEY, file INTEGER REFERENCES files(id) ON DELETE CASCADE, "
    "project INTEGER REFERENCES projects(id) ON DELETE CASCADE, name TEXT NOT NULL);",
    "CREATE INDEX modules_required_files ON modules_required(file);",
    "CREATE TABLE modules_provided(id INTEGER PRIMARY KEY, file INTEGER REFERENCES files(id) ON DELETE CASCADE, "
    "project INTEGER REFERENCES projects(id) ON DELETE CASCADE, name TEXT NOT NULL);",
    "CREATE TABLE procedure_refs(procedure INTEGER UNIQUE NOT NULL REFERENCES elements(id) ON DELETE CASCADE, "
    "reference TEXT NOT NULL, passvar TEXT DEFAULT NULL);",
    "CREATE INDEX modules_provided_files ON modules_provided(file);",
    "CREATE TABLE included_files(id INTEGER PRIMARY KEY, file INTEGER REFERENCES files(id) ON DELETE CASCADE, "
    "project INTEGER REFERENCES projects(id) ON DELETE CASCADE, name TEXT NOT NULL);",
    "CREATE TABLE system_included_files(id INTEGER PRIMARY KEY, "
    "file INTEGER REFERENCES files(id) ON DELETE CASCADE, "
    "project INTEGER REFERENCES projects(id) ON DELETE CASCADE, name TEXT NOT NULL);",
    "CREATE TABLE dependency_queue(id INTEGER PRIMARY KEY, "
    "file INTEGER UNIQUE REFERENCES files(id) ON DELETE CASCADE);",
    "CREATE TRIGGER on_add_file_dep AFTER INSERT ON files FOR EACH ROW BEGIN "
    "INSERT INTO dependency_queue(file) VALUES(new.id); END;",
    "CREATE TABLE quick(id INTEGER PRIMARY KEY, short TEXT NOT NULL, description TEXT NOT NULL, "
    "score INTEGER DEFAULT -1, type INTEGER);",
    "CREATE TABLE syntax(id INTEGER PRIMARY KEY, file INTEGER REFERENCES files(id) ON DELETE CASCADE, "
    "line INTEGER NOT NULL, type INTEGER DEFAULT 0, description TEXT NOT NULL);",
    "CREATE TABLE syntax_queue(id INTEGER PRIMARY KEY, "
    "file INTEGER UNIQUE REFERENCES files(id) ON DELETE CASCADE);",
    "CREATE TABLE labels(id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
    "file INTEGER REFERENCES files(id) ON DELETE CASCADE, "
    "element INTEGER DEFAULT NULL REFERENCES elements(id), line INTEGER);",
    "CREATE TABLE scope(id INTEGER NOT NULL, type INTEGER NOT NULL, "
    "master INTEGER REFERENCES elements(id) ON DELETE CASCADE, name TEXT COLLATE NOCASE NOT NULL, "
    "UNIQUE(master, name));",
    "CREATE TABLE element_modules_used(element INTEGER REFERENCES elements(id) ON DELETE CASCADE, "
    "name TEXT NOT NULL);",
    "CREATE TABLE vcs_branches(project INTEGER REFERENCES projects(id) ON DELETE CASCADE, "
    "name TEXT NOT NULL, current INTEGER DEFAULT 0, menu_id INTEGER DEFAULT 0);",
    "CREATE TABLE temporaries(name TEXT NOT NULL, type INTEGER NOT NULL);",
    "CREATE TRIGGER on_project_delete AFTER DELETE ON elements FOR EACH ROW BEGIN "
    "DELETE FROM variables WHERE parent=old.id; DELETE FROM definition WHERE owner=old.id; "
    "DELETE FROM alias WHERE alias=old.id; DELETE FROM alias WHERE reference=old.id; END;",
    "CREATE VIEW variables_in_file_view AS SELECT v.id, v.name, v.type, v.defined_on, p.file, v.parent "
    "FROM variables AS v INNER JOIN elements AS p ON v.parent=p.id;",
    "CREATE VIEW required_project_modules AS SELECT r.file, r.name, p.project "
    "FROM modules_required AS r INNER JOIN modules_provided AS p ON r.name=p.name WHERE r.file <> p.file;",
    "CREATE VIEW element_used_module_ids AS SELECT u.element, r.id "
    "FROM element_modules_used AS u INNER JOIN elements AS r ON lower(r.name)=u.name "
    "WHERE r.type='f_module';",
    "CREATE VIEW element_accessing_common_block AS SELECT DISTINCT v.parent, cb.block, v.file "
    "FROM variables_in_file_view AS v INNER JOIN commonxref AS cb ON cb.variable=v.id;",
    "CREATE VIEW project_files_with_names AS SELECT pf.file, pf.project, pf.folder, f.base_name, pf.enabled "
    "FROM project_files AS pf INNER JOIN files AS f ON pf.file=f.id;",
    "CREATE VIEW project_common_blocks AS SELECT commonblocksinfiles.block, project_files.project "
    "FROM commonblocksinfiles INNER JOIN project_files ON commonblocksinfiles.file=project_files.file;",
    "CREATE VIEW project_common_block_names AS SELECT cb.name, pcb.project "
    "FROM commonblocks AS cb INNER JOIN project_common_blocks AS pcb ON cb.id=pcb.block;",
};

// Indexes of our own, after the shared schema: every query that runs once per
// file or per module must find its rows without scanning a whole table, since
// a project may hold tens of thousands of files.
const char *const kExtraIndexes[] = {
    "CREATE INDEX project_files_file ON project_files(file, project);",
    "CREATE INDEX folders_parent ON folders(parent);",
    "CREATE INDEX folders_project ON folders(project);",
    "CREATE INDEX files_base_names ON files(base_name);",
    "CREATE INDEX modules_required_names ON modules_required(name);",
    "CREATE INDEX modules_provided_names ON modules_provided(name);",
    "CREATE INDEX included_files_files ON included_files(file);",
    "CREATE INDEX system_included_files_files ON system_included_files(file);",
};

// The ids of the three AUTOINCREMENT tables start above these rows, which are
// gone again at once (the cascade removes folder 100): projects and folders
// from 101, files from 1000001.
const char *const kSeed[] = {
    "INSERT INTO projects(id, name, filename) VALUES(100, 'ignore', 'ignore');",
    "INSERT INTO folders(id, name, project) VALUES(100, 'ignore', 100);",
    "DELETE FROM projects WHERE id=100",
    "INSERT INTO files(id, name, base_name) VALUES(1000000, 'ignore', 'ignore');",
    "DELETE FROM files WHERE id=1000000",
};

// Identifiers that the generic field accessors accept. Table and field names
// are formatted into statement texts, so only these fixed names may get there.
struct TableFields {
  const char *table;
  const char *const *fields;  // null-terminated
};

const char *const kProjectFields[] = {"id", "name", "filename", "type", "options", "modified",
                                      "menuid", "vcs", "syntax_dir", nullptr};
const char *const kFolderFields[] = {"id", "name", "parent", "project", "state", nullptr};
const char *const kFileFields[] = {"id", "name", "base_name", "relative_name", "refcount",
                                   "updated", "dependency_checked", "vcs", "vcs_status", nullptr};
const char *const kRelationFields[] = {"id", "file", "project", "name", nullptr};
const char *const kToolFields[] = {"id", "name", "command_line", "working_directory",
                                   "open_console", "menu_id", "project", nullptr};
const char *const kElementFields[] = {"id", "name", "type", "file", "parent", "line",
                                      "close_line", nullptr};

const TableFields kAccessibleTables[] = {
    {"projects", kProjectFields},
    {"folders", kFolderFields},
    {"files", kFileFields},
    {"modules_required", kRelationFields},
    {"modules_provided", kRelationFields},
    {"included_files", kRelationFields},
    {"project_tools", kToolFields},
    {"elements", kElementFields},
};

bool IsAccessibleField(const char *table, const char *field) {
  if (table == nullptr || field == nullptr) return false;
  for (const TableFields &entry : kAccessibleTables) {
    if (strcmp(entry.table, table) != 0) continue;
    for (const char *const *name = entry.fields; *name != nullptr; ++name)
      if (strcmp(*name, field) == 0) return true;
    return false;
  }
  return false;
}

// A buffer for a statement text naming `table` and `field`.
size_t StatementSize(const char *table, const char *field) {
  return strlen(table) + strlen(field) + 64;
}

// Writes the concatenation of the null-terminated `parts` into `sql` (of
// `size` bytes, enough for them: see StatementSize). Plain copies rather than
// snprintf: the getters run for every file of a project, several times.
void ComposeStatement(char *sql, size_t size, std::initializer_list<const char *> parts) {
  size_t length = 0;
  for (const char *part : parts) {
    size_t part_length = strlen(part);
    if (length + part_length >= size) break;
    memcpy(sql + length, part, part_length);
    length += part_length;
  }
  sql[length] = '\0';
}

// The statement text naming `table` and `field` in `parts`, prepared, with
// `id` bound as parameter `id_index`; empty when index_db is null, the id is
// negative, a name is not of the schema, or anything fails. The text is
// composed in a heap block when `text_on_heap` is non-zero, else in malloc'd
// memory. The id is bound rather than formatted, so that one prepared
// statement per table and field serves every row (measured by bench/run.sh:
// the makefile writer reads names by id for every file).
Statement PrepareFieldStatement(int32_t id, const char *table, const char *field,
                                std::initializer_list<const char *> parts, int id_index,
                                int text_on_heap) {
  if (index_db == nullptr || id < 0 || !IsAccessibleField(table, field)) return Statement();
  size_t size = StatementSize(table, field);
  HeapText heap_sql(text_on_heap != 0 ? static_cast<char *>(HeapAlloc(0, 0, size)) : nullptr);
  MallocText malloc_sql(text_on_heap != 0 ? nullptr : static_cast<char *>(malloc(size)));
  char *sql = text_on_heap != 0 ? heap_sql.get() : malloc_sql.get();
  if (sql == nullptr) return Statement();
  ComposeStatement(sql, size, parts);
  Statement statement = Prepare(sql);
  if (!statement || sqlite3_bind_int(statement.get(), id_index, id) != SQLITE_OK) return Statement();
  return statement;
}

// The selecting statement of the getters, stepped to its first row; empty
// when there is no row or anything fails.
Statement SelectField(int32_t id, const char *table, const char *field, int text_on_heap) {
  Statement statement = PrepareFieldStatement(
      id, table, field, {"SELECT ", field, " FROM ", table, " WHERE id = ? LIMIT 1"}, 1, text_on_heap);
  if (!statement || sqlite3_step(statement.get()) != SQLITE_ROW) return Statement();
  return statement;
}

// The updating statement of the setters, the id bound and the value left to
// bind as parameter 1; empty when anything fails.
Statement PrepareFieldUpdate(int32_t id, const char *table, const char *field) {
  return PrepareFieldStatement(id, table, field, {"UPDATE ", table, " SET ", field, "=? WHERE id=?"},
                               2, 0);
}

char *GetTextField(int32_t id, const char *table, const char *field, int on_heap) {
  Statement statement = SelectField(id, table, field, 0);
  if (!statement) return nullptr;
  return MGIndexSafeGetTextColumn(statement.get(), 0, on_heap);
}

int32_t IntFromRow(sqlite3_stmt *statement) {
  if (statement == nullptr || sqlite3_column_type(statement, 0) == SQLITE_NULL) return -1;
  return static_cast<int32_t>(sqlite3_column_int(statement, 0));
}

void QuickDescription(sqlite3_context *context, int count, sqlite3_value **values) {
  if (count != 2 || sqlite3_value_type(values[0]) != SQLITE_INTEGER ||
      sqlite3_value_type(values[1]) != SQLITE_TEXT) {
    sqlite3_result_null(context);
    return;
  }
  const char *file = reinterpret_cast<const char *>(sqlite3_value_text(values[1]));
  if (file == nullptr) {
    sqlite3_result_null(context);
    return;
  }
  size_t size = strlen(file) + 64;
  MallocText text(static_cast<char *>(malloc(size)));
  if (!text) {
    sqlite3_result_null(context);
    return;
  }
  // Lines are stored 0-based and shown 1-based.
  long long line = static_cast<long long>(sqlite3_value_int64(values[0])) + 1;
  snprintf(text.get(), size, "Line %lld in %s", line, file);
  sqlite3_result_text(context, text.get(), -1, SQLITE_TRANSIENT);
}

void QuickType(sqlite3_context *context, int count, sqlite3_value **values) {
  if (count != 1 || sqlite3_value_type(values[0]) != SQLITE_TEXT) {
    sqlite3_result_null(context);  // the query that asked sees NULL
    return;
  }
  const char *type = reinterpret_cast<const char *>(sqlite3_value_text(values[0]));
  sqlite3_result_int(context, TranslateSuggestType(type));
}

void ExecuteEach(const char *const *statements, size_t count) {
  // A failing statement does not stop the sequence.
  for (size_t i = 0; i < count; ++i) sqlite3_exec(index_db, statements[i], nullptr, nullptr, nullptr);
}

}  // namespace

void InitializeIndexing() {
  index_db = nullptr;
  if (sqlite3_open_v2(":memory:", &index_db, kOpenFlags, nullptr) != SQLITE_OK) {
    puts("ERROR \b\b Indexing could not be started");
    sqlite3_close(index_db);  // a handle may come back even on failure
    index_db = nullptr;
  } else {
    ExecuteEach(kPragmas, sizeof kPragmas / sizeof kPragmas[0]);
    ExecuteEach(kSchema, sizeof kSchema / sizeof kSchema[0]);
    ExecuteEach(kExtraIndexes, sizeof kExtraIndexes / sizeof kExtraIndexes[0]);
    ExecuteEach(kSeed, sizeof kSeed / sizeof kSeed[0]);
    sqlite3_create_function(index_db, "_BUILD_QUICK_EDESC", 2, SQLITE_UTF8, nullptr, QuickDescription,
                            nullptr, nullptr);
    sqlite3_create_function(index_db, "_QUICK_TYPE", 1, SQLITE_UTF8, nullptr, QuickType, nullptr,
                            nullptr);
  }
  pthread_mutex_init(&freeze_module_tables_mutex, nullptr);
}

char *IndexingGetTextField(int32_t id, const char *table, const char *field) {
  return GetTextField(id, table, field, 0);
}

char *HIndexingGetTextField(int32_t id, const char *table, const char *field) {
  return GetTextField(id, table, field, 1);
}

int32_t IndexingGetIntField(int32_t id, const char *table, const char *field) {
  return IntFromRow(SelectField(id, table, field, 0).get());
}

int32_t HIndexingGetIntField(int32_t id, const char *table, const char *field) {
  return IntFromRow(SelectField(id, table, field, 1).get());
}

void IndexingUpdateIntField(int32_t id, const char *table, const char *field, int32_t value) {
  Statement statement = PrepareFieldUpdate(id, table, field);
  if (statement && BindInt(statement, 1, value)) sqlite3_step(statement.get());
}

void IndexingUpdateTextField(int32_t id, const char *table, const char *field, const char *text) {
  Statement statement = PrepareFieldUpdate(id, table, field);
  if (statement && BindText(statement, 1, text)) sqlite3_step(statement.get());
}

char *MGIndexSafeGetTextColumn(sqlite3_stmt *statement, int column, int on_heap) {
  if (statement == nullptr || sqlite3_column_type(statement, column) == SQLITE_NULL) return nullptr;
  const unsigned char *text = sqlite3_column_text(statement, column);
  if (text == nullptr) return nullptr;
  size_t length = static_cast<size_t>(sqlite3_column_bytes(statement, column));
  char *copy = on_heap != 0 ? static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, length + 1))
                            : static_cast<char *>(malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void IndexingBeginTransaction() {
  Statement statement = Prepare("BEGIN TRANSACTION");
  if (statement) sqlite3_step(statement.get());
}

void IndexingCommitTransaction() {
  Statement statement = Prepare("COMMIT TRANSACTION");
  if (statement) sqlite3_step(statement.get());
}

int IndexingForEachTemporary(int type, void (*visit)(const char *name)) {
  if (index_db == nullptr || visit == nullptr) return -1;
  Statement statement = Prepare("SELECT name FROM temporaries WHERE type = ? ORDER BY rowid");
  if (!statement || sqlite3_bind_int(statement.get(), 1, type) != SQLITE_OK) return -1;
  int visited = 0;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    const unsigned char *name = sqlite3_column_text(statement.get(), 0);
    if (!name) continue;
    visit(reinterpret_cast<const char *>(name));
    ++visited;
  }
  return visited;
}

void IndexingReportTemporary(const char *name, int type) {
  if (index_db == nullptr || name == nullptr) return;
  Statement statement = Prepare("INSERT INTO temporaries(name, type) VALUES(?,?)");
  if (!statement) return;
  if (sqlite3_bind_text(statement.get(), 1, name, -1, SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_int(statement.get(), 2, type) != SQLITE_OK)
    return;
  sqlite3_step(statement.get());
}

void ReportTemporary(const char *name, int type) { IndexingReportTemporary(name, type); }

void RemoveEmptyTemporaryDirectories() {
  // rmdir removes only empty directories, so nothing a user or a compiler put
  // there is ever lost.
  IndexingForEachTemporary(1, [](const char *name) { rmdir(name); });
}
