// Builds through wmake's job launcher on a real one-node Slurm cluster on
// 127.0.0.1 (scripts/slurm-cluster, started once per test program under
// <build>/slurm-cluster; ctest stops it after the last test). vrprjtk runs
// inside `salloc` with VRPRJTK_LAUNCHER=srun, and compilers that note each
// compile with the Slurm step it ran in (SLURM_STEP_ID) show that every
// compile was a step. A launched build gives the bytes of a local one; the
// compile cache's hits launch nothing; a launcher that says success without
// compiling fails the build naming the source; a step whose slurmstepd is
// killed fails at its time limit and leaves no object, and after a restart
// of the cluster the build is a clean one; an interrupt ends every step.
// Skipped only when slurm-wlm or munge is not installed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::RunResult;

const std::string kClusterDirectory = VR_SLURM_DIR;

std::string ClusterScript() { return vrtest::SourceDir() + "/scripts/slurm-cluster"; }

class ClusterBuildTest : public vrtest::ProjectDirTest {
 protected:
  static void SetUpTestSuite() {
    if (vrtest::Run({"sh", "-c", "command -v srun && command -v slurmctld && command -v munged"}).exit_code != 0) {
      skip_ = "slurm-wlm and munge are not installed (scripts/dev test installs them)";
      return;
    }
    started_ = StartCluster();
  }

