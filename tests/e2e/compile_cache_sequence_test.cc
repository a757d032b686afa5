// The compile cache against builds without it, through the real vrprjtk,
// wmake, gfortran and gcc: files the compiles read outside the project (a
// header through CPATH, an INCLUDE file and a module file in include
// directories elsewhere) are part of the key; the settings key "Compile
// Cache" selects a store as the variable does. The random edits of a
// generated project are in slow/compile_cache_random_test.cc.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/cache_sequence_fixture.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

namespace fs = std::filesystem;
using vrtest::CacheSequenceTest;
using vrtest::ReadFile;
using vrtest::RunResult;

// Files a compile reads outside the project: a cpp header found through
// CPATH, an INCLUDE file and a module file in include directories
// elsewhere. Each changed: the compiles that read it miss and the fresh
// copy's program follows the change; each changed back: a hit again.
TEST_F(CacheSequenceTest, FilesOutsideTheProjectAreReadFromTheirPlaceNow) {
  tmp_.Write("ext/cpath/limits.h", "#define LIMIT 3\n");
  tmp_.Write("ext/inc/outside.inc", "      integer, parameter :: outside = 20\n");
  tmp_.Write("ext/lib/lib.f90", "module extlib\n  integer, parameter :: libvalue = 100\nend module\n");
  auto compile_library = [&] {
    RunResult made = vrtest::Run({"gfortran", "-c", "lib.f90", "-o", "lib.o"}, Path("ext/lib"));
    ASSERT_EQ(0, made.exit_code) << made.err;
  };
  compile_library();
  tmp_.Write("p/src/pre.F90", "#include \"limits.h\"\nmodule pre\n  integer, parameter :: limit = LIMIT\nend module\n");
  tmp_.Write("p/src/inc.f90", "module inc\n  include 'outside.inc'\nend module\n");
  tmp_.Write("p/src/lib_user.f90", "module lib_user\n  use extlib\n  integer, parameter :: twice = 2 * libvalue\n"
                                   "end module\n");
  tmp_.Write("p/src/main.f90", "program main\n  use pre\n  use inc\n  use lib_user\n"
                               "  print '(i0)', limit + outside + twice\nend program\n");
  std::string list;
  for (const char *name : {"src/pre.F90", "src/inc.f90", "src/lib_user.f90", "src/main.f90"})
    list += (list.empty() ? "" : ",") + std::string("{\"filename\":\"") + name + "\",\"enabled\":1}";
  tmp_.Write("p/p.prj", "{\"Name\":\"p\",\"Root\":{\"Files\":[" + list +
                            "]},\"Options\":{\"Revision\":2,\"Target\":\"t\",\"Build Options\":{\"Makefile\":"
                            "\"Makefile\",\"Auto Makefile\":\"true\",\"Auto Management\":\"false\"},"
                            "\"Code Generation Options\":{\"Debugging\":\"false\"},"
                            "\"File Options\":{\"Build Directory\":\"build\",\"Module Directory\":\"modules\","
                            "\"Include Directories\":[\"" + Path("ext/inc") + "\",\"" + Path("ext/lib") + "\"]}}}");
  const std::vector<std::string> names = {"p.prj", "src/pre.F90", "src/inc.f90", "src/lib_user.f90", "src/main.f90"};
  const std::string store = Path("store");
  const std::string cpath = "CPATH=" + Path("ext/cpath");
  // A fresh copy built with the cache: the sources compiled for real, and
  // the program's answer.
  auto fresh_build = [&](std::vector<std::string> *compiled) {
    Copy("p", "fresh", names);
    RunResult run = Toolkit("fresh", "build", "p.prj", store, {cpath});
    EXPECT_EQ(0, run.exit_code) << run.out << run.err;
    compiled->clear();
    for (const std::string &source : vrtest::CompiledSources(run.out))
      if (source.find(" (cached)") == std::string::npos) compiled->push_back(source);
    std::sort(compiled->begin(), compiled->end());
    return vrtest::Run({Path("fresh/t")}).out;
  };
  std::vector<std::string> compiled;
  ASSERT_EQ("223\n", fresh_build(&compiled));
  ASSERT_EQ(4u, compiled.size());
  ASSERT_EQ("223\n", fresh_build(&compiled));
  ASSERT_EQ(std::vector<std::string>{}, compiled);

  struct Change {
    const char *what;
    std::function<void()> apply, undo;
    std::string answer;
    std::vector<std::string> compiled;
  };
  const std::vector<Change> changes = {
      {"a header found through CPATH", [&] { tmp_.Write("ext/cpath/limits.h", "#define LIMIT 4\n"); },
       [&] { tmp_.Write("ext/cpath/limits.h", "#define LIMIT 3\n"); }, "224\n", {"src/main.f90", "src/pre.F90"}},
      {"an INCLUDE file in an include directory elsewhere",
       [&] { tmp_.Write("ext/inc/outside.inc", "      integer, parameter :: outside = 30\n"); },
       [&] { tmp_.Write("ext/inc/outside.inc", "      integer, parameter :: outside = 20\n"); }, "233\n",
       {"src/inc.f90", "src/main.f90"}},
      {"a module file of a library elsewhere",
       [&] {
         tmp_.Write("ext/lib/lib.f90", "module extlib\n  integer, parameter :: libvalue = 50\nend module\n");
         compile_library();
       },
       [&] {
         tmp_.Write("ext/lib/lib.f90", "module extlib\n  integer, parameter :: libvalue = 100\nend module\n");
         compile_library();
       },
       // A compile's manifest is what its read record holds: inc.f90, which
       // reads no module file there, still hits.
       "123\n", {"src/lib_user.f90", "src/main.f90"}},
  };
  for (const Change &change : changes) {
    SCOPED_TRACE(change.what);
    change.apply();
    EXPECT_EQ(change.answer, fresh_build(&compiled));
    EXPECT_EQ(change.compiled, compiled);
    change.undo();
    EXPECT_EQ("223\n", fresh_build(&compiled));
    EXPECT_EQ(std::vector<std::string>{}, compiled);
  }
}

