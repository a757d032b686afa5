/*
 * Keeps the index's file rows and each file's project memberships. Every function prepares one
 * statement on index_db, binds its arguments and steps it. It returns -1, 0, false or null as soon
 * as index_db is null, an argument is out of range, or a prepare or bind fails. New files go
 * through IndexingInsertFile, and IndexingInsertProjectFile chains that with
 * IndexingSetFileProject. Id lists come from CopyIds or CollectIds, where on_heap picks heap
 * blocks (HeapFree) over malloc blocks (free).
 */
#include "index/index_files.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "index/index_db.h"
#include "index/index_statement.h"
#include "util/heap.h"
#include "util/paths.h"

using index_internal::BindIdOrNull;
using index_internal::CollectIds;
using index_internal::CopyIds;
using index_internal::CopyText;
using index_internal::BindInt;
using index_internal::BindText;
using index_internal::Prepare;
using index_internal::Statement;
using index_internal::StepDone;
using index_internal::StepFirstInt;

namespace {

// The project's file ids by base name, read from the index (see
// MGIndexingGetProjectFiles).
int32_t *ListProjectFiles(int32_t project, int *count_out, int on_heap);

}  // namespace

// The insert is tried first. When it fails for any reason (a row with the same path, or a prepare,
// bind or step failure), the lookup decides, so -1 comes back only when neither finds a row. The
// new id is the connection's last insert rowid, read right after the step.
int32_t IndexingInsertFile(const char *path) {
  if (index_db == nullptr || path == nullptr) return -1;
  Statement statement = Prepare("INSERT INTO files(name, base_name) VALUES(?,?);");
  if (statement && BindText(statement, 1, path) && BindText(statement, 2, GetBaseName(path)) &&
      StepDone(statement))
    return static_cast<int32_t>(sqlite3_last_insert_rowid(index_db));
  // Usually the path is known already (in any letter case): its row answers.
  return IndexingGetFileId(path);
}

// StepFirstInt's fallback of -1 is the result when no row answers, as for an unknown path.
int32_t IndexingGetFileId(const char *path) {
  if (index_db == nullptr || path == nullptr) return -1;
  Statement statement = Prepare("SELECT id FROM files WHERE name=? LIMIT 1");
  if (!statement || !BindText(statement, 1, path)) return -1;
  return static_cast<int32_t>(StepFirstInt(statement, -1));
}

char *IndexingGetFileName(int32_t file) {
  return IndexingGetTextField(file, "files", "name");
}

char *HIndexingGetFileName(int32_t file) {
  return HIndexingGetTextField(file, "files", "name");
}

char *IndexingGetRelativeFileName(int32_t file) {
  return IndexingGetTextField(file, "files", "relative_name");
}

void IndexingSetRelativeFileName(int32_t file, const char *relative) {
  if (index_db == nullptr || file < 0 || relative == nullptr) return;
  Statement statement = Prepare("UPDATE files SET relative_name=? WHERE id=?");
  if (statement && BindText(statement, 1, relative) && BindInt(statement, 2, file))
    sqlite3_step(statement.get());
}

void IndexingIncrementFileReference(int32_t file) {
  if (index_db == nullptr || file < 0) return;
  // One statement where reading and writing the field would take two (the
  // loader counts every file; measured by bench/run.sh). The count is read
  // as an integer, as IndexingGetIntField reads it; a NULL count reads as -1
  // and so becomes 0; a missing row stays missing.
  Statement statement =
      Prepare("UPDATE files SET refcount=CAST(IFNULL(refcount, -1) AS INTEGER) + 1 WHERE id=?");
  if (statement && BindInt(statement, 1, file)) sqlite3_step(statement.get());
}

// The file id comes back whether or not the membership row could be added, because the result of
// IndexingSetFileProject is not checked.
int32_t IndexingInsertProjectFile(const char *path, int32_t project, int32_t folder) {
  if (index_db == nullptr || path == nullptr || project < 0) return -1;
  int32_t file = IndexingInsertFile(path);
  if (file < 0) return file;
  if (folder < 0) folder = IndexingGetProjectRoot(project);
  IndexingSetFileProject(file, project, folder);
  return file;
}

