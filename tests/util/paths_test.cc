/*
 * Tests the path helpers of util/paths: splitting a name into base name, extension and directory;
 * the joins CombinePaths, JoinPathsAsText and CombineWithDirectoryOf; resolution by RealPathOrCopy
 * and GetStableCanonicalPath; and in-place rewriting of separators and case. Text-only tables use
 * paths that do not exist. Cases built in a TempDir compare results with realpath through
 * Canonical. Owned frees each malloc'd result and turns null into "(null)".
 */
#include "util/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "support/test_support.h"
#include "util/heap.h"

namespace {

// Takes ownership of a malloc'd result; "(null)" stands for a null pointer.
std::string Owned(char *text) {
  if (!text) return "(null)";
  std::string copy(text);
  free(text);
  return copy;
}

// realpath into a PATH_MAX buffer. A path that does not resolve gives "(unresolved)", which no
// expected value here equals.
std::string Canonical(const std::string &path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? resolved : "(unresolved)";
}

TEST(PathsTest, GetBaseName) {
  // Both '/' and '\\' end a directory, and a path ending in either has an empty base name.
  struct Case { const char *path, *expected; } cases[] = {
      {"a/b\\c", "c"}, {"dir/", ""}, {"name", "name"}, {"/", ""}, {"", ""},
      {"a\\", ""},     {"/x/y.f90", "y.f90"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.expected, GetBaseName(c.path)) << c.path;
  EXPECT_EQ(nullptr, GetBaseName(static_cast<const char *>(nullptr)));
  char path[] = "src/main.f90";
  // The result points into the argument rather than at a copy: "src/" is four bytes, so the base
  // name starts at path + 4.
  EXPECT_EQ(path + 4, GetBaseName(path));  // points into the argument
}

TEST(PathsTest, GetExtension) {
  // The extension is the text after the last dot of the base name, so "a.b/c" gives "c". With no
  // dot, the whole base name comes back ("Makefile"), and a leading dot is skipped (".profile"
  // gives "profile").
  struct Case { const char *path, *expected; } cases[] = {
      {"x.tar.gz", "gz"}, {"Makefile", "Makefile"}, {"a.b/c", "c"}, {"dir/name", "name"},
      {"x.", ""},         {"dir/", ""},             {"a", "a"},     {".", ""},
      {"/", ""},          {".profile", "profile"},  {"", ""},       {"a\\b.F90", "F90"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.expected, GetExtension(c.path)) << c.path;
  EXPECT_EQ(nullptr, GetExtension(static_cast<const char *>(nullptr)));
}

TEST(PathsTest, StringEndsWith) {
  EXPECT_EQ(1, StringEndsWith("main.f90", ".f90"));
  EXPECT_EQ(1, StringEndsWith("abc", ""));
  // The comparison keeps case, so ".F90" does not end in ".f90".
  EXPECT_EQ(0, StringEndsWith("main.F90", ".f90"));
  EXPECT_EQ(0, StringEndsWith("f90", "x.f90"));
  EXPECT_EQ(0, StringEndsWith(nullptr, "x"));
}

TEST(PathsTest, NewStringSplitting) {
  // GetNameWithoutExtension keeps the final dot ("x.f90" gives "x."). GetPathFromFilename keeps
  // the trailing slash and gives "." for a name with no directory. Here a backslash does not
  // separate ("a\\b.prj" has the directory "."), unlike in GetBaseName. Leading blanks stay in the
  // name but not in the directory, and a trailing tab goes with the extension. The empty path
  // gives two empty strings.
  struct Case { const char *path, *without_extension, *directory; } cases[] = {
      {"x.f90", "x.", "."},
      {"src/x.f90", "src/x.", "src/"},
      {"Makefile", "Makefile", "."},
      {"a/b", "a/", "a/"},
      {"dir/", "dir/", "dir/"},
      {"/home/u/p/a.prj", "/home/u/p/a.", "/home/u/p/"},
      {"/c.prj", "/c.", "/"},
      {"  /c.prj", "  /c.", "/"},
      {"a.prj\t", "a.", "."},
      {"a\\b.prj", "a\\b.", "."},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.without_extension, Owned(GetNameWithoutExtension(c.path))) << c.path;
    EXPECT_EQ(c.directory, Owned(GetPathFromFilename(c.path))) << c.path;
    // The heap copy must equal the malloc'd directory and is released with HeapFree.
    char *heap = GetHeapPathFromFilename(c.path);
    ASSERT_NE(nullptr, heap);
    EXPECT_STREQ(c.directory, heap) << c.path;
    HeapFree(0, 0, heap);
  }
  EXPECT_EQ("c", Owned(GetBaseNameCopy("a/b/c")));
  EXPECT_EQ("(null)", Owned(GetBaseNameCopy(nullptr)));
  EXPECT_EQ("(null)", Owned(GetNameWithoutExtension(nullptr)));
  EXPECT_EQ("(null)", Owned(GetPathFromFilename(nullptr)));
  EXPECT_EQ(nullptr, GetHeapPathFromFilename(nullptr));
}

TEST(PathsTest, CombinePathsKeepsMissingPathsAsText) {
  // On missing paths the join stays text: exactly one slash between the parts, whatever slashes
  // they bring. An empty first part gives the second alone.
  struct Case { const char *first, *second, *expected; } cases[] = {
      {"/nonexistent/dir/", "x.f90", "/nonexistent/dir/x.f90"},
      {"/nonexistent/dir", "x.f90", "/nonexistent/dir/x.f90"},
      {"/nonexistent/", "/x", "/nonexistent/x"},
      {"/nonexistent", "/x", "/nonexistent/x"},
      {"../../vr_no_such_p/", "a.f90", "../../vr_no_such_p/a.f90"},
      {"...", "vr_no_such_file", "../vr_no_such_file"},
      {"", "vr_no_such_file", "vr_no_such_file"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expected, Owned(CombinePaths(c.first, c.second))) << c.first;
  EXPECT_EQ("(null)", Owned(CombinePaths(nullptr, "x")));
  EXPECT_EQ("(null)", Owned(CombinePaths("x", nullptr)));
}

// JoinPathsAsText never consults the file system, so "." and ".." stay as written, and a leading
// slash on the second part is dropped.
TEST(PathsTest, JoinPathsAsTextNeverResolves) {
  struct Case { const char *first, *second, *expected; } cases[] = {
      {"build", "main.o", "build/main.o"},
      {"build/", "main.o", "build/main.o"},
      {"build/", "/main.o", "build/main.o"},
      {"../out", "main.o", "../out/main.o"},
      {".", "main.o", "./main.o"},
      {"", "main.o", "main.o"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.expected, Owned(JoinPathsAsText(c.first, c.second))) << c.first;
  EXPECT_EQ("(null)", Owned(JoinPathsAsText(nullptr, "x")));
}

TEST(PathsTest, CombinePathsCanonicalisesExistingPaths) {
  vrtest::TempDir dir;
  std::string file = dir.Write("src/main.f90", "end\n");
  std::string canonical = Canonical(file);
  EXPECT_EQ(canonical, Owned(CombinePaths(dir.path().c_str(), "src/main.f90")));
  // Existing paths come back as realpath gives them, with "..", "." and extra separators resolved
  // whichever side brings them.
  EXPECT_EQ(canonical, Owned(CombinePaths((dir.path() + "/src/").c_str(), "/main.f90")));
  EXPECT_EQ(canonical, Owned(CombinePaths((dir.path() + "/src/../src").c_str(), "./main.f90")));
  EXPECT_EQ(Canonical(dir.path()), Owned(CombinePaths((dir.path() + "/src").c_str(), "..")));
  // A file used as a directory is an error other than "missing".
  EXPECT_EQ("(null)", Owned(CombinePaths(file.c_str(), "x")));
}

// A relative name is joined to the directory of the file, and ".." is kept as text when the path
// is missing. An absolute name comes back unchanged. A file without a directory uses ".".
TEST(PathsTest, CombineWithDirectoryOfJoinsRelativeNamesOnly) {
  struct Case { const char *file, *path, *expected; } cases[] = {
      {"/nonexistent/p/demo.prj", "build", "/nonexistent/p/build"},
      {"/nonexistent/p/demo.prj", "../out/x", "/nonexistent/p/../out/x"},
      {"/nonexistent/p/demo.prj", "/abs/build", "/abs/build"},
      {"demo.prj", "vr_no_such_dir", "./vr_no_such_dir"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, Owned(CombineWithDirectoryOf(c.file, c.path))) << c.file << " " << c.path;
  EXPECT_EQ("(null)", Owned(CombineWithDirectoryOf(nullptr, "x")));
  EXPECT_EQ("(null)", Owned(CombineWithDirectoryOf("a/b.prj", nullptr)));
}

TEST(PathsTest, RealPathOrCopyResolvesWhatExistsAndKeepsTheRest) {
  vrtest::TempDir dir;
  std::string file = dir.Write("src/main.f90", "end\n");
  EXPECT_EQ(Canonical(file), Owned(RealPathOrCopy((dir.path() + "/src/../src/main.f90").c_str())));
  std::string missing = dir.path() + "/src/../gone/x.f90";
  // A path with a missing part comes back exactly as given, ".." included.
  EXPECT_EQ(missing, Owned(RealPathOrCopy(missing.c_str())));
  EXPECT_EQ("(null)", Owned(RealPathOrCopy(nullptr)));
}

// A directory is spelled the same before and after it is made, also when a
// ".." step follows a symbolic link of the part that exists.
TEST(PathsTest, StableCanonicalPathIsTheSameBeforeAndAfterTheDirectoryExists) {
  // The link names deep/inner, so "link/.." must resolve to deep, not the tree's top, as the
  // expected "/deep/lib3" shows.
  vrtest::TempDir dir;
  ASSERT_TRUE(vrtest::MakeDirs(dir.Path("app")));
  ASSERT_TRUE(vrtest::MakeDirs(dir.Path("deep/inner")));
  ASSERT_EQ(0, symlink(dir.Path("deep/inner").c_str(), dir.Path("link").c_str()));
  const std::string root = Canonical(dir.path());
  const struct Case {
    const char *path;      // below the directory
    const char *made;      // the directories then made, blank-separated
    const char *expected;  // below the canonical directory
  } cases[] = {
      {"app/../lib/modules", "lib/modules", "/lib/modules"},
      {"app/./lib//modules/", "app/lib/modules", "/app/lib/modules"},
      {"app/new/../../lib2/m", "app/new lib2/m", "/lib2/m"},
      {"link/../lib3", "deep/lib3", "/deep/lib3"},
      {"link/x/../../lib4", "deep/inner/x deep/lib4", "/deep/lib4"},
  };
  // Each path is resolved before its directories exist. The listed directories are then made, and
  // the answer must match both a second call and realpath.
  for (const Case &c : cases) {
    const std::string path = dir.Path(c.path);
    const std::string before = Owned(GetStableCanonicalPath(path.c_str()));
    EXPECT_EQ(root + c.expected, before) << c.path;
    std::istringstream made(c.made);
    for (std::string one; made >> one;) ASSERT_TRUE(vrtest::MakeDirs(dir.Path(one)));
    EXPECT_EQ(before, Owned(GetStableCanonicalPath(path.c_str()))) << c.path;
    EXPECT_EQ(before, Canonical(path)) << c.path;
  }
  // JoinStableCanonicalPath gives the same spelling for a relative name taken below a base
  // directory.
  EXPECT_EQ(root + "/lib/modules", Owned(JoinStableCanonicalPath(dir.Path("app").c_str(),
                                                                  "../lib/modules")));
  EXPECT_EQ("(null)", Owned(GetStableCanonicalPath(nullptr)));
}

TEST(PathsTest, CombinePathsWithManyParentStepsUsesNoDeepStack) {
  std::string first;
  // 1000 "../" steps make 3000 bytes of parents, which must come back unchanged, with the name
  // appended.
  for (int i = 0; i < 1000; ++i) first += "../";
  std::string result = Owned(CombinePaths(first.c_str(), "vr_no_such_file"));
  EXPECT_EQ(first + "vr_no_such_file", result);
}

TEST(PathsTest, CombinePathsOverlongJoins) {
  // Cut at 4095 bytes; the missing first component keeps the text.
  std::string missing = "/nonexistent/" + std::string(5000, 'a');
  std::string result = Owned(CombinePaths(missing.c_str(), "x"));
  EXPECT_EQ(missing.substr(0, 4095), result);
  // An existing directory with an overlong name in it: the name is too long.
  std::string too_long = "/tmp/" + std::string(300, 'a');
  // /tmp exists, but a 300-byte component is longer than a Linux file name may be, so the result
  // is null rather than text.
  EXPECT_EQ("(null)", Owned(CombinePaths(too_long.c_str(), "x")));
}

TEST(PathsTest, CorrectConsecutiveSlashes) {
  // Each non-overlapping pair of separators becomes one slash: two slashes give one, three give
  // two, four give two, five give three. "/\\" counts as a pair. A leading "//" and a run at the
  // very end stay as they are.
  struct Case { const char *path, *expected; } cases[] = {
      {"a//b", "a/b"},       {"a///b", "a//b"},         {"/a//b//c", "/a/b/c"},
      {"//server/x", "//server/x"}, {"abc//", "abc//"}, {"a/\\b", "a/b"},
      {"a//", "a//"},        {"ab////cd", "ab//cd"},    {"ab/////cd", "ab///cd"},
  };
  for (const Case &c : cases) {
    std::string buffer = c.path;
    CorrectConsecutiveSlashes(buffer.data());
    EXPECT_STREQ(c.expected, buffer.c_str()) << c.path;
  }
  CorrectConsecutiveSlashes(nullptr);
}

TEST(PathsTest, BackSlashToSlashAndLowerCase) {
  // A doubled backslash becomes one slash, and a single backslash becomes a slash.
  struct Case { const char *path, *expected; } cases[] = {
      {"x\\\\y", "x/y"}, {"x\\y", "x/y"}, {"C:\\src\\a.f90", "C:/src/a.f90"}, {"a/b", "a/b"},
  };
  for (const Case &c : cases) {
    std::string buffer = c.path;
    BackSlashToSlash(buffer.data());
    EXPECT_STREQ(c.expected, buffer.c_str()) << c.path;
  }
  // LowerCase changes ASCII letters only; the two bytes above 127 stay as they are.
  char text[] = "Main.F90 \xC3\x89";
  LowerCase(text);
  EXPECT_STREQ("main.f90 \xC3\x89", text);
  // Both functions accept a null pointer.
  BackSlashToSlash(nullptr);
  LowerCase(nullptr);
}

TEST(PathsTest, SlashToBackSlashWarnsAndKeepsThePath) {
  // SlashToBackSlash leaves the buffer unchanged and prints a warning on standard output that
  // mentions a Windows-style path.
  char path[] = "a/b";
  testing::internal::CaptureStdout();
  SlashToBackSlash(path);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_STREQ("a/b", path);
  EXPECT_NE(std::string::npos, out.find("Windows-style path"));
}

}  // namespace
