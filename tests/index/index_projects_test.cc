/*
 * Exercises the project and folder rows of the index through its public calls, and checks each
 * result by direct SQL on the tables the fixture opens. Inserting a project also creates its root
 * folder, which carries the project's name and id and has no parent. Subfolders take the project
 * of their parent. The getters answer -1, or a null list with a zero count, when an id, a name or
 * the connection is missing. The last test closes the index and restores it at its end, so later
 * tests still have a connection.
 */
#include "index/index_projects.h"

#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "index/index_db.h"
#include "project/project.h"
#include "support/index_fixture.h"
#include "util/heap.h"

namespace {

using vrtest::QueryInt;
using vrtest::QueryText;

// Adds nothing to vrtest::IndexTest; every test below runs on the index that fixture sets up.
class IndexProjectsTest : public vrtest::IndexTest {};

TEST_F(IndexProjectsTest, ProjectGetsOneRootFolderNamedLikeIt) {
  // A null project file name is allowed elsewhere, but here it is stored so the filename column
  // can be checked.
  int32_t project = IndexingInsertProject("demo", "/p/demo.prj");
  ASSERT_GE(project, 0);
  EXPECT_EQ("/p/demo.prj", QueryText("SELECT filename FROM projects"));
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM folders"));
  EXPECT_EQ("demo", QueryText("SELECT name FROM folders WHERE parent IS NULL"));
  EXPECT_EQ(project, QueryInt("SELECT project FROM folders"));
  int32_t root = IndexingGetProjectRoot(project);
  EXPECT_EQ(project, IndexingGetProjectFromFolder(root));

  // Renaming a project also renames its root folder, so the two names stay equal.
  IndexingSetProjectName(project, "renamed");
  EXPECT_EQ("renamed", QueryText("SELECT name FROM projects"));
  EXPECT_EQ("renamed", QueryText("SELECT name FROM folders"));
  // A null name is ignored rather than stored, so the previous name remains.
  IndexingSetProjectName(project, nullptr);
  EXPECT_EQ("renamed", QueryText("SELECT name FROM projects"));
}

TEST_F(IndexProjectsTest, ProjectWithoutNameIsRefused) {
  // A project needs a name: nullptr gives -1 and leaves neither a project row nor a root folder
  // behind.
  EXPECT_EQ(-1, IndexingInsertProject(nullptr, "/p/x.prj"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM projects"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM folders"));
}

TEST_F(IndexProjectsTest, RootOfUnknownProjectIsNone) {
  // An id that was never inserted and the -1 failure value both give -1, so a failed insert can be
  // passed on without a check.
  EXPECT_EQ(-1, IndexingGetProjectRoot(101));
  EXPECT_EQ(-1, IndexingGetProjectRoot(-1));
  EXPECT_EQ(-1, IndexingGetProjectFromFolder(555));
}

TEST_F(IndexProjectsTest, SyntaxDirectory) {
  int32_t project = IndexingInsertProject("demo", nullptr);
  // syntax_dir is written as given, and a null clears the column back to SQL NULL, which QueryText
  // reports as <null>.
  IndexingSetProjectSyntaxDirectory(project, "/tmp/syntax");
  EXPECT_EQ("/tmp/syntax", QueryText("SELECT syntax_dir FROM projects"));
  IndexingSetProjectSyntaxDirectory(project, nullptr);
  EXPECT_EQ("<null>", QueryText("SELECT syntax_dir FROM projects"));
}

TEST_F(IndexProjectsTest, FoldersNestUnderTheirParentsProject) {
  int32_t first = IndexingInsertProject("first", nullptr);
  int32_t second = IndexingInsertProject("second", nullptr);
  int32_t root = IndexingGetProjectRoot(second);
  // A subfolder takes its project from its parent, so src belongs to second even though first was
  // inserted earlier.
  int32_t sub = IndexingInsertSubFolder("src", root);
  ASSERT_GE(sub, 0);
  EXPECT_EQ(second, IndexingGetProjectFromFolder(sub));
  EXPECT_EQ(root, QueryInt("SELECT parent FROM folders WHERE name='src'"));
  int32_t deeper = IndexingInsertSubFolder("inner", sub);
  EXPECT_EQ(second, IndexingGetProjectFromFolder(deeper));
  EXPECT_NE(first, second);

  // An unknown parent, a project of -1 and a null name each fail with -1 and insert nothing, so
  // the count stays at the two roots plus src and inner.
  EXPECT_EQ(-1, IndexingInsertSubFolder("orphan", 999));
  EXPECT_EQ(-1, IndexingInsertFolder("x", -1, root));
  EXPECT_EQ(-1, IndexingInsertFolder(nullptr, second, root));  // NOT NULL name
  EXPECT_EQ(4, QueryInt("SELECT COUNT(*) FROM folders"));
}

TEST_F(IndexProjectsTest, FolderNameAndState) {
  int32_t project = IndexingInsertProject("demo", nullptr);
  int32_t sub = IndexingInsertSubFolder("src", IndexingGetProjectRoot(project));
  IndexingSetFolderName(sub, "source");
  IndexingSetFolderName(sub, nullptr);
  IndexingSetFolderState(sub, 1);
  // The ids 101 and 102 assume the fresh index numbers the root folder first and src next; the
  // null name is ignored, so source stays, and a folder never given a state reads 0.
  EXPECT_EQ("source", QueryText("SELECT name FROM folders WHERE id=102"));
  EXPECT_EQ(1, QueryInt("SELECT state FROM folders WHERE id=102"));
  EXPECT_EQ(0, QueryInt("SELECT state FROM folders WHERE id=101"));
}

// Collects the names of a folder's direct subfolders by reading each id's name field. The count
// starts at -7 so the test can tell it was written by the call. Each name is a malloc'd copy freed
// after use, and a null name is recorded as <null>.
std::vector<std::string> SubfolderNames(int32_t folder, int on_heap) {
  std::vector<std::string> names;
  int count = -7;
  int32_t *ids = MGIndexingGetFolderFolders(folder, &count, on_heap);
  for (int i = 0; i < count; ++i) {
    char *name = IndexingGetTextField(ids[i], "folders", "name");
    names.push_back(name != nullptr ? name : "<null>");
    free(name);
  }
  // The id list is released with HeapFree when on_heap is non-zero and with free otherwise, as the
  // flag passed to the listing asks.
  if (on_heap)
    HeapFree(0, 0, ids);
  else
    free(ids);
  return names;
}

TEST_F(IndexProjectsTest, SubfoldersComeInByteOrderOfNames) {
  int32_t project = IndexingInsertProject("demo", nullptr);
  int32_t root = IndexingGetProjectRoot(project);
  // Byte order puts the capital C before the lowercase letters. Folder 102 is b, the first
  // inserted, so nested is a grandchild of root and must not appear in its list.
  for (const char *name : {"b", "a", "C"}) IndexingInsertSubFolder(name, root);
  IndexingInsertSubFolder("nested", 102);
  const std::vector<std::string> expected = {"C", "a", "b"};
  EXPECT_EQ(expected, SubfolderNames(root, 0));
  EXPECT_EQ(expected, SubfolderNames(root, 1));
}

TEST_F(IndexProjectsTest, SubfolderListingFailureValues) {
  int32_t project = IndexingInsertProject("demo", nullptr);
  int32_t root = IndexingGetProjectRoot(project);
  int count = 5;
  // An empty folder and an unknown folder both give nullptr and reset the count to 0, whichever
  // allocator is asked for.
  EXPECT_EQ(nullptr, MGIndexingGetFolderFolders(root, &count, 1));
  EXPECT_EQ(0, count);
  count = 5;
  EXPECT_EQ(nullptr, MGIndexingGetFolderFolders(-1, &count, 0));
  EXPECT_EQ(0, count);
  IndexingInsertSubFolder("a", root);
  // Without a count pointer the call gives nullptr even though the folder now has a subfolder.
  EXPECT_EQ(nullptr, MGIndexingGetFolderFolders(root, nullptr, 0));
}

TEST_F(IndexProjectsTest, ProjectOptionsComeOnlyFromAStoredText) {
  int32_t project = IndexingInsertProject("demo", nullptr);
  ProjectOptions *options = InitializeProjectOptions("demo");
  ASSERT_NE(nullptr, options);
  // With no options text stored, with a null options struct, or with an unknown project, the call
  // gives -1.
  EXPECT_EQ(-1, IndexingGetProjectOptions(project, options));
  EXPECT_EQ(-1, IndexingGetProjectOptions(project, nullptr));
  EXPECT_EQ(-1, IndexingGetProjectOptions(-1, options));

  IndexingUpdateTextField(project, "projects", "options", "{ not json");
  EXPECT_EQ(-1, IndexingGetProjectOptions(project, options));
  // Unparsable text also gives -1 and leaves the type InitializeProjectOptions set, which is 0.
  EXPECT_EQ(0, options->type);

  IndexingUpdateTextField(project, "projects", "options", "{\"Revision\": 1, \"Type\": 2}");
  // Valid JSON gives 1 and copies Type into the struct.
  EXPECT_EQ(1, IndexingGetProjectOptions(project, options));
  EXPECT_EQ(2, options->type);
  FreeProjectOptions(options);
}

TEST(IndexProjectsClosed, EveryOperationFailsQuietly) {
  // With the connection closed, every call returns its failure value or does nothing. ResetIndex
  // at the end restores the connection for the tests that follow.
  vrtest::CloseIndex();
  EXPECT_EQ(-1, IndexingInsertProject("demo", nullptr));
  IndexingSetProjectName(101, "x");
  EXPECT_EQ(-1, IndexingGetProjectRoot(101));
  IndexingSetProjectSyntaxDirectory(101, "/x");
  ProjectOptions *options = InitializeProjectOptions("demo");
  EXPECT_EQ(-1, IndexingGetProjectOptions(101, options));
  FreeProjectOptions(options);
  EXPECT_EQ(-1, IndexingInsertFolder("a", 101, -1));
  EXPECT_EQ(-1, IndexingInsertSubFolder("a", 101));
  IndexingSetFolderName(101, "a");
  IndexingSetFolderState(101, 1);
  EXPECT_EQ(-1, IndexingGetProjectFromFolder(101));
  int count = 3;
  EXPECT_EQ(nullptr, MGIndexingGetFolderFolders(101, &count, 1));
  EXPECT_EQ(0, count);
  vrtest::ResetIndex();
}

}  // namespace