// Project and folder are bound as given, negative values included; the database alone decides
// whether the row is accepted, and any refusal gives -1.
int32_t IndexingSetFileProject(int32_t file, int32_t project, int32_t folder) {
  if (index_db == nullptr || file < 0) return -1;
  Statement statement = Prepare("INSERT INTO project_files(project, folder, file) VALUES(?, ?, ?)");
  if (!statement || !BindInt(statement, 1, project) || !BindInt(statement, 2, folder) ||
      !BindInt(statement, 3, file) || !StepDone(statement))
    return -1;
  return file;
}

// The flag is stored as given, but IndexingIsFileEnabled counts only exactly 1 as enabled, so
// storing 2 makes the file read as disabled.
void IndexingSetFileEnabled(int32_t file, int32_t project, uint8_t enabled) {
  if (index_db == nullptr || file < 0 || project < 0) return;
  Statement statement = Prepare("UPDATE project_files SET enabled=? WHERE file=? AND project=?");
  if (statement && BindInt(statement, 1, enabled) && BindInt(statement, 2, file) &&
      BindInt(statement, 3, project))
    sqlite3_step(statement.get());
}

bool IndexingIsFileEnabled(int32_t file, int32_t project) {
  if (index_db == nullptr || file < 0) return false;
  if (project < 0) return IndexingIsFileEnabledSomewhere(file);
  Statement statement = Prepare("SELECT enabled FROM project_files WHERE file=? AND project=?");
  if (!statement || !BindInt(statement, 1, file) || !BindInt(statement, 2, project)) return false;
  // A missing membership row makes StepFirstInt give 0, which reads as disabled, as does any
  // stored value other than 1.
  return StepFirstInt(statement, 0) == 1;
}

bool IndexingIsFileEnabledSomewhere(int32_t file) {
  if (index_db == nullptr || file < 0) return false;
  Statement statement = Prepare("SELECT enabled FROM project_files WHERE file=?");
  if (!statement || !BindInt(statement, 1, file)) return true;
  // A file of no project at all counts as enabled.
  bool any_row = false;
  // Rows are read until the first enabled one. For flags 0 then 1, the second row returns true;
  // for a lone 0, the loop ends and false comes back. A text value '1' does not count, since the
  // column must hold an integer, and a step error ends the loop like the last row.
  while (sqlite3_step(statement.get()) == SQLITE_ROW) {
    any_row = true;
    if (sqlite3_column_type(statement.get(), 0) == SQLITE_INTEGER &&
        sqlite3_column_int64(statement.get(), 0) == 1)
      return true;
  }
  return !any_row;
}

int IndexingGetProjectCountContainingFile(int32_t file) {
  if (index_db == nullptr || file < 0) return 0;
  Statement statement = Prepare("SELECT COUNT(*) FROM project_files WHERE file=?;");
  if (!statement || !BindInt(statement, 1, file)) return 0;
  return static_cast<int>(StepFirstInt(statement, 0));
}

int32_t *HIndexingGetFileProjects(int32_t file, int *count_out) {
  // *count_out is set to 0 before any other check, so every later early return leaves a count of
  // 0.
  if (count_out == nullptr) return nullptr;
  *count_out = 0;
  if (index_db == nullptr || file < 0) return nullptr;
  // The rows are read once and counted as they come, rather than counted by
  // a query of their own first: every dependency check asks this (measured
  // by bench/run.sh).
  std::vector<int32_t> projects;
  Statement statement = Prepare("SELECT project FROM project_files WHERE file=?;");
  if (!statement || !BindInt(statement, 1, file)) {
    // Unreadable: an empty array where the file has memberships, as a count
    // followed by a failed listing gives.
    if (IndexingGetProjectCountContainingFile(file) <= 0) return nullptr;
    return static_cast<int32_t *>(HeapAlloc(0, HEAP_ZERO_MEMORY, sizeof(int32_t)));
  }
  // A step error ends the loop; the projects read so far are still returned.
  while (sqlite3_step(statement.get()) == SQLITE_ROW)
    projects.push_back(static_cast<int32_t>(sqlite3_column_int(statement.get(), 0)));
  return CopyIds(projects, count_out, 1);
}

