#pragma once
// The tree of the changed-input tests (tests/e2e/changed_inputs_test.cc and
// the random steps in tests/e2e/slow): a project p/ of two modules and a
// main program whose USE depends on an include file, a Fortran compiler
// (gfortran or another of the tested ones) that can be slowed down on
// request, and a clean build of a fresh copy to compare with.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tool_tree.h"

namespace vrtest {

inline constexpr char kModuleA[] = "module ma\n  integer, parameter :: v = 1\nend module ma\n";
inline constexpr char kModuleB[] = "module mb\n  integer, parameter :: v = 2\nend module mb\n";
// The module used depends on a definition in an include file.
inline constexpr char kMain[] =
    "#include \"cfg.h\"\nprogram main\n#ifdef USE_B\n  use mb\n#else\n  use ma\n#endif\n"
    "  print '(i0)', v\nend program main\n";

// Sets the modification time of `path` to `seconds` from now (negative: past).
inline void SetTime(const std::string &path, long seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds;
  times[1] = times[0];
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

class ChangedInputsTest : public ToolTreeTest {
 protected:
  // Skips the test when fortran_ cannot be run here.
  void SetUp() override {
    ToolTreeTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string missing = CompilerMissing(fortran_);
    if (!missing.empty()) GTEST_SKIP() << missing;
    MakeDirs(Path("home/.vendrel"));
    // fortran_, slowed down on request: compiles while tools/slow-compile
    // exists (after noting that one started), preprocessing runs for good
    // while tools/slow-scan exists (after noting their process id).
    WriteScript(Path("tools/fc"), "#!/bin/sh\nfor a in \"$@\"; do\n"
                                  "  if [ \"$a\" = -E ] && [ -f " + Path("tools/slow-scan") + " ]; then\n"
                                  "    echo $$ > " + Path("tools/scan.pid") + "; exec sleep 60; fi\n"
                                  "  if [ \"$a\" = -c ] && [ -f " + Path("tools/slow-compile") + " ]; then\n"
                                  "    touch " + Path("tools/compiling") + "; sleep 2; fi\n"
                                  "done\nexec " + fortran_ + " \"$@\"\n");
    tmp_.Write("home/.vendrel/Compiler.3.json", CompilerSettings(Path("tools/fc")));
  }

  std::string P(const std::string &relative) const { return Path("p/" + relative); }

  // Project `name` in p/: `files` and the include directories inc1, inc2.
  void WriteProject(const std::string &name, const std::vector<std::string> &files,
                    const std::string &options = "") const {
    std::string list;
    for (const std::string &file : files)
      list += (list.empty() ? "" : ",") + std::string("{\"filename\":\"") + file + "\",\"enabled\":1}";
    const std::string stem = name.substr(0, name.find('.'));
    const std::string defaults = "\"Target\":\"" + (stem == "p" ? std::string("t") : stem) +
                                 "\",\"Build Options\":{\"Makefile\":\"" +
                                 (stem == "p" ? std::string("Makefile") : "Makefile." + stem) +
                                 "\",\"Auto Makefile\":\"true\",\"Auto Management\":\"false\"}";
    tmp_.Write("p/" + name, "{\"Name\":\"" + stem + "\",\"Root\":{\"Files\":[" + list +
                                "]},\"Options\":{\"Revision\":2," +
                                (options.empty() ? defaults : options) +
                                ",\"File Options\":{\"Build Directory\":\"build\",\"Module Directory\":"
                                "\"modules\",\"Include Directories\":[\"inc1\",\"inc2\"]}}}");
  }

  // A fresh project p/: ma, mb, main.F90 (which uses ma) and `extra` more
  // sources with long names (an object list file for the link).
  void Reset(int extra = 0) {
    std::filesystem::remove_all(Path("p"));
    std::filesystem::remove_all(Path("tools/compiling"));
    tmp_.Write("p/src/ma.f90", kModuleA);
    tmp_.Write("p/src/mb.f90", kModuleB);
    tmp_.Write("p/src/main.F90", kMain);
    tmp_.Write("p/inc2/cfg.h", "! nothing chosen\n");
    MakeDirs(P("inc1"));
    files_ = {"src/ma.f90", "src/mb.f90", "src/main.F90"};
    for (int i = 0; i < extra; i++) {
      const std::string name = "src/a_source_with_a_rather_long_descriptive_name_of_its_own_" +
                               std::to_string(i) + ".f90";
      tmp_.Write("p/" + name, "subroutine s" + std::to_string(i) + "()\nend subroutine\n");
      files_.push_back(name);
    }
    WriteProject("p.prj", files_);
  }

  std::vector<std::string> Environment() const { return ToolEnvironment(Path("home"), Path("tmp")); }

  RunResult RunIn(const std::string &directory, std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"timeout", "120"});
    return vrtest::Run(argv, Path(directory), Environment());
  }
  RunResult Build(const std::string &project = "p.prj") const {
    return RunIn("p", {VrprjtkPath(), "build", project});
  }
  Started StartBuild(const std::string &output, const std::string &project = "p.prj") const {
    return vrtest::Start({VrprjtkPath(), "build", project}, P(""), Environment(), Path(output));
  }

  // The program a clean build of a fresh copy of the sources gives.
  std::string CleanProgram() const {
    std::filesystem::remove_all(Path("fresh"));
    MakeDirs(Path("fresh"));
    for (const char *part : {"src", "inc1", "inc2", "p.prj"})
      std::filesystem::copy(P(part), Path(std::string("fresh/") + part),
                            std::filesystem::copy_options::recursive);
    RunResult build = RunIn("fresh", {VrprjtkPath(), "build", "p.prj"});
    EXPECT_EQ(0, build.exit_code) << build.out << build.err;
    return RunIn("fresh", {Path("fresh/t")}).out;
  }

  // After an action: the build gives the clean build's program; the one
  // after it compiles and links nothing.
  void ExpectLikeCleanBuild() const {
    RunResult build = Build();
    ASSERT_EQ(0, build.exit_code) << build.out << build.err;
    // Every file the compiles read is one the scan found.
    EXPECT_EQ(std::string::npos, (build.out + build.err).find("which the scan did not find"))
        << build.out << build.err;
    const std::string expected = CleanProgram();
    ASSERT_NE("", expected);
    EXPECT_EQ(expected, RunIn("p", {P("t")}).out);
    RunResult again = Build();
    EXPECT_EQ(0, again.exit_code) << again.out << again.err;
    EXPECT_EQ(std::vector<std::string>{}, CompiledSources(again.out)) << again.out;
    EXPECT_EQ(std::string::npos, again.out.find("Generating t\n")) << again.out;
  }

  std::vector<std::string> files_;
  // The Fortran compiler tools/fc runs; set before SetUp.
  std::string fortran_ = "gfortran";
};

}  // namespace vrtest
