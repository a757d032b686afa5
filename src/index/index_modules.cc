/*
 * Stores and reads the provided-module, required-module, include and system-include relations, one
 * row per file, project and name. Writers take freeze_module_tables_mutex through ScopedLock, run
 * their statements and ignore failures. Readers take no lock; IndexingRequestModuleAccess and
 * IndexingReleaseModuleAccess expose the same mutex so a caller can keep writers out across many
 * reads. List readers build TextList chains through AppendText, and most go through
 * CollectDistinctNames, which keeps each name once in first-seen order; on_heap picks heap or
 * malloc texts throughout.
 */
#include "index/index_modules.h"

#include <pthread.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <unordered_set>

#include "index/index_db.h"
#include "index/index_statement.h"
#include "util/heap.h"
#include "util/owned.h"

using index_internal::BindInt;
using index_internal::BindText;
using index_internal::Prepare;
using index_internal::Statement;
using index_internal::StepFirstInt;

namespace {

// Runs `sql` with one integer parameter; failures are ignored.
void RunWithFile(const char *sql, int32_t file) {
  Statement statement = Prepare(sql);
  if (statement && BindInt(statement, 1, file)) sqlite3_step(statement.get());
}

// Runs an insert of (file, project, name); failures are ignored.
void InsertRelation(const char *sql, int32_t file, int32_t project, const char *name) {
  Statement statement = Prepare(sql);
  if (statement && BindInt(statement, 1, file) && BindInt(statement, 2, project) &&
      BindText(statement, 3, name))
    sqlite3_step(statement.get());
}

// Appends a node holding `text` (taken over, may be null; a heap block when
// on_heap, else malloc) at `*tail`; the text is released when no node can be
// had. TextListBuilder does this for malloc texts only.
void AppendText(TextNode ***tail, char *text, int on_heap) {
  // *tail always points at the next link to fill (the list head, then the last node's next), so
  // each append takes constant time and nodes keep row order.
  TextNode *node = AddNode(nullptr, text);
  if (node == nullptr) {
    if (on_heap != 0) HeapFree(0, 0, text); else free(text);
    return;
  }
  **tail = node;
  *tail = &node->next;
}

// Collects the first column of every row of a prepared, bound statement into a
// list of copies (heap blocks when on_heap, else malloc), each name only once,
// at its first row: what SELECT DISTINCT gives, in the same order, without
// the temporary b-tree that SQLite builds for every DISTINCT query; a file
// has only a few names.
TextList CollectDistinctNames(const Statement &statement, int on_heap) {
  TextList list = nullptr;
  TextNode **tail = &list;
  std::unordered_set<std::string> seen;
  // Example: rows a, b, a, c give nodes a, b, c. A NULL row bypasses the set and gives its own
  // null-text node every time.
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    const unsigned char *text = sqlite3_column_text(statement.get(), 0);
    if (text != nullptr) {
      // sqlite3_column_bytes is read after sqlite3_column_text, so the length is that of the UTF-8
      // text just fetched.
      std::string name(reinterpret_cast<const char *>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement.get(), 0)));
      if (!seen.insert(std::move(name)).second) continue;
    }
    // A name that cannot be copied gives a node with a null text.
    AppendText(&tail, MGIndexSafeGetTextColumn(statement.get(), 0, on_heap), on_heap);
  }
  return list;
}

// The distinct names the file provides, read from the index.
TextList ReadProvidedModules(int32_t file) {
  // Rows of all projects are read, so a module provided under two projects appears once; 1 selects
  // heap texts.
  Statement statement = Prepare("SELECT name FROM modules_provided WHERE file = ?");
  if (!statement || !BindInt(statement, 1, file)) return nullptr;
  return CollectDistinctNames(statement, 1);
}

// Count query with a name first and an id second; 0 on failure.
int64_t CountByNameAndId(const char *sql, const char *name, int32_t id) {
  Statement statement = Prepare(sql);
  if (!statement || !BindText(statement, 1, name) || !BindInt(statement, 2, id)) return 0;
  return StepFirstInt(statement, 0);
}

}  // namespace

// Returns 1 only when pthread_mutex_lock reports success; on 0 the mutex is not held and must not
// be released.
int IndexingRequestModuleAccess() {
  return pthread_mutex_lock(&freeze_module_tables_mutex) == 0 ? 1 : 0;
}

void IndexingReleaseModuleAccess() { pthread_mutex_unlock(&freeze_module_tables_mutex); }

