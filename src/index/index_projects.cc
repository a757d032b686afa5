/*
 * Stores and reads projects and their folders in the SQLite index, using Statements from Prepare
 * that are bound, stepped and handed back when they leave scope. Inserting a project also inserts
 * its root folder with parent -1, which is stored as NULL. Renaming a project renames the root
 * that the NULL-parent query finds. New ids come from the connection's last inserted row id, read
 * right after the step.
 */
#include "index/index_projects.h"

#include <sqlite3.h>

#include <cstdlib>

#include "index/index_db.h"
#include "index/index_statement.h"
#include "format/json.h"
#include "format/project_options.h"
#include "util/owned.h"

using index_internal::CollectIds;
using index_internal::BindIdOrNull;
using index_internal::BindInt;
using index_internal::BindText;
using index_internal::Prepare;
using index_internal::Statement;
using index_internal::StepDone;
using index_internal::StepFirstInt;

// project stays -1 unless the insert ran to SQLITE_DONE, and the row id must be read before any
// other insert on index_db.
int32_t IndexingInsertProject(const char *name, const char *filename) {
  if (index_db == nullptr || name == nullptr) return -1;
  int32_t project = -1;
  Statement statement = Prepare("INSERT INTO projects(name, filename) VALUES(?,?);");
  if (statement && BindText(statement, 1, name) && BindText(statement, 2, filename) &&
      StepDone(statement))
    project = static_cast<int32_t>(sqlite3_last_insert_rowid(index_db));
  // The root folder; does nothing when the project could not be inserted.
  IndexingInsertFolder(name, project, -1);
  return project;
}

void IndexingSetProjectName(int32_t project, const char *name) {
  if (index_db == nullptr || name == nullptr || project < 0) return;
  Statement statement = Prepare("UPDATE projects SET name=? WHERE id=?");
  if (statement && BindText(statement, 1, name) && BindInt(statement, 2, project))
    sqlite3_step(statement.get());
  // This runs even when the update failed: with no root the id is -1, and the folder setter
  // returns at once.
  IndexingSetFolderName(IndexingGetProjectRoot(project), name);
}

int32_t IndexingGetProjectRoot(int32_t project) {
  if (index_db == nullptr || project < 0) return -1;
  // LIMIT 1 and the -1 fallback of StepFirstInt cover a project with several root folders or none.
  Statement statement = Prepare("SELECT id FROM folders WHERE project=? AND parent IS NULL LIMIT 1");
  if (!statement || !BindInt(statement, 1, project)) return -1;
  return static_cast<int32_t>(StepFirstInt(statement, -1));
}

void IndexingSetProjectSyntaxDirectory(int32_t project, const char *directory) {
  IndexingUpdateTextField(project, "projects", "syntax_dir", directory);
}

int IndexingGetProjectOptions(int32_t project, ProjectOptions *options) {
  if (index_db == nullptr || options == nullptr || project < 0) return -1;
  // The options first: the toolkit never stores any, so the scanner's
  // question for every file usually ends here (measured by bench/run.sh).
  HeapText text(HIndexingGetTextField(project, "projects", "options"));
  if (!text) return -1;
  HeapText name(HIndexingGetTextField(project, "projects", "name"));
  if (!name) return -1;
  json_value *root = nullptr;
  // Any result but 1 leaves options untouched and returns -1; on success the tree is freed after
  // LoadProjectOptions has read it.
  if (json_parse_document_quietly(&root, text.get()) != 1) return -1;
  LoadProjectOptions(root, options);
  json_free_value(&root);
  return 1;
}

int32_t IndexingInsertFolder(const char *name, int32_t project, int32_t parent) {
  if (index_db == nullptr || project < 0) return -1;
  Statement statement = Prepare("INSERT INTO folders(name, project, parent) VALUES(?,?,?);");
  if (!statement || !BindText(statement, 1, name) || !BindInt(statement, 2, project) ||
      !BindIdOrNull(statement, 3, parent))
    return -1;
  int status = sqlite3_step(statement.get());
  // SQLITE_ROW also counts as success, and the row id is read before the Statement is released.
  if (status != SQLITE_DONE && status != SQLITE_ROW) return -1;
  return static_cast<int32_t>(sqlite3_last_insert_rowid(index_db));
}

int32_t IndexingInsertSubFolder(const char *name, int32_t parent) {
  // The new folder takes the parent's project; a parent whose project reads as negative inserts
  // nothing.
  int32_t project = HIndexingGetIntField(parent, "folders", "project");
  if (project < 0) return -1;
  return IndexingInsertFolder(name, project, parent);
}

void IndexingSetFolderName(int32_t folder, const char *name) {
  if (index_db == nullptr || name == nullptr || folder < 0) return;
  Statement statement = Prepare("UPDATE folders SET name=? WHERE id=?");
  if (statement && BindText(statement, 1, name) && BindInt(statement, 2, folder))
    sqlite3_step(statement.get());
}

void IndexingSetFolderState(int32_t folder, int32_t state) {
  if (index_db == nullptr || folder < 0) return;
  Statement statement = Prepare("UPDATE folders SET state=? WHERE id=?");
  if (statement && BindInt(statement, 1, state) && BindInt(statement, 2, folder))
    sqlite3_step(statement.get());
}

int32_t IndexingGetProjectFromFolder(int32_t folder) {
  return HIndexingGetIntField(folder, "folders", "project");
}

int32_t *MGIndexingGetFolderFolders(int32_t folder, int *count_out, int on_heap) {
  if (count_out == nullptr) return nullptr;
  *count_out = 0;
  if (index_db == nullptr || folder < 0) return nullptr;
  // CollectIds counts first, then lists, and keeps only the id column. If rows change between the
  // two queries, *count_out is the number actually stored, never more than the count.
  return CollectIds("SELECT COUNT(*) FROM folders WHERE parent=?",
                    "SELECT id, name FROM folders WHERE parent=? ORDER BY name ASC", folder, count_out, on_heap);
}