int IndexingGetProjectFileCount(int32_t project) {
  if (index_db == nullptr || project < 0) return 0;
  Statement statement = Prepare("SELECT COUNT(*) FROM project_files WHERE project=?");
  if (!statement || !BindInt(statement, 1, project)) return 0;
  return static_cast<int>(StepFirstInt(statement, 0));
}

int32_t *MGIndexingGetProjectFiles(int32_t project, int *count_out, int on_heap) {
  // *count_out stays untouched only for a null count_out; from here on it is 0 unless the listing
  // fills it.
  if (count_out == nullptr) return nullptr;
  *count_out = 0;
  if (index_db == nullptr || project < 0) return nullptr;
  return ListProjectFiles(project, count_out, on_heap);
}

namespace {

int32_t *ListProjectFiles(int32_t project, int *count_out, int on_heap) {
  // base_name keeps the NOCASE collation of files.base_name: A, b, c.
  return CollectIds("SELECT COUNT(*) FROM project_files_with_names WHERE project=?",
                    "SELECT file, base_name FROM project_files_with_names WHERE project=? ORDER BY base_name ASC",
                    project, count_out, on_heap);
}

}  // namespace

int32_t *IndexingGetProjectFiles(int32_t project, int *count_out) {
  return MGIndexingGetProjectFiles(project, count_out, 0);
}

int32_t *HIndexingGetProjectFiles(int32_t project, int *count_out) {
  return MGIndexingGetProjectFiles(project, count_out, 1);
}

int IndexingIsFileInProject(int32_t project, int32_t file) {
  if (index_db == nullptr || project < 0 || file < 0) return 0;
  Statement statement =
      Prepare("SELECT EXISTS(SELECT 1 FROM project_files WHERE project=? AND file=? LIMIT 1);");
  if (!statement || !BindInt(statement, 1, project) || !BindInt(statement, 2, file)) return 0;
  // EXISTS yields 0 or 1, and a failed step also gives 0, so failures read as not a member.
  return StepFirstInt(statement, 0) > 0 ? 1 : 0;
}

int32_t IndexingFindProjectFileByBaseName(const char *base_name, int32_t project) {
  if (index_db == nullptr || base_name == nullptr) return -1;
  Statement statement =
      Prepare("SELECT file FROM project_files_with_names WHERE base_name=? AND project=? LIMIT 1");
  // A negative project binds NULL, which matches nothing.
  if (!statement || !BindText(statement, 1, base_name) || !BindIdOrNull(statement, 2, project))
    return -1;
  return static_cast<int32_t>(StepFirstInt(statement, -1));
}

int32_t IndexingRecursiveFindFileByName(const char *path, int32_t folder) {
  if (index_db == nullptr || path == nullptr || folder < 0) return -1;
  int32_t file = IndexingGetFileId(path);
  // An unknown path ends the search before any folder is visited.
  if (file < 0) return -1;
  {
    // The braces end this statement's scope before the subfolders are searched, so it is not kept
    // alive through the deeper calls.
    Statement statement = Prepare("SELECT file FROM project_files WHERE file=? AND folder=? LIMIT 1");
    if (statement && BindInt(statement, 1, file) && BindInt(statement, 2, folder)) {
      // The query selects the file id itself, so any value >= 0 means the file is a direct member
      // of this folder.
      int64_t found = StepFirstInt(statement, -1);
      if (found >= 0) return static_cast<int32_t>(found);
    }
  }
  int count = 0;
  // Subfolders come as a heap block (on_heap 1), released with HeapFree below. Null, meaning no
  // subfolders or a failure, ends the search with -1.
  int32_t *subfolders = MGIndexingGetFolderFolders(folder, &count, 1);
  if (subfolders == nullptr) return -1;
  int32_t found = -1;
  // The search is depth first and stops at the first hit. For folder A with subfolders B and C and
  // the file in C: A is checked, then B and everything below B, then C.
  for (int i = 0; i < count && found < 0; ++i) found = IndexingRecursiveFindFileByName(path, subfolders[i]);
  HeapFree(0, 0, subfolders);
  return found;
}
