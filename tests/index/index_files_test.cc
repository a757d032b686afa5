/*
 * Tests the file layer of the index. It covers inserting and looking up files by path, full and
 * relative names, reference counts, project membership with folders and enabled flags, listings of
 * a project's files, and name searches within a project or a folder tree. SetUp adds one project,
 * 101, whose root folder is also 101, so files inserted in a test start at 1000001, and several
 * tests name them by that number in raw SQL. Every pointer a call returns is released with free,
 * or with HeapFree for the H-prefixed calls. The closed-index test reopens the index at its end.
 */
#include "index/index_files.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "index/index_db.h"
#include "support/index_fixture.h"
#include "util/heap.h"

namespace {

using vrtest::QueryInt;
using vrtest::QueryText;

// Each test starts with one project and its root folder; -1 marks both fields as unset until SetUp
// fills them.
class IndexFilesTest : public vrtest::IndexTest {
 protected:
  void SetUp() override {
    vrtest::IndexTest::SetUp();
    project = IndexingInsertProject("demo", "/p/demo.prj");
    root = IndexingGetProjectRoot(project);
  }
  int32_t project = -1;
  int32_t root = -1;
};

// Turns the free-released getter's result into a std::string, with nullptr becoming "<null>" so
// that failures compare as plain strings.
std::string FileName(int32_t file) {
  char *name = IndexingGetFileName(file);
  std::string result = name != nullptr ? name : "<null>";
  free(name);
  return result;
}

// The base name is whatever follows the last / or \, whichever comes later. A path with no
// separator is its own base name, and the full path is stored unchanged.
TEST_F(IndexFilesTest, InsertTakesBaseNameAfterEitherSeparator) {
  struct Case {
    const char *path;
    const char *base_name;
  };
  for (const Case &c : {Case{"/p/src/a.f90", "a.f90"}, Case{"C:\\p\\b.f90", "b.f90"},
                        Case{"mixed/dir\\c.F90", "c.F90"}, Case{"bare.f", "bare.f"}}) {
    int32_t file = IndexingInsertFile(c.path);
    ASSERT_GE(file, 0) << c.path;
    char *base = IndexingGetTextField(file, "files", "base_name");
    EXPECT_STREQ(c.base_name, base) << c.path;
    free(base);
    EXPECT_EQ(c.path, FileName(file));
  }
}

// File identity ignores case. The second and third inserts return the first id and add no row, and
// a lookup with different case still finds the file. The stored name keeps the case of the first
// insert. Main2 differs by more than case, so it gets the next id.
TEST_F(IndexFilesTest, PathsDifferingOnlyInCaseAreOneFile) {
  int32_t file = IndexingInsertFile("/p/Src/Main.f90");
  EXPECT_EQ(1000001, file);
  EXPECT_EQ(file, IndexingInsertFile("/p/Src/Main.f90"));
  EXPECT_EQ(file, IndexingInsertFile("/P/SRC/main.F90"));
  EXPECT_EQ(file, IndexingGetFileId("/p/src/main.f90"));
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM files"));
  EXPECT_EQ("/p/Src/Main.f90", FileName(file));
  EXPECT_EQ(1000002, IndexingInsertFile("/p/Src/Main2.f90"));
}

// Null paths and unknown ids give -1 or nullptr. 1000001 does not exist here because this test has
// inserted no file.
TEST_F(IndexFilesTest, FileLookupFailures) {
  EXPECT_EQ(-1, IndexingInsertFile(nullptr));
  EXPECT_EQ(-1, IndexingGetFileId(nullptr));
  EXPECT_EQ(-1, IndexingGetFileId("/p/none.f90"));
  EXPECT_EQ(nullptr, IndexingGetFileName(-1));
  EXPECT_EQ(nullptr, HIndexingGetFileName(1000001));
  EXPECT_EQ(nullptr, IndexingGetRelativeFileName(1000001));
}

// A new file has no relative name. Setting one stores it, and a later null value is ignored rather
// than clearing it.
TEST_F(IndexFilesTest, NamesAndRelativeNames) {
  int32_t file = IndexingInsertFile("/p/src/a.f90");
  char *heap_name = HIndexingGetFileName(file);
  EXPECT_STREQ("/p/src/a.f90", heap_name);
  HeapFree(0, 0, heap_name);
  EXPECT_EQ(nullptr, IndexingGetRelativeFileName(file));
  IndexingSetRelativeFileName(file, "src/a.f90");
  IndexingSetRelativeFileName(file, nullptr);  // ignored
  char *relative = IndexingGetRelativeFileName(file);
  EXPECT_STREQ("src/a.f90", relative);
  free(relative);
}

// refcount starts at 0 and each call adds 1.
TEST_F(IndexFilesTest, ReferenceCounting) {
  int32_t file = IndexingInsertFile("/p/a.f90");
  EXPECT_EQ(0, IndexingGetIntField(file, "files", "refcount"));
  IndexingIncrementFileReference(file);
  EXPECT_EQ(1, IndexingGetIntField(file, "files", "refcount"));
  IndexingIncrementFileReference(file);
  EXPECT_EQ(2, IndexingGetIntField(file, "files", "refcount"));
  // A NULL count reads as -1 and becomes 0.
  IndexingUpdateTextField(file, "files", "refcount", nullptr);
  IndexingIncrementFileReference(file);
  // The getter reads the NULL as -1, and one increment turns that into 0.
  EXPECT_EQ(0, IndexingGetIntField(file, "files", "refcount"));
  // Whatever else the count holds is read as an integer first.
  for (const char *held : {"'7'", "2.5", "'x'"}) {
    std::string sql = std::string("UPDATE files SET refcount=") + held;
    sqlite3_exec(index_db, sql.c_str(), nullptr, nullptr, nullptr);
    int32_t expected = IndexingGetIntField(file, "files", "refcount") + 1;
    IndexingIncrementFileReference(file);
    EXPECT_EQ(expected, IndexingGetIntField(file, "files", "refcount")) << held;
  }
  // An invalid id and an unknown id must both leave the table at one row.
  IndexingIncrementFileReference(-1);
  IndexingIncrementFileReference(file + 1);
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM files"));
}

TEST_F(IndexFilesTest, ProjectFileGoesToRootByDefault) {
  int32_t sub = IndexingInsertSubFolder("src", root);
  // Folder -1 puts the file in the project's root folder, and a new membership is enabled (1).
  int32_t a = IndexingInsertProjectFile("/p/a.f90", project, -1);
  int32_t b = IndexingInsertProjectFile("/p/src/b.f90", project, sub);
  EXPECT_EQ(root, QueryInt("SELECT folder FROM project_files WHERE file=1000001"));
  EXPECT_EQ(sub, QueryInt("SELECT folder FROM project_files WHERE file=1000002"));
  EXPECT_EQ(1, QueryInt("SELECT enabled FROM project_files WHERE file=1000002"));
  EXPECT_EQ(1, IndexingIsFileInProject(project, a));
  EXPECT_EQ(1, IndexingIsFileInProject(project, b));
  // The argument order is project then file; swapped arguments give 0.
  EXPECT_EQ(0, IndexingIsFileInProject(a, project));  // project comes first
  EXPECT_EQ(2, IndexingGetProjectFileCount(project));

  EXPECT_EQ(-1, IndexingInsertProjectFile(nullptr, project, -1));
  // A missing project only promises a negative result, not exactly -1.
  EXPECT_LT(IndexingInsertProjectFile("/p/c.f90", -1, -1), 0);
  EXPECT_EQ(-1, IndexingSetFileProject(-1, project, root));
  EXPECT_EQ(-1, IndexingSetFileProject(a, project, 999));  // no such folder
  // Adding a file that is already a member, under another folder, returns the file id and raises
  // the project's count from 2 to 3. The file is now counted twice for the project rather than
  // moved.
  EXPECT_EQ(a, IndexingSetFileProject(a, project, sub));
  EXPECT_EQ(3, IndexingGetProjectFileCount(project));
}

TEST_F(IndexFilesTest, EnabledSomewhereRules) {
  int32_t other = IndexingInsertProject("other", nullptr);
  int32_t loose = IndexingInsertFile("/p/loose.f90");
  int32_t only = IndexingInsertProjectFile("/p/only.f90", project, -1);
  int32_t both = IndexingInsertProjectFile("/p/both.f90", project, -1);
  IndexingInsertProjectFile("/p/both.f90", other, -1);

  // A file in no project counts as enabled somewhere, yet it is not enabled in any given project.
  EXPECT_TRUE(IndexingIsFileEnabledSomewhere(loose));  // in no project at all
  EXPECT_FALSE(IndexingIsFileEnabled(loose, project));
  EXPECT_TRUE(IndexingIsFileEnabledSomewhere(only));

  IndexingSetFileEnabled(only, project, 0);
  EXPECT_FALSE(IndexingIsFileEnabledSomewhere(only));
  EXPECT_FALSE(IndexingIsFileEnabled(only, project));

  IndexingSetFileEnabled(both, project, 0);
  // A file in several projects is enabled somewhere while any one of its memberships is enabled.
  EXPECT_TRUE(IndexingIsFileEnabledSomewhere(both));
  EXPECT_FALSE(IndexingIsFileEnabled(both, project));
  EXPECT_TRUE(IndexingIsFileEnabled(both, other));
  EXPECT_FALSE(IndexingIsFileEnabled(both, other + 1));  // not a member

  // A project of -1 asks the enabled-somewhere question.
  for (int32_t file : {loose, only, both})
    EXPECT_EQ(IndexingIsFileEnabledSomewhere(file), IndexingIsFileEnabled(file, -1)) << file;
  EXPECT_FALSE(IndexingIsFileEnabledSomewhere(-1));
  EXPECT_FALSE(IndexingIsFileEnabled(-1, project));

  // Only exactly 1 counts as enabled.
  IndexingSetFileEnabled(both, other, 2);
  // Once both memberships hold a value other than 1, the file is enabled nowhere.
  EXPECT_FALSE(IndexingIsFileEnabled(both, other));
  EXPECT_FALSE(IndexingIsFileEnabledSomewhere(both));
  IndexingSetFileEnabled(both, other, 1);
  EXPECT_TRUE(IndexingIsFileEnabledSomewhere(both));
}

TEST_F(IndexFilesTest, ProjectsHoldingAFile) {
  int32_t other = IndexingInsertProject("other", nullptr);
  int32_t file = IndexingInsertProjectFile("/p/a.f90", project, -1);
  IndexingInsertProjectFile("/p/a.f90", other, -1);
  // Both calls count a file's memberships. The H-prefixed one returns the project ids in a
  // HeapFree array in no fixed order, so the test sorts them before comparing.
  EXPECT_EQ(2, IndexingGetProjectCountContainingFile(file));
  int count = 0;
  int32_t *projects = HIndexingGetFileProjects(file, &count);
  ASSERT_EQ(2, count);
  std::vector<int32_t> got(projects, projects + count);
  std::sort(got.begin(), got.end());
  EXPECT_EQ((std::vector<int32_t>{project, other}), got);
  HeapFree(0, 0, projects);

  int32_t loose = IndexingInsertFile("/p/loose.f90");
  // count is preset to 9 to show that it is reset to 0 when there is nothing to return. A null
  // count pointer gives nullptr even for a file that has projects.
  count = 9;
  EXPECT_EQ(nullptr, HIndexingGetFileProjects(loose, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(nullptr, HIndexingGetFileProjects(file, nullptr));
  EXPECT_EQ(0, IndexingGetProjectCountContainingFile(-1));
}

// Reads each id's base_name so that listings can be compared by name; a missing row becomes
// "<null>".
std::vector<std::string> BaseNames(int32_t *ids, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    char *base = IndexingGetTextField(ids[i], "files", "base_name");
    names.push_back(base != nullptr ? base : "<null>");
    free(base);
  }
  return names;
}

// Listings include files from every folder of the project, not only the root, and leave out other
// projects. They are ordered by base name ignoring case. "ba" sorts after "b", so Ba.f90 follows
// b.f90, whereas byte order would put uppercase B before lowercase b.
TEST_F(IndexFilesTest, ProjectFilesOrderByBaseNameIgnoringCase) {
  int32_t other = IndexingInsertProject("other", nullptr);
  int32_t sub = IndexingInsertSubFolder("zz", root);
  IndexingInsertProjectFile("/p/zz/c.f90", project, sub);
  IndexingInsertProjectFile("/q/A.f90", project, -1);
  IndexingInsertProjectFile("/p/b.f90", project, -1);
  IndexingInsertProjectFile("/p/Ba.f90", project, -1);  // byte order would put it first
  IndexingInsertProjectFile("/p/elsewhere.f90", other, -1);
  const std::vector<std::string> expected = {"A.f90", "b.f90", "Ba.f90", "c.f90"};

  int count = 0;
  int32_t *ids = IndexingGetProjectFiles(project, &count);
  ASSERT_EQ(4, count);
  EXPECT_EQ(expected, BaseNames(ids, count));
  // The plain listing is released with free, the H variant with HeapFree.
  free(ids);

  int32_t *heap_ids = HIndexingGetProjectFiles(project, &count);
  ASSERT_EQ(4, count);
  EXPECT_EQ(expected, BaseNames(heap_ids, count));
  HeapFree(0, 0, heap_ids);
}

TEST_F(IndexFilesTest, ProjectFileListingFailureValues) {
  int count = 4;
  // An empty result is nullptr with count set to 0; the preset of 4 shows the reset.
  EXPECT_EQ(nullptr, IndexingGetProjectFiles(project, &count));  // no files
  EXPECT_EQ(0, count);
  count = 4;
  EXPECT_EQ(nullptr, HIndexingGetProjectFiles(-1, &count));
  EXPECT_EQ(0, count);
  IndexingInsertProjectFile("/p/a.f90", project, -1);
  // A null count pointer gives nullptr even though the project now has a file.
  EXPECT_EQ(nullptr, IndexingGetProjectFiles(project, nullptr));
  EXPECT_EQ(0, IndexingGetProjectFileCount(-1));
}

TEST_F(IndexFilesTest, FindByBaseNameIgnoresCaseAndStaysInProject) {
  int32_t other = IndexingInsertProject("other", nullptr);
  int32_t file = IndexingInsertProjectFile("/p/src/Mod.F90", project, -1);
  IndexingInsertProjectFile("/q/x.f90", other, -1);
  // Base-name lookup ignores case and only finds members of the named project. x.f90 exists, but
  // it belongs to the other project.
  EXPECT_EQ(file, IndexingFindProjectFileByBaseName("mod.f90", project));
  EXPECT_EQ(file, IndexingFindProjectFileByBaseName("MOD.F90", project));
  EXPECT_EQ(-1, IndexingFindProjectFileByBaseName("mod.f90", other));
  EXPECT_EQ(-1, IndexingFindProjectFileByBaseName("x.f90", project));
  EXPECT_EQ(-1, IndexingFindProjectFileByBaseName("mod.f90", -1));
  EXPECT_EQ(-1, IndexingFindProjectFileByBaseName(nullptr, project));
}

TEST_F(IndexFilesTest, RecursiveFindSearchesTheFolderTree) {
  int32_t other = IndexingInsertProject("other", nullptr);
  int32_t src = IndexingInsertSubFolder("src", root);
  int32_t deep = IndexingInsertSubFolder("deep", src);
  int32_t side = IndexingInsertSubFolder("side", root);
  int32_t a = IndexingInsertProjectFile("/p/src/deep/a.f90", project, deep);
  int32_t b = IndexingInsertProjectFile("/p/b.f90", project, -1);
  IndexingInsertProjectFile("/q/c.f90", other, -1);

  // The search starts at the given folder and goes down into its subfolders, never up or sideways.
  // A file in deep is found from root, src or deep but not from side, and a root-level file is not
  // found from src. Path comparison ignores case, and another project's files are not found from
  // this root.
  EXPECT_EQ(a, IndexingRecursiveFindFileByName("/p/src/deep/a.f90", root));
  EXPECT_EQ(a, IndexingRecursiveFindFileByName("/P/SRC/deep/A.f90", src));
  EXPECT_EQ(a, IndexingRecursiveFindFileByName("/p/src/deep/a.f90", deep));
  EXPECT_EQ(-1, IndexingRecursiveFindFileByName("/p/src/deep/a.f90", side));
  EXPECT_EQ(b, IndexingRecursiveFindFileByName("/p/b.f90", root));
  EXPECT_EQ(-1, IndexingRecursiveFindFileByName("/p/b.f90", src));
  EXPECT_EQ(-1, IndexingRecursiveFindFileByName("/q/c.f90", root));
  EXPECT_EQ(-1, IndexingRecursiveFindFileByName("/p/none.f90", root));
  EXPECT_EQ(-1, IndexingRecursiveFindFileByName(nullptr, root));
  EXPECT_EQ(-1, IndexingRecursiveFindFileByName("/p/b.f90", -1));
}

// With the index closed, each call with a result returns -1, nullptr, false or 0, count outputs
// are set to 0, and writers return without effect. ResetIndex at the end reopens the index for
// later tests.
TEST(IndexFilesClosed, EveryOperationFailsQuietly) {
  vrtest::CloseIndex();
  EXPECT_EQ(-1, IndexingInsertFile("/p/a.f90"));
  EXPECT_EQ(-1, IndexingGetFileId("/p/a.f90"));
  EXPECT_EQ(nullptr, IndexingGetFileName(1000001));
  EXPECT_EQ(nullptr, HIndexingGetFileName(1000001));
  EXPECT_EQ(nullptr, IndexingGetRelativeFileName(1000001));
  IndexingSetRelativeFileName(1000001, "a");
  IndexingIncrementFileReference(1000001);
  EXPECT_LT(IndexingInsertProjectFile("/p/a.f90", 101, -1), 0);
  EXPECT_EQ(-1, IndexingSetFileProject(1000001, 101, 101));
  IndexingSetFileEnabled(1000001, 101, 0);
  EXPECT_FALSE(IndexingIsFileEnabled(1000001, 101));
  EXPECT_FALSE(IndexingIsFileEnabledSomewhere(1000001));
  EXPECT_EQ(0, IndexingGetProjectCountContainingFile(1000001));
  int count = 3;
  EXPECT_EQ(nullptr, HIndexingGetFileProjects(1000001, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, IndexingGetProjectFileCount(101));
  count = 3;
  EXPECT_EQ(nullptr, IndexingGetProjectFiles(101, &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(0, IndexingIsFileInProject(101, 1000001));
  EXPECT_EQ(-1, IndexingFindProjectFileByBaseName("a.f90", 101));
  EXPECT_EQ(-1, IndexingRecursiveFindFileByName("/p/a.f90", 101));
  vrtest::ResetIndex();
}

}  // namespace

namespace {

// Heap counterpart of FileName, released with HeapFree to match HIndexingGetFileName.
std::string HeapFileName(int32_t file) {
  char *name = HIndexingGetFileName(file);
  std::string result = name != nullptr ? name : "<null>";
  HeapFree(0, 0, name);
  return result;
}

// Names, enabled flags and file lists follow every write at once.
TEST_F(IndexFilesTest, AnswersFollowWrites) {
  // Each answer is read right after the write that should change it, including the raw SQL writes
  // at the end. A stale copy of a name, flag or list anywhere in the read path would fail here.
  int32_t a = IndexingInsertProjectFile("/p/a.f90", project, -1);
  int32_t other = IndexingInsertProject("other", "/q/other.prj");

  EXPECT_EQ("/p/a.f90", FileName(a));
  EXPECT_EQ("/p/a.f90", HeapFileName(a));
  EXPECT_EQ("<null>", FileName(a + 1));
  EXPECT_EQ("<null>", FileName(-1));
  EXPECT_TRUE(IndexingIsFileEnabled(a, project));
  EXPECT_FALSE(IndexingIsFileEnabled(a, other));
  IndexingSetFileEnabled(a, project, 0);
  EXPECT_FALSE(IndexingIsFileEnabled(a, project));
  // Joining the second project leaves the first membership disabled, because enabled flags belong
  // to each membership.
  IndexingSetFileProject(a, other, IndexingGetProjectRoot(other));
  EXPECT_TRUE(IndexingIsFileEnabled(a, other));
  int count = 0;
  int32_t *listed = IndexingGetProjectFiles(project, &count);
  EXPECT_EQ(1, count);
  free(listed);
  int32_t b = IndexingInsertProjectFile("/p/b.f90", project, -1);
  EXPECT_EQ("/p/b.f90", FileName(b));
  listed = HIndexingGetProjectFiles(project, &count);
  ASSERT_EQ(2, count);
  // The listing is ordered by base name, so a.f90 comes before b.f90.
  EXPECT_EQ(a, listed[0]);
  EXPECT_EQ(b, listed[1]);
  HeapFree(0, 0, listed);
  EXPECT_FALSE(IndexingIsFileEnabled(a, project));

  // These writes bypass the Indexing calls, and the getters must still see them.
  sqlite3_exec(index_db, "UPDATE files SET name='/p/renamed.f90' WHERE name='/p/a.f90'", nullptr,
               nullptr, nullptr);
  sqlite3_exec(index_db, "UPDATE project_files SET enabled=1", nullptr, nullptr, nullptr);
  EXPECT_EQ("/p/renamed.f90", FileName(a));
  EXPECT_TRUE(IndexingIsFileEnabled(a, project));
}

}  // namespace
