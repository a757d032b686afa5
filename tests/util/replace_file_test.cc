/*
 * Tests the replacing-file helpers. OpenReplacingFile writes into a hidden temporary beside the
 * target. CommitReplacingFile moves it over the target and keeps the old permission bits, while
 * AbandonReplacingFile throws it away. GetReplacingTemporaryName and GetBuildLockName return
 * allocated names or null, and a refused open fills the caller's reason buffer.
 */
#include "util/replace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"
#include "util/build_lock.h"

namespace {

using vrtest::PathExists;
using vrtest::ReadFile;

// Takes a returned name, frees it, and maps null to (null), so the tables can list expected
// failures.
std::string Owned(char *text) {
  if (!text) return "(null)";
  std::string copy(text);
  free(text);
  return copy;
}

unsigned Mode(const std::string &path) {
  struct stat info;
  // Keeps only the permission bits, set-id and sticky included; a path that cannot be stat'ed
  // gives 0.
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ReplaceFileTest, TemporaryAndLockNamesStayBesideTheFile) {
  const struct {
    const char *path, *temporary, *lock;
  } cases[] = {
      {"Makefile", "./.Makefile.tmp", ".Makefile.lock"},
      {"/p/q/Makefile.calc", "/p/q/.Makefile.calc.tmp", "/p/q/.Makefile.calc.lock"},
      {"/Makefile", "/.Makefile.tmp", "/.Makefile.lock"},
      {"dir/", "(null)", "(null)"},
      {"", "(null)", "(null)"},
  };
  // A bare name gets ./ on its temporary but not on its lock name; a path ending in a slash, or an
  // empty path, gets neither.
  for (const auto &c : cases) {
    EXPECT_EQ(c.temporary, Owned(GetReplacingTemporaryName(c.path))) << c.path;
    EXPECT_EQ(c.lock, Owned(GetBuildLockName(c.path))) << c.path;
  }
}

// Committed: the new content in place, the old file's permission bits kept,
// no temporary left. Abandoned: the old file as it was.
TEST(ReplaceFileTest, CommitReplacesAbandonKeeps) {
  vrtest::TempDir dir;
  const std::string path = dir.Write("Makefile", "old\n");
  // This mode is unlike a fresh file's, so the check after the commit shows that the old bits were
  // carried over.
  ASSERT_EQ(0, chmod(path.c_str(), 0640));
  char reason[256] = "";

  ReplacingFile file;
  ASSERT_NE(nullptr, OpenReplacingFile(path.c_str(), &file, reason, sizeof reason)) << reason;
  fputs("abandoned\n", file.stream);
  AbandonReplacingFile(&file);
  EXPECT_EQ("old\n", ReadFile(path));
  EXPECT_FALSE(PathExists(dir.Path(".Makefile.tmp")));

  ASSERT_NE(nullptr, OpenReplacingFile(path.c_str(), &file, reason, sizeof reason)) << reason;
  fputs("new\n", file.stream);
  EXPECT_EQ("old\n", ReadFile(path));  // nothing shows before the commit
  ASSERT_TRUE(CommitReplacingFile(&file, reason, sizeof reason)) << reason;
  EXPECT_EQ("new\n", ReadFile(path));
  EXPECT_EQ(0640u, Mode(path));
  EXPECT_FALSE(PathExists(dir.Path(".Makefile.tmp")));

  // A new file gets 0666 less the umask.
  const mode_t mask = umask(022);
  const std::string fresh = dir.Path("Makefile.new");
  ASSERT_NE(nullptr, OpenReplacingFile(fresh.c_str(), &file, reason, sizeof reason)) << reason;
  ASSERT_TRUE(CommitReplacingFile(&file, reason, sizeof reason)) << reason;
  umask(mask);
  EXPECT_EQ(0644u, Mode(fresh));
}

TEST(ReplaceFileTest, WhatCannotBeReplacedIsRefusedWithItsReason) {
  vrtest::TempDir dir;
  const std::string target = dir.Write("elsewhere", "precious\n");
  // The link points at a file that must survive; the checks after the loop show it unchanged and
  // show that no temporary was made for the link.
  ASSERT_EQ(0, symlink(target.c_str(), dir.Path("link").c_str()));
  vrtest::MakeDirs(dir.Path("directory"));
  const struct {
    const char *name, *reason;
  } cases[] = {
      {"link", "it is a symbolic link"},
      {"directory", "Is a directory"},
      {"missing/Makefile", "No such file or directory"},
  };
  for (const auto &c : cases) {
    ReplacingFile file;
    char reason[256] = "";
    EXPECT_EQ(nullptr, OpenReplacingFile(dir.Path(c.name).c_str(), &file, reason, sizeof reason)) << c.name;
    // The reasons for the directory and the missing path are the system's error texts; the
    // symbolic link gets its own wording.
    EXPECT_STREQ(c.reason, reason) << c.name;
  }
  EXPECT_EQ("precious\n", ReadFile(target));
  EXPECT_FALSE(PathExists(dir.Path(".link.tmp")));
}

}  // namespace
