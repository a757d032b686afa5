/*
 * Builds the environment and helpers for tests that run the built tools in a scratch tree. It
 * provides a PATH with the build's binary directory first, HOME and an optional TMPDIR entry for
 * Run, compiler probes, and settings text. ToolTreeTest creates home and tmp under a resolved
 * temporary root.
 */
#include "support/tool_tree.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace vrtest {

std::string ToolSearchPath() {
  const char *path = getenv("PATH");
  // The build's directory comes first, so its programs win over installed ones with the same name;
  // with PATH unset, /usr/bin:/bin is the fallback.
  return std::string(VR_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin");
}

std::vector<std::string> ToolEnvironment(const std::string &home, const std::string &tmp) {
  std::vector<std::string> env = {"PATH=" + ToolSearchPath(), "HOME=" + home};
  if (!tmp.empty()) env.push_back("TMPDIR=" + tmp);
  return env;
}

std::string GeneratorPath() { return std::string(VR_BIN_DIR) + "/gen_project"; }

std::string CompilerMissing(const std::string &compiler) {
  // Any nonzero exit, including 127 when the program cannot be run, counts as missing; an empty
  // string means present.
  if (Run({compiler, "--version"}).exit_code == 0) return std::string();
  return compiler + " is not installed";
}

std::string CompilerTestName(const std::string &compiler) {
  std::string name = compiler;
  for (char &c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::string CompilerSettings(const std::string &fortran) {
  return "{\"Fortran Location\":\"" + fortran + "\",\"C Location\":\"gcc\",\"AR Location\":\"ar\"}";
}

bool WriteScript(const std::string &path, const std::string &text) {
  if (!MakeDirs(std::filesystem::path(path).parent_path().string()) || !WriteFile(path, text)) return false;
  return chmod(path.c_str(), 0755) == 0;
}

void ToolTreeTest::SetUp() {
  ASSERT_FALSE(tmp_.path().empty());
  char resolved[PATH_MAX];
  // root_ holds the resolved form of the temporary path, with any symlinks in it followed.
  ASSERT_NE(nullptr, realpath(tmp_.path().c_str(), resolved));
  root_ = resolved;
  ASSERT_TRUE(MakeDirs(Path("home")));
  ASSERT_TRUE(MakeDirs(Path("tmp")));
}

}  // namespace vrtest
