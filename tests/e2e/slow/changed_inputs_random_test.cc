// Random edits, time stamp games and kills on a generated project, through
// the real vrprjtk, wmake and each tested Fortran compiler (gfortran and
// flang-new-19; the cases one by one are in
// ../changed_inputs_test.cc). A test of the slow program: the sanitizer
// stage leaves it out.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/changed_inputs_fixture.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

namespace fs = std::filesystem;
using vrtest::ChangedInputsTest;
using vrtest::ReadFile;
using vrtest::RunResult;
using vrtest::SetTime;

// A module file as two builds of the same sources must give it. gfortran's
// are the same bytes. flang-new-19's are not: the order of its USE lines
// (and with it each checksum, its own and those its users note of it)
// differs from run to run of the same compile; the lines without the
// checksums, in sorted order, are what holds.
std::string SameBytes(const std::string &text) { return text; }
std::string FlangModuleLines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("!mod$ ") != std::string::npos) continue;  // after a byte order mark
    if (line.compare(0, 7, "!need$ ") == 0) line = "!need$" + line.substr(line.find(' ', 7));
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string &line : lines) out += line + "\n";
  return out;
}

// A tested Fortran compiler, the size of its generated project and what of
// its module files holds. flang compiles a few times slower than gfortran
// and every step costs a clean build: its tree is smaller, with submodules,
// INCLUDE files, preprocessed, fixed-form and C sources all the same.
struct RandomRun {
  const char *compiler;
  int sources;
  std::string (*module_text)(const std::string &);
};

const RandomRun kRandomRuns[] = {{"gfortran", 300, SameBytes}, {"flang-new-19", 60, FlangModuleLines}};

class ChangedInputsRandom : public ChangedInputsTest, public ::testing::WithParamInterface<RandomRun> {
 protected:
  void SetUp() override {
    fortran_ = GetParam().compiler;
    ChangedInputsTest::SetUp();
  }
};

// Random edits, time stamp games and kills on a generated project of
// hundreds of sources: after every step the build gives the program and the
// module files a clean build gives, and the next build compiles nothing.
// The steps are few (each costs a clean build), the seed fixed.
TEST_P(ChangedInputsRandom, RandomStepsBuildLikeACleanBuild) {
  const std::string generator = vrtest::GeneratorPath();
  if (!vrtest::PathExists(generator)) GTEST_SKIP() << "no " << generator;
  RunResult generated = vrtest::Run({generator, std::to_string(GetParam().sources), "24", P("")});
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
  ASSERT_GT(changeable.size(), sources.size() / 2);
  auto build = [&](const char *when) {
    RunResult run = RunIn("p", {vrtest::VrprjtkPath(), "build", "bench.prj"});
    EXPECT_EQ(0, run.exit_code) << when << "\n" << run.out << run.err;
    // Every file the compiles read is one the scan found.
    EXPECT_EQ(std::string::npos, (run.out + run.err).find("which the scan did not find"))
        << when << "\n" << run.out << run.err;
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
      EXPECT_EQ(GetParam().module_text(ReadFile(Path("fresh/modules/" + name))),
                GetParam().module_text(ReadFile(P("modules/" + name))))
          << name;
    RunResult again = build("the build after");
    EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(again.out)) << again.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Compilers, ChangedInputsRandom, ::testing::ValuesIn(kRandomRuns),
                         [](const ::testing::TestParamInfo<RandomRun> &row) {
                           return vrtest::CompilerTestName(row.param.compiler);
                         });

}  // namespace