void IndexingPurgeDependents(int32_t file) {
  if (index_db == nullptr || file < 0) return;
  // The lock covers the existence check and all four deletes, so no other writer adds rows between
  // them. When locking fails, nothing is deleted.
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  // Usually the file has no rows yet (the first pass of a run): one question
  // then replaces three deletes (measured by bench/run.sh).
  Statement any = Prepare(
      "SELECT EXISTS(SELECT 1 FROM modules_provided WHERE file=?1) OR "
      "EXISTS(SELECT 1 FROM modules_required WHERE file=?1) OR "
      "EXISTS(SELECT 1 FROM included_files WHERE file=?1) OR "
      "EXISTS(SELECT 1 FROM system_included_files WHERE file=?1)");
  // Only a definite 0 skips the deletes. A failed prepare, bind or step (StepFirstInt's fallback
  // of 1) lets them run anyway. ?1 is bound once and serves all four EXISTS clauses.
  if (any && BindInt(any, 1, file) && StepFirstInt(any, 1) == 0) return;
  // Each delete stands alone; one failing does not stop the others.
  RunWithFile("DELETE FROM modules_provided WHERE file=?", file);
  RunWithFile("DELETE FROM modules_required WHERE file=?", file);
  RunWithFile("DELETE FROM included_files WHERE file=?", file);
  RunWithFile("DELETE FROM system_included_files WHERE file=?", file);
}

void IndexingInsertProvidedModule(int32_t file, int32_t project, const char *name) {
  // Only -1 is refused as a project; other negative ids are written as given.
  if (index_db == nullptr || file < 0 || project == -1 || name == nullptr) return;
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  InsertRelation("INSERT INTO modules_provided(file, project, name) VALUES(?,?,?);", file, project, name);
}

void IndexingInsertRequiredModule(int32_t file, int32_t project, const char *name) {
  // There is no project check here, so required rows may carry project -1.
  if (index_db == nullptr || file < 0 || name == nullptr) return;
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  InsertRelation("INSERT INTO modules_required(file, project, name) VALUES(?,?,?);", file, project, name);
}

void IndexingInsertIncludedFile(int32_t file, int32_t project, const char *name) {
  if (index_db == nullptr || file < 0 || project == -1 || name == nullptr) return;
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  InsertRelation("INSERT INTO included_files(file, project, name) VALUES(?, ?, ?)", file, project, name);
}

void IndexingInsertSystemIncludedFile(int32_t file, int32_t project, const char *name) {
  if (index_db == nullptr || file < 0 || project == -1 || name == nullptr) return;
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  InsertRelation("INSERT INTO system_included_files(file, project, name) VALUES(?, ?, ?)", file,
                 project, name);
}

void IndexingCopyFortranDependencies(int32_t file, int32_t from_project, int32_t to_project) {
  if (index_db == nullptr || file == -1 || from_project == -1 || to_project == -1) return;
  // Provided, required, included: target project, source project, file.
  static const char *const kCopies[] = {
      "INSERT INTO modules_provided(file, project, name) SELECT file, ?, name FROM modules_provided "
      "WHERE project=? AND file=?",
      "INSERT INTO modules_required(file, project, name) SELECT file, ?, name FROM modules_required "
      "WHERE project=? AND file=?",
      "INSERT INTO included_files(file, project, name) SELECT file, ?, name FROM included_files "
      "WHERE project=? AND file=?",
      "INSERT INTO system_included_files(file, project, name) SELECT file, ?, name "
      "FROM system_included_files WHERE project=? AND file=?",
  };
  // The lock is held across all four copies, so no other writer can interleave. A copy that fails
  // to prepare or bind is skipped, and the rest still run.
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  for (const char *sql : kCopies) {
    Statement statement = Prepare(sql);
    // Rows already under to_project stay, so copying twice adds each row twice.
    if (statement && BindInt(statement, 1, to_project) && BindInt(statement, 2, from_project) &&
        BindInt(statement, 3, file))
      sqlite3_step(statement.get());
  }
}

TextList HIndexingGetRequiredProjectModules(int32_t file, int32_t project) {
  if (index_db == nullptr || file == -1) return nullptr;
  // A negative project chooses the query without a project filter, so only one parameter is bound
  // below.
  Statement statement =
      project < 0 ? Prepare("SELECT name FROM required_project_modules WHERE file = ?")
                  : Prepare("SELECT name FROM required_project_modules WHERE file = ? AND project = ?");
  if (!statement || !BindInt(statement, 1, file)) return nullptr;
  if (project >= 0 && !BindInt(statement, 2, project)) return nullptr;
  return CollectDistinctNames(statement, 1);
}

