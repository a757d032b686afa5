// The answers of preprocessed scans in the compile cache, through the real
// vrprjtk, wmake and each tested Fortran compiler: a checkout at another
// place whose first build finds a warm store runs no preprocessor and
// writes the makefile a run without the cache writes there; a header edited
// in that checkout is a miss and its makefile follows the edit; a store that
// cannot be reached costs a warning, never the run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::RunResult;

class ScanCacheTest : public vrtest::ProjectDirTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    const std::string missing = vrtest::CompilerMissing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    vrtest::ProjectDirTest::SetUp();
    // The compiler under its own name (its family is told by it), noting
    // every run that preprocesses only (-E).
    const RunResult found = vrtest::Run({"sh", "-c", std::string("command -v ") + GetParam()});
    ASSERT_EQ(0, found.exit_code);
    const std::string real = found.out.substr(0, found.out.find('\n'));
    compiler_ = Path("tools/") + GetParam();
    ASSERT_TRUE(vrtest::WriteScript(compiler_, "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = -E ] && echo E >> '" +
                                                   Path("preprocessed.log") + "'; done\nexec '" + real +
                                                   "' \"$@\"\n"));
    ASSERT_TRUE(vrtest::MakeDirs(Path("home/.vendrel")));
    ASSERT_TRUE(vrtest::WriteFile(Path("home/.vendrel/Compiler.3.json"), vrtest::CompilerSettings(compiler_)));
    // The pristine checkout every run copies: two preprocessed sources, one
    // with a header whose macro decides a USE and an INCLUDE file (the scan
    // names it by its absolute path), both in an include directory.
    Source("src/a.F90", "#include \"cfg.h\"\nmodule a\n#ifdef USE_B\n  use b\n#endif\n"
                        "  include 'defs.inc'\nend module\n");
    Source("src/b.f90", "module b\n  integer, parameter :: kb = 2\nend module\n");
    Source("src/c.F90", "module c\n  use a\n  integer, parameter :: kc = 3\nend module\n");
    Source("src/main.f90", "program main\n  use c\n  print '(i0)', kc + ka\nend program\n");
    Source("inc/cfg.h", "#define USE_B 1\n");
    Source("inc/defs.inc", "integer, parameter :: ka = 1\n");
    vrtest::ProjectShape shape;
    shape.files = {"src/a.F90", "src/b.f90", "src/c.F90", "src/main.f90"};
    shape.include_directories = {"inc"};
    WriteProject(shape);
  }

  // A fresh copy of the pristine checkout at `place` (under the tree),
  // with its header `cfg` when not empty.
  std::string Checkout(const std::string &place, const std::string &cfg = "") {
    const std::string directory = Path(place);
    EXPECT_EQ(0, vrtest::Run({"rm", "-rf", directory}).exit_code);
    EXPECT_TRUE(vrtest::MakeDirs(directory));
    EXPECT_EQ(0, vrtest::Run({"cp", "-r", Project("src"), Project("inc"), Project("p.prj"), directory}).exit_code);
    if (!cfg.empty()) {
      EXPECT_TRUE(vrtest::WriteFile(directory + "/inc/cfg.h", cfg));
    }
    return directory;
  }

  // Runs vrprjtk `word` in `checkout` with the store `store` (empty: none);
  // the preprocessor runs it started in *preprocessed.
  RunResult Vrprjtk(const std::string &word, const std::string &checkout, const std::string &store,
                    int *preprocessed) const {
    vrtest::WriteFile(Path("preprocessed.log"), "");
    std::vector<std::string> env = vrtest::ToolEnvironment(Path("home"), Path("tmp"));
    env.push_back("WMAKE_JOBS=2");
    if (!store.empty()) env.push_back("VRPRJTK_CACHE=" + store);
    RunResult result = vrtest::Run({"timeout", "120", vrtest::VrprjtkPath(), word, "p.prj"}, checkout, env);
    *preprocessed = static_cast<int>(vrtest::ReadFile(Path("preprocessed.log")).size() / 2);
    return result;
  }

  std::string compiler_;
};

TEST_P(ScanCacheTest, ACheckoutElsewhereScansFromTheStoreAndAnEditedHeaderMisses) {
  const std::string store = Path("store");
  const std::string without_b = "#define OTHER 1\n";
  int preprocessed = 0;
  // What runs without the cache write at the second checkout's place, with
  // the header as it comes and edited.
  std::string reference[2];
  for (int edited = 0; edited < 2; edited++) {
    const std::string there = Checkout("elsewhere/deeper/p", edited ? without_b : "");
    RunResult plain = Vrprjtk("makefile", there, "", &preprocessed);
    ASSERT_EQ(0, plain.exit_code) << plain.out << plain.err;
    EXPECT_GE(preprocessed, 2);
    reference[edited] = vrtest::ReadFile(there + "/Makefile");
    ASSERT_NE("", reference[edited]);
  }
  ASSERT_NE(reference[0], reference[1]);
  EXPECT_FALSE(vrtest::PathExists(store)) << "a run without the cache made its store";

  // The first checkout's build fills the store.
  const std::string first = Checkout("first/p");
  RunResult cold = Vrprjtk("build", first, store, &preprocessed);
  ASSERT_EQ(0, cold.exit_code) << cold.out << cold.err;
  EXPECT_GE(preprocessed, 2);

  // A fresh checkout elsewhere: nothing preprocessed, the same makefile, and
  // the program it builds from the cache runs.
  const std::string there = Checkout("elsewhere/deeper/p");
  RunResult warm = Vrprjtk("build", there, store, &preprocessed);
  ASSERT_EQ(0, warm.exit_code) << warm.out << warm.err;
  EXPECT_EQ(0, preprocessed) << warm.out;
  EXPECT_EQ(reference[0], vrtest::ReadFile(there + "/Makefile"));
  EXPECT_EQ("4\n", vrtest::Run({there + "/t"}).out);

  // Its header edited: the source that reads it is preprocessed again, the
  // other still comes from the store, and the makefile drops the USE.
  ASSERT_TRUE(vrtest::WriteFile(there + "/inc/cfg.h", without_b));
  RunResult edited = Vrprjtk("makefile", there, store, &preprocessed);
  ASSERT_EQ(0, edited.exit_code) << edited.out << edited.err;
  EXPECT_EQ(1, preprocessed);
  EXPECT_EQ(reference[1], vrtest::ReadFile(there + "/Makefile"));

  // A store that cannot be reached: one warning, the makefile as without it.
  Checkout("elsewhere/deeper/p");
  RunResult unreachable = Vrprjtk("makefile", there, "redis://127.0.0.1:1", &preprocessed);
  ASSERT_EQ(0, unreachable.exit_code) << unreachable.out << unreachable.err;
  EXPECT_GE(preprocessed, 2);
  EXPECT_EQ(reference[0], vrtest::ReadFile(there + "/Makefile"));
  const std::string warning = "Cannot use the compile cache";
  const size_t at = unreachable.err.find(warning);
  EXPECT_NE(std::string::npos, at) << unreachable.err;
  EXPECT_EQ(std::string::npos, unreachable.err.find(warning, at + 1)) << unreachable.err;
}

INSTANTIATE_TEST_SUITE_P(Compilers, ScanCacheTest, ::testing::ValuesIn(vrtest::kFortranCompilers),
                         [](const ::testing::TestParamInfo<const char *> &row) {
                           return vrtest::CompilerTestName(row.param);
                         });

}  // namespace