  static RunResult StartCluster() { return vrtest::Run({"timeout", "120", ClusterScript(), "start", kClusterDirectory}); }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_EQ(0, started_.exit_code) << "the cluster did not start\n" << started_.out << started_.err;
    vrtest::ProjectDirTest::SetUp();
    // Compilers that note each compile: its step (or "local"), the value of
    // LAUNCH_MARK and the source. A compile of the source named in <root>/block
    // writes its process id to <root>/blocked.pid and waits (at most two
    // minutes) for <root>/release.
    for (const char *tool : {"fc", "cc"}) {
      const std::string real = std::string(tool) == "fc" ? "gfortran" : "gcc";
      ASSERT_TRUE(vrtest::WriteScript(
          Path(std::string("tools/") + tool),
          "#!/bin/sh\nfor a in \"$@\"; do case $a in *.f90|*.F90|*.c) src=$a;; esac; done\n"
          "case \" $* \" in *\" -c \"*)\n"
          "  echo \"${SLURM_STEP_ID:-local} ${LAUNCH_MARK:-} $src\" >> " + Path("compiles.log") + "\n"
          "  if [ -e " + Path("block") + " ] && [ \"$(cat " + Path("block") + ")\" = \"$src\" ]; then\n"
          "    echo $$ > " + Path("blocked.pid") + "\n"
          "    i=0; while [ ! -e " + Path("release") + " ] && [ $i -lt 600 ]; do sleep 0.2; i=$((i+1)); done\n"
          "  fi;;\nesac\nexec " + real + " \"$@\"\n"));
    }
    ASSERT_TRUE(vrtest::MakeDirs(Path("home/.vendrel")));
    ASSERT_TRUE(vrtest::WriteFile(Path("home/.vendrel/Compiler.3.json"),
                                  "{\"Fortran Location\":\"" + Path("tools/fc") + "\",\"C Location\":\"" +
                                      Path("tools/cc") + "\",\"AR Location\":\"ar\"}"));
    WriteTree();
  }

  // Modules m0 <- m1 <- m2 (m2 with an INCLUDE file), a module with a
  // submodule, a preprocessed source with a header, a C function.
  void WriteTree() {
    Source("src/m0.f90", "module m0\n  integer, parameter :: k0 = 1\nend module\n");
    WriteEveryKindOfSource();
    Source("src/cside.c", "int offset(void) { return 7; }\n");
    Source("src/main.f90", "program main\n  use m2\n  use shapes\n  use pre\n  use iso_c_binding\n  interface\n"
                           "    integer(c_int) function offset() bind(c)\n      import c_int\n    end function\n"
                           "  end interface\n  print '(i0)', k2 + k1 + scale + offset() + int(area(1.0))\n"
                           "end program\n");
    vrtest::ProjectShape shape;
    shape.files = kSources;
    shape.include_directories = {"inc"};
    WriteProject(shape);
  }

  // A fresh copy of the tree at the same place: nothing built.
  void FreshTree() {
    ASSERT_EQ(0, vrtest::Run({"rm", "-rf", Project("")}).exit_code);
    WriteTree();
  }

  std::vector<std::string> Environment(const std::vector<std::string> &more) const {
    std::vector<std::string> env = vrtest::ToolEnvironment(Path("home"), Path("tmp"));
    env.push_back("SLURM_CONF=" + kClusterDirectory + "/slurm.conf");
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }

  // `vrprjtk build` inside an allocation of two CPUs, with `env` (the
  // launcher's variables) added; the local build without salloc and
  // without them when `local`.
  std::vector<std::string> BuildCommand(bool local) const {
    std::vector<std::string> argv = {"timeout", "300"};
    if (!local) argv.insert(argv.end(), {"salloc", "-Q", "-n2", "--time=10"});
    argv.insert(argv.end(), {vrtest::VrprjtkPath(), "build", "p.prj"});
    return argv;
  }

  // Builds; *compiles: the lines the compilers noted (step, mark, source).
  RunResult Build(bool local, const std::vector<std::string> &env, std::vector<std::string> *compiles) {
    vrtest::WriteFile(Path("compiles.log"), "");
    RunResult result = vrtest::Run(BuildCommand(local), Project(""), Environment(env));
    *compiles = Lines(vrtest::ReadFile(Path("compiles.log")));
    return result;
  }

  static std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
      if (c != '\n') {
        line += c;
      } else {
        lines.push_back(line);
        line.clear();
      }
    }
    return lines;
  }

  // Every object, module file and the program, by name.
  std::map<std::string, std::string> Outputs() const {
    std::map<std::string, std::string> files;
    for (const char *name : {"build/m0.o", "build/m1.o", "build/m2.o", "build/shapes.o", "build/shapes_impl.o",
                             "build/pre.o", "build/cside.o", "build/main.o", "modules/m0.mod", "modules/m1.mod",
                             "modules/m2.mod", "modules/shapes.mod", "modules/shapes.smod",
                             "modules/shapes@shapes_impl.smod", "modules/pre.mod", "t"})
      files[name] = vrtest::ReadFile(Project(name));
    return files;
  }

  std::string Program() const { return vrtest::Run({Project("t")}).out; }

  // A clean local build of a fresh tree: its outputs and program output.
  void LocalReference(std::map<std::string, std::string> *outputs, std::string *program) {
    FreshTree();
    std::vector<std::string> compiles;
    RunResult local = Build(true, {}, &compiles);
    ASSERT_EQ(0, local.exit_code) << local.out << local.err;
    *outputs = Outputs();
    *program = Program();
    ASSERT_EQ("122\n", *program);
  }

  // The process id a blocked compile wrote, once it wrote it.
  int BlockedCompile() const {
    EXPECT_TRUE(vrtest::WaitFor([&] { return !vrtest::ReadFile(Path("blocked.pid")).empty(); }, 120))
        << "the blocked compile never started";
    return std::atoi(vrtest::ReadFile(Path("blocked.pid")).c_str());
  }

  // Lets a blocked compile go and makes sure it ends.
  void Release(int pid) {
    vrtest::WriteFile(Path("release"), "");
    if (pid > 0 && !vrtest::WaitFor([&] { return vrtest::ProcessEnded(pid); }, 30)) kill(pid, SIGKILL);
  }

  static const std::vector<std::string> kSources;
  static std::string skip_;
  static RunResult started_;
};

const std::vector<std::string> ClusterBuildTest::kSources = {
    "src/m0.f90", "src/m1.f90",  "src/m2.f90",   "src/shapes.f90",
    "src/shapes_impl.f90", "src/pre.F90", "src/cside.c", "src/main.f90"};
