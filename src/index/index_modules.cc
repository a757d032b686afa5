#include "index/index_modules.h"

#include <pthread.h>
#include <sqlite3.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// Module answers kept while a file query scope is open on this thread: the
// makefile writer asks for each file's provided modules in the rules and
// again in the clean rule, and whether each file uses the plotting library's
// module, which in most projects no file uses (measured by bench/run.sh).
struct ModuleAnswers {
  std::unordered_map<int32_t, std::vector<std::optional<std::string>>> provided;  // by file
  std::unordered_map<std::string, bool> required_somewhere;                       // by name
  // Every row of modules_provided, read at once on first need: which
  // modules a file needs from other files is then a lookup per name instead
  // of a join per file.
  bool providers_read = false;
  struct Provider {
    std::optional<int32_t> file, project;  // nullopt: SQL NULL, which matches nothing
    std::string name;
  };
  std::vector<Provider> providers;                                  // in row order
  std::unordered_map<std::string, std::vector<size_t>> by_name;     // positions in providers
  std::unordered_map<int32_t, std::vector<size_t>> by_file;         // positions in providers
};
thread_local ModuleAnswers module_answers;

std::optional<int32_t> IntColumn(sqlite3_stmt *statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return static_cast<int32_t>(sqlite3_column_int(statement, column));
}

// Reads every providing row into module_answers; false when they cannot be
// read (the callers then ask the index as usual).
bool ReadProviders() {
  ModuleAnswers &answers = module_answers;
  if (answers.providers_read) return true;
  Statement statement = Prepare("SELECT file, project, name FROM modules_provided ORDER BY rowid");
  if (!statement) return false;
  int status;
  while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const unsigned char *name = sqlite3_column_text(statement.get(), 2);
    if (name == nullptr) continue;  // NULL names match no requirement
    ModuleAnswers::Provider provider;
    provider.file = IntColumn(statement.get(), 0);
    provider.project = IntColumn(statement.get(), 1);
    provider.name.assign(reinterpret_cast<const char *>(name),
                         static_cast<size_t>(sqlite3_column_bytes(statement.get(), 2)));
    size_t position = answers.providers.size();
    answers.by_name[provider.name].push_back(position);
    if (provider.file) answers.by_file[*provider.file].push_back(position);
    answers.providers.push_back(std::move(provider));
  }
  if (status != SQLITE_DONE) {
    answers.providers.clear();
    answers.by_name.clear();
    answers.by_file.clear();
    return false;
  }
  answers.providers_read = true;
  return true;
}

// A heap copy of `text`, or null when there is no memory.
char *HeapCopy(const std::string &text) { return index_internal::CopyText(text, 1); }

// Appends a node holding `text` (taken over, may be null) at `*tail`.
void AppendNode(TextNode ***tail, char *text) {
  TextNode *node = AddNode(nullptr, text);
  if (node == nullptr) {
    HeapFree(0, 0, text);
    return;
  }
  **tail = node;
  *tail = &node->next;
}

}  // namespace

void index_internal::ForgetModuleAnswers() {
  module_answers.provided.clear();
  module_answers.required_somewhere.clear();
  module_answers.providers_read = false;
  module_answers.providers.clear();
  module_answers.by_name.clear();
  module_answers.by_file.clear();
}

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

// Collects the first column of every row of a prepared, bound statement into a
// list of copies (heap blocks when on_heap, else malloc), each name only once,
// at its first row: what SELECT DISTINCT gives, in the same order, without
// the temporary b-tree that SQLite builds for every DISTINCT query. The makefile writer asks these lists for
// every file (measured by bench/run.sh); a file has only a few names.
TextList CollectDistinctNames(const Statement &statement, int on_heap) {
  TextList list = nullptr;
  TextNode **tail = &list;
  std::unordered_set<std::string> seen;
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    const unsigned char *text = sqlite3_column_text(statement.get(), 0);
    if (text != nullptr) {
      std::string name(reinterpret_cast<const char *>(text),
                       static_cast<size_t>(sqlite3_column_bytes(statement.get(), 0)));
      if (!seen.insert(std::move(name)).second) continue;
    }
    // A name that cannot be copied gives a node with a null text.
    char *copy = MGIndexSafeGetTextColumn(statement.get(), 0, on_heap);
    TextNode *node = AddNode(nullptr, copy);
    if (node == nullptr) {
      if (on_heap != 0) HeapFree(0, 0, copy); else free(copy);
      continue;
    }
    *tail = node;
    tail = &node->next;
  }
  return list;
}

