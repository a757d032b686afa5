/*
 * Tests the file helpers of util/files: existence checks that also match wildcards, loading text
 * into malloc or heap blocks, the executable and support directories, and the naming and making of
 * temporaries under TMPDIR. Each test works in its own vrtest::TempDir. TMPDIR is changed only
 * through ScopedEnv, so later tests see the caller's value again. Results the helpers allocate
 * pass through Owned, which frees them and returns a string.
 */
#include "util/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/test_support.h"
#include "util/heap.h"
#include "util/paths.h"

namespace {

using vrtest::ScopedEnv;

// Frees the malloc'd result after copying it. A null result becomes "(null)" so it can be compared
// as a string.
std::string Owned(char *text) {
  if (!text) return "(null)";
  std::string copy(text);
  free(text);
  return copy;
}

TEST(FilesTest, FileExistsMatchesPatterns) {
  vrtest::TempDir dir;
  dir.Write("main.f90", "end\n");
  dir.Write("sub/x.c", "");
  EXPECT_EQ(1, FileExists(dir.Path("main.f90").c_str()));
  EXPECT_EQ(1, FileExists(dir.Path("sub").c_str()));
  // A pattern with * or ? counts as existing when any entry matches it. "main.f" misses, because
  // names are matched whole, not as prefixes.
  EXPECT_EQ(1, FileExists(dir.Path("*.f90").c_str()));
  EXPECT_EQ(1, FileExists(dir.Path("ma?n.f90").c_str()));
  EXPECT_EQ(0, FileExists(dir.Path("main.f").c_str()));
  EXPECT_EQ(0, FileExists(dir.Path("*.mod").c_str()));
  EXPECT_EQ(0, FileExists(nullptr));
}

TEST(FilesTest, DirectoryExists) {
  vrtest::TempDir dir;
  std::string file = dir.Write("f", "x");
  // The symbolic link to the directory checks that DirectoryExists follows links.
  ASSERT_EQ(0, symlink(dir.path().c_str(), dir.Path("link").c_str()));
  EXPECT_EQ(1, DirectoryExists(dir.path().c_str()));
  EXPECT_EQ(1, DirectoryExists(dir.Path("link").c_str()));
  EXPECT_EQ(0, DirectoryExists(file.c_str()));
  EXPECT_EQ(0, DirectoryExists(dir.Path("missing").c_str()));
  EXPECT_EQ(0, DirectoryExists(nullptr));
}

TEST(FilesTest, LoadTextFilePadsWithZeros) {
  vrtest::TempDir dir;
  std::string three = dir.Write("three", std::string("a\r\n", 3));
  std::string empty = dir.Write("empty", "");
  EXPECT_EQ(3, GetTextFileSize(three.c_str()));
  EXPECT_EQ(0, GetTextFileSize(dir.Path("missing").c_str()));

  char *text = LoadTextFile(three.c_str());
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(0, memcmp("a\r\n", text, 3));
  // Past the 3 bytes of text, the block must hold 64 zero bytes, and the loop reads each of them.
  for (int i = 3; i < 3 + 64; ++i) EXPECT_EQ(0, text[i]) << i;
  free(text);

  // This block comes from the heap and goes back through HeapFree, not free.
  char *heap = HLoadTextFile(three.c_str());
  ASSERT_NE(nullptr, heap);
  EXPECT_STREQ("a\r\n", heap);
  HeapFree(0, 0, heap);

  // An empty file gives null just as a missing one does, while GetTextFileSize reports 0 for both.
  EXPECT_EQ(nullptr, LoadTextFile(empty.c_str()));
  EXPECT_EQ(nullptr, LoadTextFile(dir.Path("missing").c_str()));
  EXPECT_EQ(nullptr, LoadTextFile(nullptr));
  EXPECT_EQ(nullptr, HLoadTextFile(empty.c_str()));
}

TEST(FilesTest, ExecutableAndSupportDirectories) {
  // The directory both starts and ends with '/', and the target of /proc/self/exe for this test
  // program must begin with it.
  std::string executable = Owned(GetExecutableDirectory());
  ASSERT_EQ('/', executable.front());
  ASSERT_EQ('/', executable.back());
  char self[4096];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  EXPECT_EQ(0, strncmp(self, executable.c_str(), executable.size()));
  // The support directory resolves relative to the executable.
  EXPECT_EQ(Owned(CombinePaths(executable.c_str(), "../share/vendrel-3")),
            Owned(GetApplicationSupportDirectory()));
}

TEST(FilesTest, ProcessorsAndWow64) {
  EXPECT_GE(GetNumberProcessors(), 1);
  // The test expects IsWow64 to answer 0 here.
  EXPECT_EQ(0, IsWow64());
}

TEST(FilesTest, TemporaryFileNames) {
  vrtest::TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  // A name without an extension is this prefix plus six characters, and its empty file is left on
  // disk. With an extension, exactly one dot goes before it, and neither that name nor its stem is
  // created.
  std::string prefix = std::string(dir.path()) + "/VR_.";

  std::string plain = Owned(GetTemporaryFilenameWithExtension(nullptr));
  EXPECT_EQ(0u, plain.find(prefix)) << plain;
  EXPECT_EQ(prefix.size() + 6, plain.size());
  EXPECT_TRUE(vrtest::PathExists(plain));  // the empty file stays

  std::string f90 = Owned(GetTemporaryFilenameWithExtension("f90"));
  EXPECT_TRUE(StringEndsWith(f90.c_str(), ".f90")) << f90;
  EXPECT_EQ(std::string::npos, f90.find("..f90"));
  EXPECT_FALSE(vrtest::PathExists(f90));  // the caller writes it
  EXPECT_FALSE(vrtest::PathExists(f90.substr(0, f90.size() - 4)));

  std::string dotted = Owned(GetTemporaryFilenameWithExtension(".F"));
  EXPECT_TRUE(StringEndsWith(dotted.c_str(), ".F")) << dotted;
  EXPECT_EQ(std::string::npos, dotted.find("..F"));

  // A second call gives a different name.
  EXPECT_NE(plain, Owned(GetTemporaryFilenameWithExtension(nullptr)));
}

TEST(FilesTest, TemporaryDirectories) {
  vrtest::TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  std::string made = Owned(CreateTemporaryDirectory());
  EXPECT_EQ(0u, made.find(dir.path() + "/vrX_tempdir_.")) << made;
  struct stat info;
  ASSERT_EQ(0, stat(made.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The directory is made with mode 0700.
  EXPECT_EQ(0700u, info.st_mode & 0777);
}

TEST(FilesTest, TemporaryDirectoryChoice) {
  {
    // With TMPDIR unset, names fall under /tmp. The file made there is removed so nothing is left
    // behind.
    ScopedEnv tmpdir("TMPDIR", nullptr);
    std::string name = Owned(GetTemporaryFilenameWithExtension(nullptr));
    EXPECT_EQ(0u, name.find("/tmp/VR_.")) << name;
    unlink(name.c_str());
  }
  {
    // An empty TMPDIR, like one naming a missing directory, makes both calls return null instead
    // of falling back to /tmp.
    ScopedEnv tmpdir("TMPDIR", "");
    EXPECT_EQ(nullptr, GetTemporaryFilenameWithExtension("f90"));
    EXPECT_EQ(nullptr, CreateTemporaryDirectory());
  }
  {
    ScopedEnv tmpdir("TMPDIR", "/nonexistent/vr");
    EXPECT_EQ(nullptr, GetTemporaryFilenameWithExtension(nullptr));
    EXPECT_EQ(nullptr, CreateTemporaryDirectory());
  }
  char name[4096];
  // GetTempFileName returns 0 for an empty directory.
  EXPECT_EQ(0, GetTempFileName("", "VR_", name));
}

}  // namespace
