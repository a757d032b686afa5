// A change is a change whatever its time stamp, and a killed or stopped
// build leaves no stuck or unlocked tree: through the real vrprjtk, wmake
// and gfortran, after each of these actions `vrprjtk build` gives the
// program that a clean build of a fresh copy gives, and the build after it
// compiles and links nothing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vrtest::ReadFile;
using vrtest::RunResult;

const char kModuleA[] = "module ma\n  integer, parameter :: v = 1\nend module ma\n";
const char kModuleB[] = "module mb\n  integer, parameter :: v = 2\nend module mb\n";
// The module used depends on a definition in an include file.
const char kMain[] =
    "#include \"cfg.h\"\nprogram main\n#ifdef USE_B\n  use mb\n#else\n  use ma\n#endif\n"
    "  print '(i0)', v\nend program main\n";

// Sets the modification time of `path` to `seconds` from now (negative: past).
void SetTime(const std::string &path, long seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec += seconds;
  times[1] = times[0];
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

size_t Count(const std::string &text, const std::string &what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
  return count;
}

class ChangedInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char resolved[4096];
    ASSERT_NE(nullptr, realpath(tmp_.path().c_str(), resolved));
    root_ = resolved;
    vrtest::MakeDirs(Path("home/.vendrel"));
    vrtest::MakeDirs(Path("tmp"));
    // gfortran, slowed down on request: compiles while tools/slow-compile
    // exists (after noting that one started), preprocessing runs for good
    // while tools/slow-scan exists (after noting their process id).
    WriteScript("tools/fc", "#!/bin/sh\nfor a in \"$@\"; do\n"
                            "  if [ \"$a\" = -E ] && [ -f " + Path("tools/slow-scan") + " ]; then\n"
                            "    echo $$ > " + Path("tools/scan.pid") + "; exec sleep 60; fi\n"
                            "  if [ \"$a\" = -c ] && [ -f " + Path("tools/slow-compile") + " ]; then\n"
                            "    touch " + Path("tools/compiling") + "; sleep 2; fi\n"
                            "done\nexec gfortran \"$@\"\n");
    tmp_.Write("home/.vendrel/Compiler.3.json",
               "{\"Fortran Location\":\"" + Path("tools/fc") +
                   "\",\"C Location\":\"gcc\",\"AR Location\":\"ar\"}");
  }

  void WriteScript(const std::string &relative, const std::string &text) const {
    tmp_.Write(relative, text);
    chmod(Path(relative).c_str(), 0755);
  }

  std::string Path(const std::string &relative) const { return root_ + "/" + relative; }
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
    fs::remove_all(Path("p"));
    fs::remove_all(Path("tools/compiling"));
    tmp_.Write("p/src/ma.f90", kModuleA);
    tmp_.Write("p/src/mb.f90", kModuleB);
    tmp_.Write("p/src/main.F90", kMain);
    tmp_.Write("p/inc2/cfg.h", "! nothing chosen\n");
    vrtest::MakeDirs(P("inc1"));
    files_ = {"src/ma.f90", "src/mb.f90", "src/main.F90"};
    for (int i = 0; i < extra; i++) {
      const std::string name = "src/a_source_with_a_rather_long_descriptive_name_of_its_own_" +
                               std::to_string(i) + ".f90";
      tmp_.Write("p/" + name, "subroutine s" + std::to_string(i) + "()\nend subroutine\n");
      files_.push_back(name);
    }
    WriteProject("p.prj", files_);
  }

  std::vector<std::string> Environment() const {
    const char *path = getenv("PATH");
    return {"PATH=" + std::string(VR_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin"),
            "HOME=" + Path("home"), "TMPDIR=" + Path("tmp")};
  }

  RunResult RunIn(const std::string &directory, std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"timeout", "120"});
    return vrtest::Run(argv, Path(directory), Environment());
  }
  RunResult Build(const std::string &project = "p.prj") const {
    return RunIn("p", {vrtest::VrprjtkPath(), "build", project});
  }
  vrtest::Started StartBuild(const std::string &output, const std::string &project = "p.prj") const {
    return vrtest::Start({vrtest::VrprjtkPath(), "build", project}, P(""), Environment(), Path(output));
  }

  // The program a clean build of a fresh copy of the sources gives.
  std::string CleanProgram() const {
    fs::remove_all(Path("fresh"));
    vrtest::MakeDirs(Path("fresh"));
    for (const char *part : {"src", "inc1", "inc2", "p.prj"})
      fs::copy(P(part), Path(std::string("fresh/") + part), fs::copy_options::recursive);
    RunResult build = RunIn("fresh", {vrtest::VrprjtkPath(), "build", "p.prj"});
    EXPECT_EQ(0, build.exit_code) << build.out << build.err;
    return RunIn("fresh", {Path("fresh/t")}).out;
  }

  // After an action: the build gives the clean build's program; the one
  // after it compiles and links nothing.
  void ExpectLikeCleanBuild() const {
    RunResult build = Build();
    ASSERT_EQ(0, build.exit_code) << build.out << build.err;
    const std::string expected = CleanProgram();
    ASSERT_NE("", expected);
    EXPECT_EQ(expected, RunIn("p", {P("t")}).out);
    RunResult again = Build();
    EXPECT_EQ(0, again.exit_code) << again.out << again.err;
    EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;
    EXPECT_EQ(std::string::npos, again.out.find("Generating t\n")) << again.out;
  }

  vrtest::TempDir tmp_;
  std::string root_;
  std::vector<std::string> files_;
};