// A header that a compile which preprocesses read in one include directory
// is hidden by a new file of that name in a directory searched before it
// (beside the source, an earlier include directory, an earlier CPATH
// entry): the compiles that read it miss, in C and in Fortran, and the
// fresh copy's program takes the new value. A new file elsewhere changes
// nothing.
TEST_F(CacheSequenceTest, ANewHeaderThatHidesTheOneReadIsAMiss) {
  struct Case {
    const char *what;
    std::string hider;  // relative to the root
    std::vector<std::string> compiled;
  } cases[] = {
      {"beside the source", "p/src/cfg.h", {"src/c.c", "src/main.F90"}},
      {"in an earlier include directory", "p/inc1/cfg.h", {"src/c.c", "src/main.F90"}},
      {"in an earlier CPATH directory", "ext/a/sys.h", {"src/c.c", "src/main.F90"}},
      {"somewhere no compile looks", "p/inc3/cfg.h", {}},
  };
  const std::string store = Path("store");
  const std::string cpath = "CPATH=" + Path("ext/a") + ":" + Path("ext/b");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Path("p"));
    fs::remove_all(Path("ext"));
    tmp_.Write("p/inc2/cfg.h", "#define VALUE 1\n");
    tmp_.Write("ext/b/sys.h", "#define EXTRA 10\n");
    ASSERT_TRUE(vrtest::MakeDirs(Path("p/inc1")));
    ASSERT_TRUE(vrtest::MakeDirs(Path("ext/a")));
    tmp_.Write("p/src/main.F90", "#include \"cfg.h\"\n#include \"sys.h\"\nprogram main\n  use iso_c_binding\n"
                                 "  interface\n    integer(c_int) function cv() bind(c)\n      import c_int\n"
                                 "    end function\n  end interface\n  print '(i0)', 1000 * VALUE + 100 * EXTRA + cv()\n"
                                 "end program\n");
    tmp_.Write("p/src/c.c", "#include \"cfg.h\"\n#include <sys.h>\nint cv(void) { return VALUE + EXTRA; }\n");
    tmp_.Write("p/p.prj", "{\"Name\":\"p\",\"Root\":{\"Files\":[{\"filename\":\"src/main.F90\",\"enabled\":1},"
                          "{\"filename\":\"src/c.c\",\"enabled\":1}]},\"Options\":{\"Revision\":2,\"Target\":\"t\","
                          "\"Build Options\":{\"Makefile\":\"Makefile\",\"Auto Makefile\":\"true\",\"Auto Management\":"
                          "\"false\"},\"Code Generation Options\":{\"Debugging\":\"false\"},\"File Options\":{\"Build "
                          "Directory\":\"build\",\"Module Directory\":\"modules\",\"Include Directories\":[\"inc1\","
                          "\"inc2\"]}}}");
    fs::remove_all(Path("store"));
    RunResult first = Toolkit("p", "build", "p.prj", store, {cpath});
    ASSERT_EQ(0, first.exit_code) << first.out << first.err;
    ASSERT_EQ("2011\n", vrtest::Run({Path("p/t")}).out);
    tmp_.Write(c.hider, c.hider.find("sys.h") != std::string::npos ? "#define EXTRA 20\n" : "#define VALUE 2\n");
    Copy("p", "fresh", {"p.prj", "src/main.F90", "src/c.c", "inc2/cfg.h"});
    for (const char *name : {"src/cfg.h", "inc1/cfg.h", "inc3/cfg.h"})
      if (fs::exists(Path(std::string("p/") + name))) {
        ASSERT_TRUE(vrtest::MakeDirs(fs::path(Path(std::string("fresh/") + name)).parent_path().string()));
        fs::copy_file(Path(std::string("p/") + name), Path(std::string("fresh/") + name));
      }
    ASSERT_TRUE(vrtest::MakeDirs(Path("fresh/inc1")));
    RunResult fresh = Toolkit("fresh", "build", "p.prj", store, {cpath});
    ASSERT_EQ(0, fresh.exit_code) << fresh.out << fresh.err;
    std::vector<std::string> compiled;
    for (const std::string &source : vrtest::CompiledSources(fresh.out))
      if (source.find(" (cached)") == std::string::npos) compiled.push_back(source);
    std::sort(compiled.begin(), compiled.end());
    EXPECT_EQ(c.compiled, compiled) << fresh.out;
    const std::string expected = c.compiled.empty() ? "2011\n"
                                 : c.hider.find("sys.h") != std::string::npos ? "3021\n"
                                                                               : "3012\n";
    EXPECT_EQ(expected, vrtest::Run({Path("fresh/t")}).out);
  }
}