// The distinct names the file provides, read from the index.
TextList ReadProvidedModules(int32_t file) {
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

int IndexingRequestModuleAccess() {
  return pthread_mutex_lock(&freeze_module_tables_mutex) == 0 ? 1 : 0;
}

void IndexingReleaseModuleAccess() { pthread_mutex_unlock(&freeze_module_tables_mutex); }

void IndexingPurgeDependents(int32_t file) {
  if (index_internal::FileQueryScopeOpen()) index_internal::ForgetModuleAnswers();
  if (index_db == nullptr || file < 0) return;
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  // Usually the file has no rows yet (the first pass of a run): one question
  // then replaces three deletes (measured by bench/run.sh).
  Statement any = Prepare(
      "SELECT EXISTS(SELECT 1 FROM modules_provided WHERE file=?1) OR "
      "EXISTS(SELECT 1 FROM modules_required WHERE file=?1) OR "
      "EXISTS(SELECT 1 FROM included_files WHERE file=?1)");
  if (any && BindInt(any, 1, file) && StepFirstInt(any, 1) == 0) return;
  RunWithFile("DELETE FROM modules_provided WHERE file=?", file);
  RunWithFile("DELETE FROM modules_required WHERE file=?", file);
  RunWithFile("DELETE FROM included_files WHERE file=?", file);
}

void IndexingInsertProvidedModule(int32_t file, int32_t project, const char *name) {
  if (index_internal::FileQueryScopeOpen()) index_internal::ForgetModuleAnswers();
  if (index_db == nullptr || file < 0 || project == -1 || name == nullptr) return;
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  InsertRelation("INSERT INTO modules_provided(file, project, name) VALUES(?,?,?);", file, project, name);
}

void IndexingInsertRequiredModule(int32_t file, int32_t project, const char *name) {
  if (index_internal::FileQueryScopeOpen()) index_internal::ForgetModuleAnswers();
  if (index_db == nullptr || file < 0 || name == nullptr) return;
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  InsertRelation("INSERT INTO modules_required(file, project, name) VALUES(?,?,?);", file, project, name);
}

void IndexingInsertIncludedFile(int32_t file, int32_t project, const char *name) {
  if (index_internal::FileQueryScopeOpen()) index_internal::ForgetModuleAnswers();
  if (index_db == nullptr || file < 0 || project == -1 || name == nullptr) return;
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  InsertRelation("INSERT INTO included_files(file, project, name) VALUES(?, ?, ?)", file, project, name);
}

void IndexingCopyFortranDependencies(int32_t file, int32_t from_project, int32_t to_project) {
  if (index_internal::FileQueryScopeOpen()) index_internal::ForgetModuleAnswers();
  if (index_db == nullptr || file == -1 || from_project == -1 || to_project == -1) return;
  // Provided, required, included: target project, source project, file.
  static const char *const kCopies[] = {
      "INSERT INTO modules_provided(file, project, name) SELECT file, ?, name FROM modules_provided "
      "WHERE project=? AND file=?",
      "INSERT INTO modules_required(file, project, name) SELECT file, ?, name FROM modules_required "
      "WHERE project=? AND file=?",
      "INSERT INTO included_files(file, project, name) SELECT file, ?, name FROM included_files "
      "WHERE project=? AND file=?",
  };
  ScopedLock lock(&freeze_module_tables_mutex);
  if (!lock.locked()) return;
  for (const char *sql : kCopies) {
    Statement statement = Prepare(sql);
    if (statement && BindInt(statement, 1, to_project) && BindInt(statement, 2, from_project) &&
        BindInt(statement, 3, file))
      sqlite3_step(statement.get());
  }
}

TextList HIndexingGetRequiredProjectModules(int32_t file, int32_t project) {
  if (index_db == nullptr || file == -1) return nullptr;
  if (index_internal::FileQueryScopeOpen() && ReadProviders()) {
    // The view's rows, file by file: each requirement in row order, once
    // some other file provides its name (under `project` when given), each
    // name once. That is the order of the view's query, which reads the
    // requirements through their file index.
    Statement required = Prepare("SELECT name FROM modules_required WHERE file = ?");
    if (!required || !BindInt(required, 1, file)) return nullptr;
    TextList list = nullptr;
    TextNode **tail = &list;
    std::unordered_set<std::string> listed;
    while (sqlite3_step(required.get()) == SQLITE_ROW) {
      const unsigned char *text = sqlite3_column_text(required.get(), 0);
      if (text == nullptr) continue;
      std::string name(reinterpret_cast<const char *>(text),
                       static_cast<size_t>(sqlite3_column_bytes(required.get(), 0)));
      auto found = module_answers.by_name.find(name);
      if (found == module_answers.by_name.end() || listed.count(name) != 0) continue;
      bool provided_elsewhere = false;
      for (size_t position : found->second) {
        const ModuleAnswers::Provider &provider = module_answers.providers[position];
        if (provider.file && *provider.file != file &&
            (project < 0 || (provider.project && *provider.project == project))) {
          provided_elsewhere = true;
          break;
        }
      }
      if (!provided_elsewhere) continue;
      listed.insert(name);
      AppendNode(&tail, HeapCopy(name));
    }
    return list;
  }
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
  return static_cast<int>(StepFirstInt(statement, 0));
}

TextList HIndexingGetFileProvidedRows(int32_t file, int32_t project) {
  if (index_db == nullptr || file == -1) return nullptr;
  if (index_internal::FileQueryScopeOpen() && ReadProviders()) {
    TextList list = nullptr;
    TextNode **tail = &list;
    auto found = module_answers.by_file.find(file);
    if (found == module_answers.by_file.end()) return nullptr;
    for (size_t position : found->second) {
      const ModuleAnswers::Provider &provider = module_answers.providers[position];
      if (provider.project && *provider.project == project) AppendNode(&tail, HeapCopy(provider.name));
    }
    return list;
  }
  Statement statement = Prepare("SELECT name FROM modules_provided WHERE file = ? AND project = ?");
  if (!statement || !BindInt(statement, 1, file) || !BindInt(statement, 2, project)) return nullptr;
  TextList list = nullptr;
  TextNode **tail = &list;
  while (sqlite3_step(statement.get()) == SQLITE_ROW)
    AppendNode(&tail, MGIndexSafeGetTextColumn(statement.get(), 0, 1));
  return list;
}

int IndexingIsModuleRequiredByFile(int32_t file, const char *name) {
  if (index_db == nullptr || file == -1 || name == nullptr) return 0;
  if (index_internal::FileQueryScopeOpen()) {
    // A name that no file requires is required by none of them.
    auto found = module_answers.required_somewhere.find(name);
    if (found == module_answers.required_somewhere.end()) {
      Statement statement = Prepare("SELECT COUNT(*) FROM modules_required WHERE name = ?");
      bool somewhere = statement && BindText(statement, 1, name) && StepFirstInt(statement, 0) > 0;
      found = module_answers.required_somewhere.emplace(name, somewhere).first;
    }
    if (!found->second) return 0;
  }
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
  if (!index_internal::FileQueryScopeOpen()) return ReadProvidedModules(file);
  auto found = module_answers.provided.find(file);
  if (found == module_answers.provided.end()) {
    std::vector<std::optional<std::string>> names;
    if (ReadProviders()) {
      // The file's rows in row order, each name once.
      auto rows = module_answers.by_file.find(file);
      std::unordered_set<std::string> seen;
      if (rows != module_answers.by_file.end()) {
        for (size_t position : rows->second) {
          const std::string &name = module_answers.providers[position].name;
          if (seen.insert(name).second) names.push_back(name);
        }
      }
    } else {
      TextList list = ReadProvidedModules(file);
      for (TextNode *node = list; node != nullptr; node = node->next)
        names.push_back(node->text != nullptr ? std::optional<std::string>(node->text) : std::nullopt);
      ClearSimpleHeapNodes(list);
    }
    found = module_answers.provided.emplace(file, std::move(names)).first;
  }
  // Fresh copies, as if read again.
  TextList copy = nullptr;
  TextNode **tail = &copy;
  for (const std::optional<std::string> &name : found->second)
    AppendNode(&tail, name ? HeapCopy(*name) : nullptr);
  return copy;
}

TextList IndexingGetIncludedFiles(int32_t file, int32_t project) {
  if (index_db == nullptr || file == -1) return nullptr;
  Statement statement = Prepare("SELECT name FROM included_files WHERE file=? AND project=?");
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
  while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const unsigned char *name = sqlite3_column_text(statement.get(), 2);
    if (name == nullptr || sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) continue;
    const int32_t project = sqlite3_column_type(statement.get(), 1) == SQLITE_NULL
                                ? -1
                                : static_cast<int32_t>(sqlite3_column_int(statement.get(), 1));
    visit(context, static_cast<int32_t>(sqlite3_column_int(statement.get(), 0)), project,
          reinterpret_cast<const char *>(name));
  }
  return status == SQLITE_DONE ? 1 : 0;
}