std::string ClusterBuildTest::skip_;
RunResult ClusterBuildTest::started_;

// Every compile ran as a Slurm step: one line per source, none local.
void ExpectSteps(const std::vector<std::string> &compiles, size_t count) {
  EXPECT_EQ(count, compiles.size());
  for (const std::string &line : compiles) EXPECT_NE("local ", line.substr(0, 6)) << line;
}

TEST_F(ClusterBuildTest, ALaunchedBuildEqualsALocalOneAndTheCacheLaunchesNothing) {
  std::map<std::string, std::string> reference;
  std::string program;
  LocalReference(&reference, &program);

  const std::vector<std::string> launched = {"VRPRJTK_LAUNCHER=srun", "VRPRJTK_CACHE=" + Path("cache")};
  FreshTree();
  std::vector<std::string> compiles;
  RunResult build = Build(false, launched, &compiles);
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  ExpectSteps(compiles, kSources.size());
  EXPECT_EQ(reference, Outputs());
  EXPECT_EQ(program, Program());

  // The read record took what each step read: nothing to do.
  build = Build(false, launched, &compiles);
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_EQ(std::vector<std::string>{}, compiles);

  // A fresh tree from the cache: looked up before launching, nothing runs.
  FreshTree();
  build = Build(false, launched, &compiles);
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_EQ(std::vector<std::string>{}, compiles) << build.out;
  EXPECT_EQ(reference, Outputs());
}

// General words run before each compile, without a shell. One that says
// success without running the compile fails the build naming the source,
// also when an older object is there to be taken for the new one.
TEST_F(ClusterBuildTest, LauncherWordsRunBeforeEachCompileAndTheirWordIsChecked) {
  const struct {
    const char *launcher;
    bool builds;
  } cases[] = {
      {"env \"LAUNCH_MARK=a b\"", true},
      {"true", false},
      {"sh -c 'exit 0'", false},
  };
  for (const auto &c : cases) {
    FreshTree();
    std::vector<std::string> compiles;
    const std::vector<std::string> env = {std::string("VRPRJTK_LAUNCHER=") + c.launcher};
    if (c.builds) {
      RunResult build = Build(true, env, &compiles);
      ASSERT_EQ(0, build.exit_code) << c.launcher << "\n" << build.out << build.err;
      ASSERT_EQ(kSources.size(), compiles.size()) << c.launcher;
      for (const std::string &line : compiles) EXPECT_EQ("local a b ", line.substr(0, 10)) << line;
      EXPECT_EQ("122\n", Program());
      continue;
    }
    RunResult local = Build(true, {}, &compiles);
    ASSERT_EQ(0, local.exit_code) << local.out << local.err;
    ASSERT_TRUE(vrtest::ReplaceInFile(Project("src/cside.c"), "return 7", "return 8"));
    RunResult build = Build(true, env, &compiles);
    EXPECT_NE(0, build.exit_code) << c.launcher;
    EXPECT_EQ(std::vector<std::string>{}, compiles) << c.launcher;
    const std::string word = std::string(c.launcher).substr(0, std::string(c.launcher).find(' '));
    EXPECT_NE(std::string::npos,
              build.err.find("Error: src/cside.c: " + word + " reported success but build/cside.o was not written"))
        << c.launcher << "\n" << build.out << build.err;
    // The old object does not count: the next local build compiles it.
    local = Build(true, {}, &compiles);
    ASSERT_EQ(0, local.exit_code) << local.out << local.err;
    EXPECT_EQ(std::vector<std::string>{"local  src/cside.c"}, compiles);
    EXPECT_EQ("123\n", Program());
  }
}