int IndexingModuleProvidedByFile(int32_t file, int32_t project, const char *name) {
  if (index_db == nullptr || file == -1 || name == nullptr) return 0;
  Statement statement =
      Prepare("SELECT COUNT(*) FROM modules_provided WHERE file = ? AND project = ? AND name = ?");
  if (!statement || !BindInt(statement, 1, file) || !BindInt(statement, 2, project) ||
      !BindText(statement, 3, name))
    return 0;
  // The COUNT is returned as is, so two identical rows give 2.
  return static_cast<int>(StepFirstInt(statement, 0));
}

TextList HIndexingGetFileProvidedRows(int32_t file, int32_t project) {
  if (index_db == nullptr || file == -1) return nullptr;
  Statement statement = Prepare("SELECT name FROM modules_provided WHERE file = ? AND project = ?");
  if (!statement || !BindInt(statement, 1, file) || !BindInt(statement, 2, project)) return nullptr;
  TextList list = nullptr;
  TextNode **tail = &list;
  // No set is used here: every row gives a node, so repeated names keep their count.
  while (sqlite3_step(statement.get()) == SQLITE_ROW)
    AppendText(&tail, MGIndexSafeGetTextColumn(statement.get(), 0, 1), 1);
  return list;
}

int IndexingIsModuleRequiredByFile(int32_t file, const char *name) {
  if (index_db == nullptr || file == -1 || name == nullptr) return 0;
  // CountByNameAndId gives 0 on failure, so an unreadable answer reads as not required; any
  // positive count becomes 1.
  return CountByNameAndId("SELECT COUNT(*) FROM modules_required WHERE name = ? AND file = ?", name, file) > 0
             ? 1
             : 0;
}

int IndexingIsModuleRequired(int32_t project, const char *name) {
  if (index_db == nullptr || project == -1 || name == nullptr) return 0;
  return CountByNameAndId("SELECT COUNT(*) FROM modules_required WHERE name = ? AND project = ?", name,
                          project) > 0
             ? 1
             : 0;
}

TextList HIndexingGetProvidedModules(int32_t file) {
  if (index_db == nullptr || file == -1) return nullptr;
  return ReadProvidedModules(file);
}

TextList IndexingGetIncludedFiles(int32_t file, int32_t project) {
  if (index_db == nullptr || file == -1) return nullptr;
  Statement statement = Prepare("SELECT name FROM included_files WHERE file=? AND project=?");
  if (!statement || !BindInt(statement, 1, file) || !BindInt(statement, 2, project)) return nullptr;
  // 0 selects malloc texts, released with ClearSimpleNodes.
  return CollectDistinctNames(statement, 0);
}

TextList IndexingGetReadFiles(int32_t file, int32_t project) {
  if (index_db == nullptr || file == -1) return nullptr;
  // Both halves reuse ?1 and ?2, so two binds serve four placeholders. k puts included names
  // before system headers, r keeps each table's rowid order, and CollectDistinctNames then keeps
  // the first of each name. Example: included x.h, y.h and system stdio.h, x.h give x.h, y.h,
  // stdio.h.
  Statement statement = Prepare(
      "SELECT name FROM (SELECT rowid AS r, 0 AS k, name FROM included_files WHERE file=?1 AND "
      "project=?2 UNION ALL SELECT rowid, 1, name FROM system_included_files WHERE file=?1 AND "
      "project=?2) ORDER BY k, r");
  if (!statement || !BindInt(statement, 1, file) || !BindInt(statement, 2, project)) return nullptr;
  return CollectDistinctNames(statement, 0);
}

int IndexingForEachModuleRow(ModuleRows which,
                             void (*visit)(void *context, int32_t file, int32_t project,
                                           const char *name),
                             void *context) {
  if (index_db == nullptr || visit == nullptr) return 0;
  Statement statement = Prepare(which == MODULE_ROWS_PROVIDED
                                    ? "SELECT file, project, name FROM modules_provided ORDER BY rowid"
                                    : "SELECT file, project, name FROM modules_required ORDER BY rowid");
  if (!statement) return 0;
  int status;
  // The name pointer comes from sqlite3_column_text and stays valid only until the next step, so
  // visit must copy it to keep it.
  while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const unsigned char *name = sqlite3_column_text(statement.get(), 2);
    // A NULL file is detected by its type, because sqlite3_column_int would read it as 0.
    if (name == nullptr || sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) continue;
    const int32_t project = sqlite3_column_type(statement.get(), 1) == SQLITE_NULL
                                ? -1
                                : static_cast<int32_t>(sqlite3_column_int(statement.get(), 1));
    visit(context, static_cast<int32_t>(sqlite3_column_int(statement.get(), 0)), project,
          reinterpret_cast<const char *>(name));
  }
  // Returns 1 only when stepping ended in SQLITE_DONE, so an empty table gives 1. A step error
  // partway gives 0 after the earlier rows were already visited.
  return status == SQLITE_DONE ? 1 : 0;
}