// The settings key "Compile Cache" selects a store as the variable does,
// and the variable wins over it; vrprjtk --cache-stats and --cache-clear
// reach the store it names.
TEST_F(CacheSequenceTest, TheSettingSelectsTheStoreAndTheVariableWins) {
  tmp_.Write("p/src/main.f90", "program main\n  print '(i0)', 42\nend program\n");
  tmp_.Write("p/p.prj", "{\"Name\":\"p\",\"Root\":{\"Files\":[{\"filename\":\"src/main.f90\",\"enabled\":1}]},"
                        "\"Options\":{\"Revision\":2,\"Target\":\"t\",\"Build Options\":{\"Makefile\":\"Makefile\","
                        "\"Auto Makefile\":\"true\",\"Auto Management\":\"false\"},"
                        "\"File Options\":{\"Build Directory\":\"build\",\"Module Directory\":\"modules\"}}}");
  tmp_.Write("home/.vendrel/Compiler.3.json", "{\"Compile Cache\": \"" + Path("from-setting") + "\"}");
  auto manifests = [&](const std::string &store) {
    size_t count = 0;
    if (fs::exists(store + "/v1/m"))
      for (const auto &entry : fs::recursive_directory_iterator(store + "/v1/m")) count += entry.is_regular_file();
    return count;
  };
  const std::string makefile_before = [&] {
    RunResult run = Toolkit("p", "build", "p.prj", "");
    EXPECT_EQ(0, run.exit_code) << run.out << run.err;
    return ReadFile(Path("p/Makefile"));
  }();
  // The variable set to nothing leaves the choice to the setting.
  EXPECT_EQ(1u, manifests(Path("from-setting")));
  ASSERT_EQ(0, vrtest::Run({"rm", "-rf", Path("p/build")}).exit_code);
  RunResult run = Toolkit("p", "build", "p.prj", Path("from-variable"));
  ASSERT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ(1u, manifests(Path("from-variable")));
  EXPECT_EQ(makefile_before, ReadFile(Path("p/Makefile")));
  EXPECT_EQ("42\n", vrtest::Run({Path("p/t")}).out);
  // With the commands echoed, a hit shows the compile it stands for.
  ASSERT_EQ(0, vrtest::Run({"rm", "-rf", Path("p/build")}).exit_code);
  std::vector<std::string> echo_env = vrtest::ToolEnvironment(Path("home"), Path("tmp"));
  echo_env.push_back("VRPRJTK_CACHE=");
  RunResult echoed = vrtest::Run({vrtest::VrprjtkPath(), "-v", "build", "p.prj"}, Path("p"), echo_env);
  ASSERT_EQ(0, echoed.exit_code) << echoed.out << echoed.err;
  EXPECT_NE(std::string::npos, echoed.out.find("\"src/main.f90\"  # cached\n")) << echoed.out;

  // vrprjtk --cache-stats and --cache-clear ask the make tool, with the
  // store the setting names; no project file.
  auto toolkit = [&](const std::string &option) {
    std::vector<std::string> env = vrtest::ToolEnvironment(Path("home"));
    env.push_back("VRPRJTK_CACHE=");
    return vrtest::Run({vrtest::VrprjtkPath(), option}, Path("tmp"), env);
  };
  RunResult stats = toolkit("--cache-stats");
  EXPECT_EQ(0, stats.exit_code) << stats.err;
  EXPECT_EQ(0u, stats.out.find("store: " + Path("from-setting") + "\nhits: 1\nmisses: 1\nentries: 1\n")) << stats.out;
  RunResult clear = toolkit("--cache-clear");
  EXPECT_EQ(0, clear.exit_code) << clear.out << clear.err;
  EXPECT_EQ(0u, manifests(Path("from-setting")));
  EXPECT_NE(std::string::npos, toolkit("--cache-stats").out.find("entries: 0\n"));
}

}  // namespace