// The step's slurmstepd dies while it compiles: srun waits for ever, and
// wmake ends it at the time limit; its object does not count. After the
// cluster is restarted the next build equals a clean one.
TEST_F(ClusterBuildTest, AStepWhoseSlurmstepdDiesFailsAtItsTimeLimitAndTheNextBuildIsClean) {
  std::map<std::string, std::string> reference;
  std::string program;
  LocalReference(&reference, &program);
  FreshTree();
  vrtest::WriteFile(Path("block"), "src/m2.f90");
  const std::vector<std::string> launched = {"VRPRJTK_LAUNCHER=srun", "VRPRJTK_LAUNCHER_TIME_LIMIT=20"};
  vrtest::WriteFile(Path("compiles.log"), "");
  vrtest::Started run = vrtest::Start(BuildCommand(false), Project(""), Environment(launched), Path("run"));
  const int compile = BlockedCompile();
  ASSERT_GT(compile, 0);
  // Its parent is the step's slurmstepd.
  const std::string stat = vrtest::ReadFile("/proc/" + std::to_string(compile) + "/stat");
  int parent = 0;
  ASSERT_EQ(1, sscanf(stat.c_str() + stat.rfind(')') + 1, " %*c %d", &parent)) << stat;
  ASSERT_EQ("slurmstepd\n", vrtest::ReadFile("/proc/" + std::to_string(parent) + "/comm"));
  ASSERT_EQ(0, kill(parent, SIGKILL));
  RunResult build = vrtest::Finish(run);
  // The compile lost its slurmstepd and would go on: it is ended here.
  kill(compile, SIGKILL);
  EXPECT_TRUE(vrtest::WaitFor([&] { return vrtest::ProcessEnded(compile); }, 30));
  EXPECT_NE(0, build.exit_code);
  EXPECT_NE(std::string::npos, build.err.find("src/m2.f90: srun did not finish within its time limit of 20 s"))
      << build.out << build.err;
  EXPECT_FALSE(vrtest::PathExists(Project("build/m2.o")));

  RunResult stopped = vrtest::Run({"timeout", "120", ClusterScript(), "stop", kClusterDirectory});
  ASSERT_EQ(0, stopped.exit_code) << stopped.err;
  RunResult restarted = StartCluster();
  ASSERT_EQ(0, restarted.exit_code) << restarted.out << restarted.err;
  vrtest::WriteFile(Path("block"), "");
  std::vector<std::string> compiles;
  build = Build(false, launched, &compiles);
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_EQ(reference, Outputs());
  EXPECT_EQ(program, Program());
}

// SIGINT to vrprjtk while a step compiles: the step ends (its compile
// with it), and the next build is right.
TEST_F(ClusterBuildTest, AnInterruptEndsEveryStepAndTheNextBuildIsRight) {
  vrtest::WriteFile(Path("block"), "src/m2.f90");
  std::vector<std::string> argv = BuildCommand(false);
  // vrprjtk's own process id, to signal it alone.
  argv.insert(argv.end() - 3, {"sh", "-c", "echo $$ > " + Path("vrprjtk.pid") + "; exec \"$@\"", "sh"});
  vrtest::Started run = vrtest::Start(argv, Project(""), Environment({"VRPRJTK_LAUNCHER=srun"}), Path("run"));
  const int compile = BlockedCompile();
  ASSERT_GT(compile, 0);
  const int toolkit = std::atoi(vrtest::ReadFile(Path("vrprjtk.pid")).c_str());
  ASSERT_GT(toolkit, 0);
  ASSERT_EQ(0, kill(toolkit, SIGINT));
  // srun cancels the step and waits for its end: the compile is over by the
  // time the build is.
  RunResult build = vrtest::Finish(run);
  EXPECT_TRUE(vrtest::ProcessEnded(compile)) << "the step's compile was left running";
  Release(compile);
  EXPECT_NE(0, build.exit_code);
  EXPECT_FALSE(vrtest::PathExists(Project("build/m2.o")));

  vrtest::WriteFile(Path("block"), "");
  std::vector<std::string> compiles;
  build = Build(false, {"VRPRJTK_LAUNCHER=srun"}, &compiles);
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_NE(compiles.end(), std::find_if(compiles.begin(), compiles.end(), [](const std::string &line) {
              return line.size() > 10 && line.compare(line.size() - 10, 10, "src/m2.f90") == 0;
            }));
  EXPECT_EQ("122\n", Program());
}

}  // namespace
