// A build with nothing to do starts no process but the make tool (and, for
// a sub-project, the toolkit run its rule starts, which does the same),
// writes, renames and creates nothing in the project, and keeps the
// makefile it found: wherever the sources lie, the project file's own
// folder included, preprocessed or not. strace is the oracle for what the run started and
// renamed; a stat of every file in the tree before and after for the rest.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ReadFile;
using vrtest::RunResult;

struct Layout {
  const char *name;
  const char *folder;   // where the sources lie, "" for beside the project file
  const char *example;  // or an example project copied whole, with its project file
};

class NoOpBuildTest : public vrtest::ProjectDirTest, public ::testing::WithParamInterface<Layout> {
 protected:
  // Every path under the project directory with what a write, a rename or
  // a new file would change.
  std::map<std::string, std::string> Tree() const {
    std::map<std::string, std::string> tree;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(Project(""))) {
      struct stat info;
      if (lstat(entry.path().c_str(), &info) != 0) continue;
      std::ostringstream stamp;
      stamp << info.st_ino << ' ' << info.st_size << ' ' << info.st_mode << ' ' << info.st_mtim.tv_sec << '.'
            << info.st_mtim.tv_nsec << ' ' << info.st_ctim.tv_sec << '.' << info.st_ctim.tv_nsec;
      tree[entry.path().string()] = stamp.str();
    }
    return tree;
  }
};

TEST_P(NoOpBuildTest, StartsOnlyTheMakeToolAndChangesNothing) {
  if (vrtest::Run({"strace", "-f", "-qq", "-o", "/dev/null", "true"}).exit_code != 0)
    GTEST_SKIP() << "strace is not installed or may not trace here";
  std::string project = "p.prj", program = "p", greeting = "hi";
  if (GetParam().example[0] != '\0') {
    std::filesystem::copy(vrtest::SourceDir() + "/examples/" + GetParam().example, Project(""),
                          std::filesystem::copy_options::recursive);
    project = std::string(GetParam().example) + ".prj";
    program = GetParam().example;
    greeting = "";
  } else {
    const std::string folder = GetParam().folder;
    const std::string prefix = folder.empty() ? "" : folder + "/";
    Source(prefix + "m.F90",
           "module m\ncontains\nsubroutine hi()\n#ifdef LOUD\nprint *, 'LOUD'\n#endif\n"
           "print *, 'hi'\nend subroutine\nend module\n");
    Source(prefix + "main.f90", "program p\nuse m\ncall hi()\nend program\n");
    RunResult init = RunIn({vrtest::VrprjtkPath(), "init", "."});
    ASSERT_EQ(0, init.exit_code) << init.out << init.err;
  }
  // A scan is kept only for files whose time stamps (the change time too,
  // which nothing can set back) lie past the clock's granularity.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  RunResult first = RunIn({vrtest::VrprjtkPath(), "build", project});
  ASSERT_EQ(0, first.exit_code) << first.out << first.err;
  // The build after the first may still settle what the first one made.
  RunResult second = RunIn({vrtest::VrprjtkPath(), "build", project});
  ASSERT_EQ(0, second.exit_code) << second.out << second.err;
  // The leak check of a sanitized build cannot run under a tracer.
  const char *sanitizer = getenv("ASAN_OPTIONS");
  env_.push_back(std::string("ASAN_OPTIONS=") + (sanitizer && sanitizer[0] ? std::string(sanitizer) + ":" : "") +
                 "detect_leaks=0");
  for (int round = 0; round < 2; round++) {
    const std::map<std::string, std::string> before = Tree();
    const std::string trace = Path("trace." + std::to_string(round));
    RunResult noop = RunIn({"strace", "-f", "-qq", "-e", "trace=execve,rename,renameat,renameat2", "-o", trace,
                            vrtest::VrprjtkPath(), "build", project});
    ASSERT_EQ(0, noop.exit_code) << noop.out << noop.err;
    std::set<std::string> programs;
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(std::string::npos, line.find("rename")) << line;
      const size_t call = line.find("execve(\"");
      if (call == std::string::npos || line.find("= -1") != std::string::npos) continue;
      const size_t start = call + 8;
      const std::string started = line.substr(start, line.find('"', start) - start);
      programs.insert(started.substr(started.rfind('/') + 1));
    }
    EXPECT_EQ((std::set<std::string>{"vrprjtk", "wmake"}), programs) << "round " << round;
    EXPECT_EQ(before, Tree()) << "round " << round;
  }
  // And what it left builds the program a clean build makes.
  RunResult run = vrtest::Run({Project(program)}, Project(""));
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.out.find(greeting)) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Layouts, NoOpBuildTest,
                         ::testing::Values(Layout{"BesideTheProjectFile", "", ""}, Layout{"InAFolder", "src", ""},
                                           Layout{"WithASubProject", "", "calc"}),
                         [](const ::testing::TestParamInfo<Layout> &row) { return std::string(row.param.name); });

}  // namespace