TEST_F(ChangedInputsTest, EachCaseBuildsLikeACleanBuild) {
  struct Case {
    const char *what;
    int extra_sources;
    std::function<void()> action;
  } cases[] = {
      {"1: a new cfg.h in an earlier include directory changes the USE set (older than the object)", 0,
       [&] {
         tmp_.Write("p/inc1/cfg.h", "#define USE_B\n");
         SetTime(P("inc1/cfg.h"), -3600);
       }},
      {"2: an older copy of a source moved over it", 0,
       [&] {
         tmp_.Write("p/src/ma.new", "module ma\n  integer, parameter :: v = 3\nend module ma\n");
         SetTime(P("src/ma.new"), -3600);
         fs::rename(P("src/ma.new"), P("src/ma.f90"));
       }},
      {"3: a future-dated object, then its source edited", 0,
       [&] {
         SetTime(P("build/ma.o"), 3600);
         tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 4\nend module ma\n");
       }},
      {"4: a compile killed while the object was written: a truncated object newer than its source", 0,
       [&] { ASSERT_EQ(0, truncate(P("build/ma.o").c_str(), 0)); }},
      {"5: vrprjtk killed: its make run keeps the lock, the next build waits for it", 0,
       [&] {
         tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 5\nend module ma\n");
         tmp_.Write("tools/slow-compile", "");
         vrtest::Started killed = StartBuild("killed");
         ASSERT_TRUE(vrtest::WaitFor([&] { return vrtest::PathExists(Path("tools/compiling")); }))
             << ReadFile(killed.out_path);
         kill(killed.pid, SIGKILL);
         vrtest::Finish(killed);
         RunResult next = Build();
         fs::remove(Path("tools/slow-compile"));
         EXPECT_EQ(0, next.exit_code) << next.out << next.err;
         EXPECT_NE(std::string::npos, next.out.find("Waiting for another build of p.prj to finish\n"))
             << next.out;
       }},
      {"6: a stop during the scan ends the preprocessor", 0,
       [&] {
         tmp_.Write("p/src/main.F90", std::string(kMain) + "! edited\n");
         tmp_.Write("tools/slow-scan", "");
         fs::remove(Path("tools/scan.pid"));
         vrtest::Started stopped = StartBuild("stopped");
         ASSERT_TRUE(vrtest::WaitFor([&] { return ReadFile(Path("tools/scan.pid")) != ""; }))
             << ReadFile(stopped.out_path);
         const int preprocessor = std::atoi(ReadFile(Path("tools/scan.pid")).c_str());
         kill(stopped.pid, SIGTERM);
         RunResult run = vrtest::Finish(stopped);
         fs::remove(Path("tools/slow-scan"));
         EXPECT_EQ(97, run.exit_code) << run.out << run.err;
         const bool ended = vrtest::WaitFor([&] { return vrtest::ProcessEnded(preprocessor); }, 20);
         EXPECT_TRUE(ended) << "the preprocessor was left running";
         if (!ended) kill(preprocessor, SIGKILL);
       }},
      {"7: a project that lists itself as a sub-project", 0,
       [&] {
         std::vector<std::string> files = files_;
         files.push_back("p.prj");
         WriteProject("p.prj", files);
         RunResult run = Build();
         EXPECT_EQ(97, run.exit_code) << run.out << run.err;
         EXPECT_EQ(1u, Count(run.out, "ERROR: Sub-project cycle: p.prj -> p.prj\n")) << run.out;
         WriteProject("p.prj", files_);
       }},
      {"7: two projects that list each other", 0,
       [&] {
         std::vector<std::string> files = files_;
         files.push_back("q.prj");
         WriteProject("p.prj", files);
         tmp_.Write("p/lib/q.f90", "subroutine q()\nend subroutine\n");
         WriteProject("q.prj", {"lib/q.f90", "p.prj"},
                      "\"Type\":2,\"Target\":\"libq.a\",\"Build Options\":{\"Makefile\":\"Makefile.q\","
                      "\"Auto Makefile\":\"true\",\"Auto Management\":\"false\"}");
         RunResult run = Build();
         EXPECT_EQ(97, run.exit_code) << run.out << run.err;
         EXPECT_EQ(1u, Count(run.out, "ERROR: Sub-project cycle: p.prj -> q.prj -> p.prj\n")) << run.out;
         WriteProject("p.prj", files_);
       }},
      {"8: two projects in one folder sharing build/ and modules/, built at once", 0,
       [&] {
         WriteProject("p2.prj", files_);
         tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 8\nend module ma\n");
         vrtest::Started one = StartBuild("one", "p.prj");
         vrtest::Started two = StartBuild("two", "p2.prj");
         RunResult first = vrtest::Finish(one), second = vrtest::Finish(two);
         EXPECT_EQ(0, first.exit_code) << first.out << first.err;
         EXPECT_EQ(0, second.exit_code) << second.out << second.err;
         EXPECT_EQ("8\n", RunIn("p", {P("p2")}).out);
       }},
      {"9: a directory in the place of the log", 0,
       [&] {
         fs::remove(P("Makefile.cmdlog"));
         vrtest::MakeDirs(P("Makefile.cmdlog"));
         tmp_.Write("p/src/ma.f90", "module ma\n  integer, parameter :: v = 9\nend module ma\n");
         RunResult run = Build();
         EXPECT_EQ(0, run.exit_code) << run.out << run.err;
         EXPECT_EQ(1u, Count(run.err, "Warning: Cannot use the command log Makefile.cmdlog: Is a directory; "
                                      "targets are compared by time\n"))
             << run.err;
         EXPECT_EQ("9\n", RunIn("p", {P("t")}).out);
       }},
      {"10: the first build after a fresh one with an object list links nothing", 60,
       [&] { EXPECT_NE(std::string::npos, ReadFile(P("Makefile")).find("\"-Wl,@build/objects.lst\"")); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset(c.extra_sources);
    RunResult first = Build();
    ASSERT_EQ(0, first.exit_code) << first.out << first.err;
    ASSERT_EQ("1\n", RunIn("p", {P("t")}).out);
    c.action();
    ExpectLikeCleanBuild();
  }
}

// Random edits, time stamp games and kills on a generated project of 300
// sources: after every step the build gives the program and the module
// files a clean build gives, and the next build compiles nothing. The steps
// are few (each costs a clean build), the seed fixed.
TEST_F(ChangedInputsTest, RandomStepsBuildLikeACleanBuild) {
  const std::string generator = std::string(VR_BIN_DIR) + "/gen_project";
  if (!vrtest::PathExists(generator)) GTEST_SKIP() << "no " << generator;
  RunResult generated = vrtest::Run({generator, "300", "24", P("")});
  ASSERT_EQ(0, generated.exit_code) << generated.out << generated.err;
  // The sources whose constant can be changed: "<name>_k = mod(<n> &".
  std::vector<std::string> sources, changeable;
  {
    std::ifstream list(P("files.txt"));
    for (std::string line; std::getline(list, line);) {
      sources.push_back(line);
      if (ReadFile(P(line)).find("_k = mod(") != std::string::npos && line.size() > 4 &&
          line.compare(line.size() - 4, 4, ".f90") == 0)
        changeable.push_back(line);
    }
  }
  ASSERT_GT(changeable.size(), 50u);
  auto build = [&](const char *when) {
    RunResult run = RunIn("p", {vrtest::VrprjtkPath(), "build", "bench.prj"});
    EXPECT_EQ(0, run.exit_code) << when << "\n" << run.out << run.err;
    return run;
  };
  build("first build");

  std::mt19937 random(24);
  auto below = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  // A new constant for a module: its interface changes, its users compile.
  auto change = [&](const std::string &source, const std::string &to) {
    std::string text = ReadFile(P(source));
    const size_t at = text.find("_k = mod(") + 9;
    const size_t end = text.find(' ', at);
    text.replace(at, end - at, std::to_string(1 + below(9000)));
    tmp_.Write("p/" + to, text);
  };
  auto object_of = [](const std::string &source) {
    return "build/" + source.substr(source.rfind('/') + 1, source.rfind('.') - source.rfind('/') - 1) + ".o";
  };
  const char *const kKinds[] = {"edited", "an older copy moved over it", "its object future-dated, then edited",
                                "its object truncated after the build (a kill while it was written)",
                                "a comment added with an old time"};
  const int kSteps = 3;
  for (int step = 0; step < kSteps; step++) {
    std::string what = "step " + std::to_string(step) + ":";
    for (int edit = 0; edit < 2; edit++) {
      const size_t kind = below(5);
      const std::string source = changeable[below(changeable.size())];
      what += std::string(" ") + source + " " + kKinds[kind] + ";";
      switch (kind) {
        case 0:
          change(source, source);
          break;
        case 1:
          change(source, source + ".new");
          SetTime(P(source + ".new"), -3600 * static_cast<long>(1 + below(100)));
          fs::rename(P(source + ".new"), P(source));
          break;
        case 2:
          if (vrtest::PathExists(P(object_of(source)))) SetTime(P(object_of(source)), 3600);
          change(source, source);
          break;
        case 3:
          if (vrtest::PathExists(P(object_of(source)))) {
            ASSERT_EQ(0, truncate(P(object_of(source)).c_str(), 0));
          }
          break;
        default:
          tmp_.Write("p/" + source + ".new", ReadFile(P(source)) + "! a comment\n");
          SetTime(P(source + ".new"), -3600 * 24 * 365);
          fs::rename(P(source + ".new"), P(source));
          break;
      }
    }
    // Half of the steps: a build is started and stopped or killed first.
    if (below(2) == 0) {
      const int signal_number = below(2) == 0 ? SIGKILL : SIGTERM;
      what += signal_number == SIGKILL ? " a build killed" : " a build stopped";
      vrtest::Started started = StartBuild("interrupted", "bench.prj");
      usleep(static_cast<useconds_t>(200000 + below(1500000)));
      kill(started.pid, signal_number);
      vrtest::Finish(started);
    }
    SCOPED_TRACE(what);
    build("after the step");
    // The clean build of a fresh copy.
    fs::remove_all(Path("fresh"));
    for (const std::string &source : sources) {
      vrtest::MakeDirs(fs::path(Path("fresh/" + source)).parent_path().string());
      fs::copy_file(P(source), Path("fresh/" + source));
    }
    fs::copy_file(P("bench.prj"), Path("fresh/bench.prj"));
    RunResult clean = RunIn("fresh", {vrtest::VrprjtkPath(), "build", "bench.prj"});
    ASSERT_EQ(0, clean.exit_code) << clean.out << clean.err;
    EXPECT_EQ(RunIn("fresh", {Path("fresh/bench")}).out, RunIn("p", {P("bench")}).out);
    std::vector<std::string> modules, clean_modules;
    for (const auto &entry : fs::directory_iterator(P("modules"))) modules.push_back(entry.path().filename());
    for (const auto &entry : fs::directory_iterator(Path("fresh/modules")))
      clean_modules.push_back(entry.path().filename());
    std::sort(modules.begin(), modules.end());
    std::sort(clean_modules.begin(), clean_modules.end());
    EXPECT_EQ(clean_modules, modules);
    for (const std::string &name : clean_modules)
      EXPECT_EQ(ReadFile(Path("fresh/modules/" + name)), ReadFile(P("modules/" + name))) << name;
    RunResult again = build("the build after");
    EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;
  }
}

}  // namespace
