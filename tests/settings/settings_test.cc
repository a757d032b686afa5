/*
 * Tests where settings files live and how sections are read. Section file names come from the
 * section name, with a ".3" part when the first argument is 1. The user directory .vendrel is
 * created with mode 0700 and reported by its resolved path. A missing or empty section reads as
 * null.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/settings_fixture.h"
#include "util/paths.h"

namespace {

std::string Owned(char *text) {
  if (!text) return "(null)";
  std::string copy(text);
  free(text);
  return copy;
}

TEST(SettingsTest, FileNamesAndDirectories) {
  // The first argument chooses the ".3" part; a null section name gives null.
  EXPECT_EQ("Compiler.3.json", Owned(GetBaseConfigFileName(1, "Compiler")));
  EXPECT_EQ("Default Project Options.3.json", Owned(GetBaseConfigFileName(1, "Default Project Options")));
  EXPECT_EQ("Compiler.json", Owned(GetBaseConfigFileName(0, "Compiler")));
  EXPECT_EQ("(null)", Owned(GetBaseConfigFileName(1, nullptr)));
  EXPECT_EQ("/etc/vendrel", Owned(GetGlobalConfigDirectory()));
}

TEST(SettingsTest, UserDirectoryIsCreatedPrivate) {
  if (vrsettings::MachineSettingsPresent()) GTEST_SKIP() << "/etc/vendrel exists";
  vrsettings::TempHome home;
  std::string directory = home.path() + "/.vendrel";
  // Even with nothing to read, this call creates the user directory, private to its owner.
  EXPECT_EQ("(null)", Owned(GetCompilerSettings()));  // nothing to read yet
  struct stat info;
  ASSERT_EQ(0, stat(directory.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(0700u, info.st_mode & 0777);
  char resolved[4096];
  ASSERT_NE(nullptr, realpath(directory.c_str(), resolved));
  // The directory is reported by its real path, so it is compared with realpath's answer.
  EXPECT_EQ(resolved, Owned(GetConfigDirectory()));
  EXPECT_EQ(std::string(resolved) + "/Compiler.3.json", Owned(GetConfigFile(1, "Compiler")));
}

TEST(SettingsTest, ReadsTheUsersSections) {
  if (vrsettings::MachineSettingsPresent()) GTEST_SKIP() << "/etc/vendrel exists";
  vrsettings::TempHome home;
  home.WriteSection("Compiler", "{\"Make Location\":\"mk\"}");
  // An empty section file reads as null, while "{}" is returned as written.
  home.WriteSection("Default Project Options", "");
  EXPECT_EQ("{\"Make Location\":\"mk\"}", Owned(GetCompilerSettings()));
  EXPECT_EQ("(null)", Owned(GetDefaultOptionsSettings()));
  home.WriteSection("Default Project Options", "{}");
  EXPECT_EQ("{}", Owned(GetDefaultOptionsSettings()));
  EXPECT_EQ("(null)", Owned(GetRegistry(1, "Missing Section")));
}

TEST(SettingsTest, WithoutHomeThePasswordDatabaseIsUsed) {
  struct passwd *entry = getpwuid(getuid());
  if (!entry || !entry->pw_dir) GTEST_SKIP() << "no password entry";
  std::string expected_path = std::string(entry->pw_dir) + "/.vendrel";
  bool existed = vrtest::PathExists(expected_path);
  // With HOME unset, the directory comes from the password database's home entry.
  vrsettings::EnvOverride no_home("HOME", nullptr);
  std::string expected = Owned(CombinePaths(entry->pw_dir, ".vendrel"));
  EXPECT_EQ(expected, Owned(GetConfigDirectory()));
  if (!existed) rmdir(expected_path.c_str());  // leave the real home as it was
}

}  // namespace
