/*
 * Tests the module layer of the index. It covers per-file, per-project records of modules
 * provided, modules required and files included, the readers that answer questions over those
 * records, purging and copying one file's rows, and the lock taken and released by the
 * module-access calls. SetUp creates projects p (101) and q (102), puts main.f90 (1000001) in p
 * and lib.f90 (1000002) in both, which is why raw SQL below names those ids. List readers return
 * TextList chains: Names copies, releases and sorts one, while a local reader keeps the order to
 * check the order rule.
 */
#include "index/index_modules.h"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "index/index_db.h"
#include "index/index_files.h"
#include "support/index_fixture.h"

namespace {

using vrtest::QueryInt;

// The texts of a list, sorted (the readers impose no order); the list is
// released with the allocator its reader documents.
std::vector<std::string> Names(TextList list, bool on_heap) {
  // The texts are copied before the list is released, because only the copies are used afterwards.
  std::vector<std::string> names;
  for (TextNode *node = list; node != nullptr; node = node->next)
    names.push_back(node->text != nullptr ? node->text : "<null>");
  // on_heap must match the reader: lists from H-prefixed readers go to ClearSimpleHeapNodes, the
  // others to ClearSimpleNodes.
  if (on_heap)
    ClearSimpleHeapNodes(list);
  else
    ClearSimpleNodes(list);
  std::sort(names.begin(), names.end());
  return names;
}

using Strings = std::vector<std::string>;

class IndexModulesTest : public vrtest::IndexTest {
 protected:
  void SetUp() override {
    vrtest::IndexTest::SetUp();
    p = IndexingInsertProject("p", nullptr);
    q = IndexingInsertProject("q", nullptr);
    main_f = IndexingInsertProjectFile("/p/main.f90", p, -1);
    lib_f = IndexingInsertProjectFile("/p/lib.f90", p, -1);
    // Inserting the same path under q returns lib.f90's existing id, so lib_f stands for the file
    // in both projects.
    IndexingInsertProjectFile("/p/lib.f90", q, -1);
  }
  int32_t p = -1, q = -1, main_f = -1, lib_f = -1;
};

// A file's required modules leave out any it provides itself (local) and any that no project file
// provides (intrinsic_only). A module provided under two projects is still listed once. -1 means
// any project.
TEST_F(IndexModulesTest, RequiredProjectModulesLeaveOutSelfProvided) {
  IndexingInsertProvidedModule(main_f, p, "local");
  IndexingInsertRequiredModule(main_f, p, "local");
  IndexingInsertRequiredModule(main_f, p, "mathmod");
  IndexingInsertRequiredModule(main_f, p, "intrinsic_only");
  // lib.f90 belongs to two projects, so its module is recorded twice.
  IndexingInsertProvidedModule(lib_f, p, "mathmod");
  IndexingInsertProvidedModule(lib_f, q, "mathmod");

  EXPECT_EQ(Strings{"mathmod"}, Names(HIndexingGetRequiredProjectModules(main_f, -1), true));
  EXPECT_EQ(Strings{"mathmod"}, Names(HIndexingGetRequiredProjectModules(main_f, p), true));
  // lib.f90 requires nothing, so the reader returns nullptr rather than an empty list.
  EXPECT_EQ(nullptr, HIndexingGetRequiredProjectModules(lib_f, -1));
}

// With a project given, only providers recorded under that project count. qmod is provided under
// q, so main.f90's requirement appears for q and for -1, but not for its own project p.
TEST_F(IndexModulesTest, ProjectFilterCountsOnlyThatProjectsProviders) {
  int32_t other = IndexingInsertProjectFile("/q/other.f90", q, -1);
  IndexingInsertProvidedModule(other, q, "qmod");
  IndexingInsertRequiredModule(main_f, p, "qmod");
  EXPECT_EQ(nullptr, HIndexingGetRequiredProjectModules(main_f, p));
  EXPECT_EQ(Strings{"qmod"}, Names(HIndexingGetRequiredProjectModules(main_f, q), true));
  EXPECT_EQ(Strings{"qmod"}, Names(HIndexingGetRequiredProjectModules(main_f, -1), true));
}

// Module names compare exactly: a provided MathMod does not satisfy a required mathmod, unlike
// file paths, which ignore case.
TEST_F(IndexModulesTest, NamesAreCaseSensitive) {
  IndexingInsertProvidedModule(lib_f, p, "MathMod");
  IndexingInsertRequiredModule(main_f, p, "mathmod");
  EXPECT_EQ(nullptr, HIndexingGetRequiredProjectModules(main_f, p));
  EXPECT_EQ(0, IndexingModuleProvidedByFile(lib_f, p, "mathmod"));
  EXPECT_EQ(1, IndexingModuleProvidedByFile(lib_f, p, "MathMod"));
  EXPECT_EQ(0, IndexingIsModuleRequired(p, "MATHMOD"));
}

// Repeated provided rows are kept, so IndexingModuleProvidedByFile returns how many rows match
// rather than a flag. HIndexingGetProvidedModules lists each name once across all projects.
TEST_F(IndexModulesTest, ProvidedIsACount) {
  IndexingInsertProvidedModule(lib_f, p, "m");
  EXPECT_EQ(1, IndexingModuleProvidedByFile(lib_f, p, "m"));
  IndexingInsertProvidedModule(lib_f, p, "m");
  EXPECT_EQ(2, IndexingModuleProvidedByFile(lib_f, p, "m"));
  EXPECT_EQ(0, IndexingModuleProvidedByFile(lib_f, q, "m"));
  EXPECT_EQ(0, IndexingModuleProvidedByFile(lib_f, p, nullptr));
  EXPECT_EQ(Strings{"m"}, Names(HIndexingGetProvidedModules(lib_f), true));
  IndexingInsertProvidedModule(lib_f, q, "n");
  EXPECT_EQ((Strings{"m", "n"}), Names(HIndexingGetProvidedModules(lib_f), true));
  EXPECT_EQ(nullptr, HIndexingGetProvidedModules(main_f));
  // The rows of one file and project, repeats kept: they count like the above.
  EXPECT_EQ((Strings{"m", "m"}), Names(HIndexingGetFileProvidedRows(lib_f, p), true));
  EXPECT_EQ(Strings{"n"}, Names(HIndexingGetFileProvidedRows(lib_f, q), true));
  EXPECT_EQ(nullptr, HIndexingGetFileProvidedRows(main_f, p));
  // For the per-project row reader, -1 matches no project rather than acting as a wildcard.
  EXPECT_EQ(nullptr, HIndexingGetFileProvidedRows(lib_f, -1));
}

// IndexingIsModuleRequiredByFile ignores the project. IndexingIsModuleRequired asks whether any
// file requires the name under that project.
TEST_F(IndexModulesTest, RequiredPredicates) {
  IndexingInsertRequiredModule(main_f, p, "m");
  EXPECT_EQ(1, IndexingIsModuleRequiredByFile(main_f, "m"));
  EXPECT_EQ(0, IndexingIsModuleRequiredByFile(lib_f, "m"));
  EXPECT_EQ(0, IndexingIsModuleRequiredByFile(main_f, "n"));
  EXPECT_EQ(0, IndexingIsModuleRequiredByFile(main_f, nullptr));
  EXPECT_EQ(1, IndexingIsModuleRequired(p, "m"));
  EXPECT_EQ(0, IndexingIsModuleRequired(q, "m"));
  EXPECT_EQ(0, IndexingIsModuleRequired(-1, "m"));
}

// A project of -1, a null name or a file of -1 makes the call store nothing in any of the three
// tables.
TEST_F(IndexModulesTest, WritersSkipMissingProjectOrName) {
  IndexingInsertProvidedModule(lib_f, -1, "m");
  IndexingInsertProvidedModule(lib_f, p, nullptr);
  IndexingInsertIncludedFile(lib_f, -1, "x.inc");
  IndexingInsertIncludedFile(lib_f, p, nullptr);
  IndexingInsertRequiredModule(lib_f, p, nullptr);
  IndexingInsertRequiredModule(-1, p, "m");
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM modules_provided"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM modules_required"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM included_files"));
}

// Included names keep their text and case, a repeated name is listed once, and rows stay separate
// by project.
TEST_F(IndexModulesTest, IncludedFilesPerProjectAndDistinct) {
  IndexingInsertIncludedFile(main_f, p, "consts.inc");
  IndexingInsertIncludedFile(main_f, p, "consts.inc");
  IndexingInsertIncludedFile(main_f, p, "Sub/Other.INC");
  IndexingInsertIncludedFile(main_f, q, "q_only.inc");
  EXPECT_EQ((Strings{"Sub/Other.INC", "consts.inc"}), Names(IndexingGetIncludedFiles(main_f, p), false));
  EXPECT_EQ(Strings{"q_only.inc"}, Names(IndexingGetIncludedFiles(main_f, q), false));
  EXPECT_EQ(nullptr, IndexingGetIncludedFiles(lib_f, p));
  EXPECT_EQ(nullptr, IndexingGetIncludedFiles(-1, p));
}

// The lists are the makefile's prerequisite order: each name once, in the
// order it was first recorded, so that a regenerated makefile never changes.
TEST_F(IndexModulesTest, ListReadersKeepFirstRecordedOrder) {
  // Each name is also provided under both projects, to show that rows repeated across projects do
  // not disturb first-recorded order.
  for (const char *name : {"zeta", "alpha", "mid"}) {
    IndexingInsertRequiredModule(main_f, p, name);
    IndexingInsertProvidedModule(lib_f, p, name);  // lib.f90 provides each under p and q
    IndexingInsertProvidedModule(lib_f, q, name);
  }
  IndexingInsertIncludedFile(main_f, p, "b.inc");
  IndexingInsertIncludedFile(main_f, p, "a.inc");
  IndexingInsertIncludedFile(main_f, p, "b.inc");

  // Unlike Names, this reader keeps the order in which the list was returned.
  auto in_order = [](TextList list, bool on_heap) {
    Strings names;
    for (TextNode *node = list; node != nullptr; node = node->next) names.push_back(node->text);
    on_heap ? ClearSimpleHeapNodes(list) : ClearSimpleNodes(list);
    return names;
  };
  const Strings expected = {"zeta", "alpha", "mid"};
  EXPECT_EQ(expected, in_order(HIndexingGetRequiredProjectModules(main_f, -1), true));
  EXPECT_EQ(expected, in_order(HIndexingGetRequiredProjectModules(main_f, q), true));
  EXPECT_EQ(expected, in_order(HIndexingGetProvidedModules(lib_f), true));
  // b.inc was recorded first, so its repeat leaves it ahead of a.inc.
  EXPECT_EQ((Strings{"b.inc", "a.inc"}), in_order(IndexingGetIncludedFiles(main_f, p), false));
}

// The module answers follow every write at once.
TEST_F(IndexModulesTest, AnswersFollowWrites) {
  // Reading the same list twice must give the same answer, and each write or purge must show in
  // the next read.
  IndexingInsertProvidedModule(lib_f, p, "m");
  EXPECT_EQ(Strings{"m"}, Names(HIndexingGetProvidedModules(lib_f), true));
  EXPECT_EQ(Strings{"m"}, Names(HIndexingGetProvidedModules(lib_f), true));
  EXPECT_EQ(0, IndexingIsModuleRequiredByFile(main_f, "morvel"));
  IndexingInsertProvidedModule(lib_f, q, "n");
  IndexingInsertRequiredModule(main_f, p, "morvel");
  EXPECT_EQ((Strings{"m", "n"}), Names(HIndexingGetProvidedModules(lib_f), true));
  EXPECT_EQ(1, IndexingIsModuleRequiredByFile(main_f, "morvel"));
  EXPECT_EQ(0, IndexingIsModuleRequiredByFile(lib_f, "morvel"));
  IndexingPurgeDependents(main_f);
  EXPECT_EQ(0, IndexingIsModuleRequiredByFile(main_f, "morvel"));

  // The raw delete bypasses the Indexing calls, and the reader must still see it.
  sqlite3_exec(index_db, "DELETE FROM modules_provided", nullptr, nullptr, nullptr);
  EXPECT_EQ(nullptr, HIndexingGetProvidedModules(lib_f));
}

// Purge removes one file's rows under every project in all three tables and leaves other files
// alone; file 1000002 is lib.f90.
TEST_F(IndexModulesTest, PurgeForgetsOneFileInEveryProject) {
  for (int32_t project : {p, q}) {
    IndexingInsertProvidedModule(lib_f, project, "m");
    IndexingInsertRequiredModule(lib_f, project, "n");
    IndexingInsertIncludedFile(lib_f, project, "x.inc");
  }
  IndexingInsertProvidedModule(main_f, p, "n");
  IndexingInsertRequiredModule(main_f, p, "m");
  IndexingInsertIncludedFile(main_f, p, "y.inc");
  IndexingPurgeDependents(lib_f);
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM modules_provided WHERE file=1000002"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM modules_required WHERE file=1000002"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM included_files WHERE file=1000002"));
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM modules_provided"));
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM modules_required"));
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM included_files"));
}

// Rows in any one of the three tables are found and purged.
TEST_F(IndexModulesTest, PurgeFindsRowsOfEachTableAlone) {
  using Writer = void (*)(int32_t, int32_t, const char *);
  // Each pass writes through one writer only, so purge is tested with rows in a single table; each
  // pass leaves all tables empty for the next.
  for (Writer write : {Writer(IndexingInsertProvidedModule), Writer(IndexingInsertRequiredModule),
                       Writer(IndexingInsertIncludedFile)}) {
    write(lib_f, q, "only");
    IndexingPurgeDependents(lib_f);
    EXPECT_EQ(0, QueryInt("SELECT (SELECT COUNT(*) FROM modules_provided) + "
                          "(SELECT COUNT(*) FROM modules_required) + (SELECT COUNT(*) FROM included_files)"));
  }
  // Purging a file that has no rows must return quietly.
  IndexingPurgeDependents(lib_f);  // nothing left to purge
}

// Copy repeats, under the target project, every row the file has under the source project, in all
// three tables. It copies nothing from other files and keeps the source rows, so p still has 2
// provided rows.
TEST_F(IndexModulesTest, CopyDuplicatesRowsUnderTheOtherProject) {
  IndexingInsertProvidedModule(lib_f, p, "m");
  IndexingInsertProvidedModule(lib_f, p, "m2");
  IndexingInsertRequiredModule(lib_f, p, "n");
  IndexingInsertIncludedFile(lib_f, p, "x.inc");
  IndexingInsertProvidedModule(main_f, p, "not_copied");
  IndexingCopyFortranDependencies(lib_f, p, q);

  const char *const kTables[] = {"modules_provided", "modules_required", "included_files"};
  for (const char *table : kTables) {
    std::string under_q = std::string("SELECT group_concat(name) FROM (SELECT name FROM ") + table +
                          " WHERE file=1000002 AND project=102 ORDER BY name)";
    std::string under_p = std::string("SELECT group_concat(name) FROM (SELECT name FROM ") + table +
                          " WHERE file=1000002 AND project=101 ORDER BY name)";
    EXPECT_EQ(vrtest::QueryText(under_p.c_str()), vrtest::QueryText(under_q.c_str())) << table;
  }
  EXPECT_EQ(2, QueryInt("SELECT COUNT(*) FROM modules_provided WHERE file=1000002 AND project=101"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM modules_provided WHERE file=1000001 AND project=102"));

  // -1 on either side makes the copy do nothing. That leaves 5 provided rows: m and m2 under p,
  // their two copies under q, and main.f90's one.
  IndexingCopyFortranDependencies(lib_f, -1, q);
  IndexingCopyFortranDependencies(lib_f, p, -1);
  EXPECT_EQ(5, QueryInt("SELECT COUNT(*) FROM modules_provided"));
}

// The makefile writer holds the module tables while it reads them: readers
// must not lock, and writers wait until the access is released.
TEST_F(IndexModulesTest, ReadersRunWhileAccessIsHeldAndWritersWait) {
  IndexingInsertProvidedModule(lib_f, p, "m");
  IndexingInsertRequiredModule(main_f, p, "m");
  // Access must be granted (1) before the reads. The writer thread waits on the same access, so
  // its row cannot appear until the release.
  ASSERT_EQ(1, IndexingRequestModuleAccess());
  std::thread writer([this] { IndexingInsertProvidedModule(lib_f, p, "late"); });
  EXPECT_EQ(Strings{"m"}, Names(HIndexingGetRequiredProjectModules(main_f, p), true));
  EXPECT_EQ(1, IndexingModuleProvidedByFile(lib_f, p, "m"));
  EXPECT_EQ(1, IndexingIsModuleRequired(p, "m"));
  // The 0 depends on the writer being blocked, not on timing: a writer that did not wait could
  // already have inserted "late".
  EXPECT_EQ(0, IndexingModuleProvidedByFile(lib_f, p, "late"));
  IndexingReleaseModuleAccess();
  writer.join();
  // After release and join, the waiting write has landed.
  EXPECT_EQ(1, IndexingModuleProvidedByFile(lib_f, p, "late"));
}

// Four threads each write 50 distinct names through both writers. All 200 required rows must land,
// and each name must appear in main.f90's required list because lib.f90 provides it.
TEST_F(IndexModulesTest, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        std::string name = "m" + std::to_string(t) + "_" + std::to_string(i);
        IndexingInsertRequiredModule(main_f, p, name.c_str());
        IndexingInsertProvidedModule(lib_f, p, name.c_str());
      }
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(200, QueryInt("SELECT COUNT(*) FROM modules_required"));
  EXPECT_EQ(200, QueryInt("SELECT COUNT(DISTINCT name) FROM required_project_modules WHERE file=1000001"));
}

// With the index closed, writers do nothing and readers return nullptr or 0.
TEST(IndexModulesClosed, EveryOperationFailsQuietly) {
  vrtest::CloseIndex();
  IndexingPurgeDependents(1000001);
  IndexingInsertProvidedModule(1000001, 101, "m");
  IndexingInsertRequiredModule(1000001, 101, "m");
  IndexingInsertIncludedFile(1000001, 101, "x.inc");
  IndexingCopyFortranDependencies(1000001, 101, 102);
  EXPECT_EQ(nullptr, HIndexingGetRequiredProjectModules(1000001, -1));
  EXPECT_EQ(0, IndexingModuleProvidedByFile(1000001, 101, "m"));
  EXPECT_EQ(0, IndexingIsModuleRequiredByFile(1000001, "m"));
  EXPECT_EQ(0, IndexingIsModuleRequired(101, "m"));
  EXPECT_EQ(nullptr, HIndexingGetProvidedModules(1000001));
  EXPECT_EQ(nullptr, IndexingGetIncludedFiles(1000001, 101));
  // The writers released the lock they took.
  EXPECT_EQ(1, IndexingRequestModuleAccess());
  IndexingReleaseModuleAccess();
  // Reopen the index so that later tests have a working database.
  vrtest::ResetIndex();
}

}  // namespace
