// The compile cache of wmake, through the real vrprjtk, wmake, gfortran and
// gcc: compilers that note every compile they start show what ran. A clean
// build from a warm cache starts no compile and gives the bytes and the
// warnings of a build without the cache; an edit of any file a compile reads (an INCLUDE file,
// a header of the preprocessor, of a C source, a module file) is a miss;
// undoing it is a hit; a comment edit in a module with many users compiles
// one source, as without the cache. A Redis server started by the test
// shares a store between clones; a damaged value, a server that dies,
// refuses or does not answer, a full disk never fail a build; read-only
// mode stores nothing; the password is written nowhere; wmake
// --cache-stats and --cache-clear count and empty either store. The clones'
// tests run with each tested Fortran compiler (gfortran and flang-new-19).

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/project_dir.h"
#include "support/redis_server.h"
#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::RunResult;

class CompileCacheTest : public vrtest::ProjectDirTest {
 protected:
  void SetUp() override {
    vrtest::ProjectDirTest::SetUp();
    store_ = root_ + "/cache";
    // Compilers that note the source of every compile (-c), then compile.
    for (const char *tool : {"fc", "cc"}) {
      const std::string real = std::string(tool) == "fc" ? fortran_ : "gcc";
      const std::string path = root_ + "/tools/" + tool;
      ASSERT_TRUE(vrtest::MakeDirs(root_ + "/tools"));
      ASSERT_TRUE(vrtest::WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do\n  if [ \"$a\" = -c ]; then\n"
                                          "    for b in \"$@\"; do case $b in *.f90|*.F90|*.c) last=$b;; esac; done\n"
                                          "    echo \"$last\" >> " + root_ + "/compiles.log\n"
                                          // A store that dies or stops mid-build: KILL_AT_COMPILE=
                                          // "<n> <signal> <pid>" (at the nth compile or a later one:
                                          // two may start at once).
                                          "    n=$(wc -l < " + root_ + "/compiles.log)\n"
                                          "    [ -n \"$KILL_AT_COMPILE\" ] && echo \"$KILL_AT_COMPILE\" | {\n"
                                          "      read at sig pid; [ \"$n\" -ge \"$at\" ] && kill -s \"$sig\" \"$pid\" 2>/dev/null; }\n"
                                          "  fi\ndone\n"
                                          "exec " + real + " \"$@\"\n"));
      ASSERT_EQ(0, chmod(path.c_str(), 0755));
    }
    ASSERT_TRUE(vrtest::MakeDirs(root_ + "/home/.vendrel"));
    ASSERT_TRUE(vrtest::WriteFile(root_ + "/home/.vendrel/Compiler.3.json",
                                  "{\"Fortran Location\":\"" + root_ + "/tools/fc\",\"C Location\":\"" + root_ +
                                      "/tools/cc\",\"AR Location\":\"ar\"}"));
  }

  // Modules m0 <- m1 <- m2, four more users of m0, a module with a
  // submodule, an INCLUDE file in an include directory, a preprocessed
  // source with a header there, a C function with a header beside it.
  void WriteTree() {
    std::vector<std::string> files = {"src/m0.f90", "src/m1.f90", "src/m2.f90", "src/shapes.f90",
                                      "src/shapes_impl.f90", "src/pre.F90", "src/cside.c", "src/main.f90"};
    Source("src/m0.f90", "module m0\n  ! the base\n  integer, parameter :: k0 = 1\nend module\n");
    WriteEveryKindOfSource();
    for (int i = 1; i <= 4; i++) {
      const std::string n = std::to_string(i);
      // u1 has a variable it never uses: its compile warns (-Wall).
      Source("src/u" + n + ".f90", "subroutine u" + n + "(x)\n  use m0\n  integer :: x" +
                                       (i == 1 ? ", unused" : "") + "\n  x = x + k0\nend\n");
      files.push_back("src/u" + n + ".f90");
    }
    Source("src/cside.h", "#define OFFSET 7\n");
    Source("src/cside.c", "#include \"cside.h\"\nint offset(void) { return OFFSET; }\n");
    Source("src/main.f90", "program main\n  use m2\n  use shapes\n  use pre\n  use iso_c_binding\n  interface\n"
                           "    integer(c_int) function offset() bind(c)\n      import c_int\n    end function\n"
                           "  end interface\n  integer :: x\n  x = 0\n  call u1(x)\n  call u2(x)\n  call u3(x)\n"
                           "  call u4(x)\n  print '(i0)', k2 + k1 + scale + offset() + x + int(area(1.0))\nend program\n");
    vrtest::ProjectShape shape;
    shape.files = files;
    shape.include_directories = {"inc"};
    shape.fortran_flags = "-Wall";
    WriteShape(shape);
  }

  // The project file of `shape`, with debugging off unless debugging_.
  void WriteShape(const vrtest::ProjectShape &shape) {
    if (debugging_) {
      WriteProject(shape);
    } else {
      std::string text = vrtest::ProjectText(shape);
      const std::string options = "\"Build Options\": ";
      text.insert(text.find(options), "\"Code Generation Options\": {\"Debugging\": \"false\"},\n");
      ASSERT_TRUE(vrtest::WriteFile(Project("p.prj"), text));
    }
  }

  // Builds with the cache at <root>/cache (or without); the sources
  // compiled for real since the last call, in order.
  RunResult Build(bool cached, std::vector<std::string> *compiled) {
    vrtest::WriteFile(root_ + "/compiles.log", "");
    env_ = {"WMAKE_JOBS=2"};
    if (cached) env_.push_back("VRPRJTK_CACHE=" + store_);
    env_.insert(env_.end(), cache_env_.begin(), cache_env_.end());
    RunResult result = Toolkit("build");
    compiled->clear();
    std::string log = vrtest::ReadFile(root_ + "/compiles.log"), line;
    for (char c : log) {
      if (c != '\n') {
        line += c;
      } else {
        compiled->push_back(line);
        line.clear();
      }
    }
    std::sort(compiled->begin(), compiled->end());
    return result;
  }

  // Every object, module file and the program, by name.
  std::map<std::string, std::string> Outputs() const { return OutputsAt(Project("")); }
  std::map<std::string, std::string> OutputsAt(const std::string &directory) const {
    std::map<std::string, std::string> files;
    for (const char *name : {"build/m0.o", "build/m1.o", "build/m2.o", "build/u1.o", "build/u2.o",
                                    "build/u3.o", "build/u4.o", "build/shapes.o", "build/shapes_impl.o",
                                    "build/pre.o", "build/cside.o", "build/main.o", "modules/m0.mod",
                                    "modules/m1.mod", "modules/m2.mod", "modules/shapes.mod",
                                    "modules/pre.mod", "t"})
      files[name] = vrtest::ReadFile(directory + name);
    // The submodule's files: gfortran's shapes.smod and
    // shapes@shapes_impl.smod, flang's shapes-shapes_impl.mod.
    std::vector<std::string> submodule_files = {"modules/shapes-shapes_impl.mod"};
    if (fortran_ == "gfortran") submodule_files = {"modules/shapes.smod", "modules/shapes@shapes_impl.smod"};
    for (const std::string &name : submodule_files) files[name] = vrtest::ReadFile(directory + name);
    return files;
  }

  // A fresh copy of the tree at the same place: nothing built.
  void FreshTree() {
    ASSERT_EQ(0, vrtest::Run({"rm", "-rf", Project("")}).exit_code);
    ASSERT_TRUE(vrtest::MakeDirs(Project("src")));
    WriteTree();
  }

  std::string Program() const { return RunIn({Project("t")}).out; }

  std::string fortran_ = "gfortran";  // the Fortran compiler tools/fc runs; set before SetUp
  std::string store_;  // the directory VRPRJTK_CACHE names
  std::vector<std::string> cache_env_;  // more NAME=VALUE for Build
  bool debugging_ = true;  // the project's default: objects hold the project directory
};

// The names whose bytes differ between two sets of outputs.
std::vector<std::string> Differing(const std::map<std::string, std::string> &a,
                                   const std::map<std::string, std::string> &b) {
  std::vector<std::string> names;
  for (const auto &file : a) {
    auto other = b.find(file.first);
    if (other == b.end() || other->second != file.second) names.push_back(file.first);
  }
  return names;
}

const std::vector<std::string> kAllSources = {"src/cside.c",  "src/m0.f90",     "src/m1.f90",
                                              "src/m2.f90",   "src/main.f90",   "src/pre.F90",
                                              "src/shapes.f90", "src/shapes_impl.f90", "src/u1.f90",
                                              "src/u2.f90",   "src/u3.f90",     "src/u4.f90"};

TEST_F(CompileCacheTest, WarmCacheBuildsAFreshCopyWithoutCompilingAndWithTheSameBytes) {
  WriteTree();
  std::vector<std::string> compiled;
  RunResult plain = Build(false, &compiled);
  ASSERT_EQ(0, plain.exit_code) << plain.out << plain.err;
  EXPECT_EQ(kAllSources, compiled);
  EXPECT_EQ("126\n", Program());
  const std::map<std::string, std::string> reference = Outputs();
  for (const auto &file : reference) EXPECT_FALSE(file.second.empty()) << file.first;

  FreshTree();
  RunResult cold = Build(true, &compiled);
  ASSERT_EQ(0, cold.exit_code) << cold.out << cold.err;
  EXPECT_EQ(kAllSources, compiled);
  EXPECT_EQ(std::vector<std::string>{}, Differing(reference, Outputs()));

  FreshTree();
  RunResult warm = Build(true, &compiled);
  ASSERT_EQ(0, warm.exit_code) << warm.out << warm.err;
  EXPECT_EQ(std::vector<std::string>{}, compiled) << warm.out;
  EXPECT_EQ(std::vector<std::string>{}, Differing(reference, Outputs()));
  EXPECT_EQ("126\n", Program());
  std::vector<std::string> progress = vrtest::CompiledSources(warm.out);
  EXPECT_EQ(kAllSources.size(), progress.size()) << warm.out;
  for (const std::string &line : progress) EXPECT_NE(std::string::npos, line.find(" (cached)")) << line;
  // The warning of u1's compile, stored with it and written again (with
  // several jobs a job's messages arrive on standard output).
  auto warnings = [](const RunResult &run) {
    const std::string all = run.out + run.err;
    const size_t at = all.find("Unused variable");
    return at == std::string::npos ? std::string() : all.substr(all.rfind('\n', at) + 1, all.find('\n', at) - all.rfind('\n', at));
  };
  EXPECT_NE("", warnings(plain)) << plain.out << plain.err;
  EXPECT_EQ(warnings(plain), warnings(cold));
  EXPECT_EQ(warnings(plain), warnings(warm));
  EXPECT_EQ(plain.err, warm.err);
}

TEST_F(CompileCacheTest, AnEditOfAFileACompileReadsIsAMissAndUndoingItAHit) {
  struct Case {
    const char *file, *from, *to;
    const char *remove;                 // an object to delete too (a C rule names no headers), or null
    std::vector<std::string> compiled;  // for real, after the edit
    const char *program;
  };
  const Case cases[] = {
      {"inc/defs.inc", "10", "20", nullptr, {"src/m2.f90", "src/main.f90"}, "136\n"},
      {"inc/cfg.h", "100", "200", nullptr, {"src/main.f90", "src/pre.F90"}, "226\n"},
      {"src/cside.h", "7", "8", "build/cside.o", {"src/cside.c"}, "127\n"},
      // m0's interface changes: its users compile again.
      {"src/m0.f90", "k0 = 1", "k0 = 2", nullptr,
       {"src/m0.f90", "src/m1.f90", "src/m2.f90", "src/main.f90", "src/u1.f90", "src/u2.f90", "src/u3.f90",
        "src/u4.f90"}, "131\n"},
  };
  WriteTree();
  std::vector<std::string> compiled;
  ASSERT_EQ(0, Build(true, &compiled).exit_code);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(vrtest::ReplaceInFile(Project(c.file), c.from, c.to));
    if (c.remove) {
      ASSERT_EQ(0, unlink(Project(c.remove).c_str()));
    }
    RunResult edited = Build(true, &compiled);
    ASSERT_EQ(0, edited.exit_code) << edited.out << edited.err;
    EXPECT_EQ(c.compiled, compiled) << edited.out;
    EXPECT_EQ(c.program, Program());
    ASSERT_TRUE(vrtest::ReplaceInFile(Project(c.file), c.to, c.from));
    if (c.remove) {
      ASSERT_EQ(0, unlink(Project(c.remove).c_str()));
    }
    RunResult undone = Build(true, &compiled);
    ASSERT_EQ(0, undone.exit_code) << undone.out << undone.err;
    EXPECT_EQ(std::vector<std::string>{}, compiled) << undone.out;
    EXPECT_EQ("126\n", Program());
  }
}

TEST_F(CompileCacheTest, ACommentEditInAModuleWithManyUsersCompilesOneSource) {
  WriteTree();
  std::vector<std::string> compiled;
  ASSERT_EQ(0, Build(true, &compiled).exit_code);
  const std::map<std::string, std::string> before = Outputs();
  struct stat user_before;
  ASSERT_EQ(0, stat(Project("build/u1.o").c_str(), &user_before));
  ASSERT_TRUE(vrtest::ReplaceInFile(Project("src/m0.f90"), "! the base", "! the base of all"));
  RunResult edited = Build(true, &compiled);
  ASSERT_EQ(0, edited.exit_code) << edited.out << edited.err;
  EXPECT_EQ(std::vector<std::string>{"src/m0.f90"}, compiled);
  EXPECT_EQ(std::vector<std::string>{"src/m0.f90"}, vrtest::CompiledSources(edited.out));
  // Undone: m0 comes from the cache, its module file is left as it is.
  ASSERT_TRUE(vrtest::ReplaceInFile(Project("src/m0.f90"), "! the base of all", "! the base"));
  RunResult undone = Build(true, &compiled);
  ASSERT_EQ(0, undone.exit_code) << undone.out << undone.err;
  EXPECT_EQ(std::vector<std::string>{}, compiled);
  EXPECT_EQ(std::vector<std::string>{"src/m0.f90 (cached)"}, vrtest::CompiledSources(undone.out));
  EXPECT_EQ(std::vector<std::string>{}, Differing(before, Outputs()));
  struct stat user_after;
  ASSERT_EQ(0, stat(Project("build/u1.o").c_str(), &user_after));
  EXPECT_EQ(user_before.st_mtim.tv_nsec, user_after.st_mtim.tv_nsec);
  EXPECT_EQ(user_before.st_ino, user_after.st_ino);
}

TEST_F(CompileCacheTest, AStoreThatCannotBeUsedBuildsWithOneWarning) {
  WriteTree();
  ASSERT_TRUE(vrtest::WriteFile(root_ + "/cache", "a file, not a directory\n"));
  std::vector<std::string> compiled;
  RunResult build = Build(true, &compiled);
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_EQ(kAllSources, compiled);
  EXPECT_EQ("126\n", Program());
  // One warning for the run, before the compiler's own.
  EXPECT_EQ(0u, build.err.find("Warning: Cannot use the compile cache " + root_ + "/cache: ")) << build.err;
  EXPECT_EQ(build.err.find("compile cache"), build.err.rfind("compile cache")) << build.err;
}

TEST_F(CompileCacheTest, DamagedValuesAreMissesAndAreReplaced) {
  WriteTree();
  std::vector<std::string> compiled;
  ASSERT_EQ(0, Build(true, &compiled).exit_code);
  // Every stored object and module file altered, its size kept.
  RunResult blobs = vrtest::Run({"find", store_ + "/v1/b", "-type", "f"});
  ASSERT_EQ(0, blobs.exit_code);
  size_t damaged = 0;
  for (size_t at = 0, end; (end = blobs.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string path = blobs.out.substr(at, end - at);
    std::string bytes = vrtest::ReadFile(path);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 1;
    ASSERT_TRUE(vrtest::WriteFile(path, bytes));
    damaged++;
  }
  EXPECT_LE(kAllSources.size(), damaged);
  FreshTree();
  RunResult missed = Build(true, &compiled);
  ASSERT_EQ(0, missed.exit_code) << missed.out << missed.err;
  EXPECT_EQ(kAllSources, compiled);
  EXPECT_EQ("126\n", Program());
  FreshTree();
  RunResult hit = Build(true, &compiled);
  ASSERT_EQ(0, hit.exit_code) << hit.out << hit.err;
  EXPECT_EQ(std::vector<std::string>{}, compiled);
  EXPECT_EQ("126\n", Program());
}

// A clone at another place shares the entries of the first when the
// objects hold no directory; with debugging information (-g) they do, and
// the clone compiles for itself. With each tested Fortran compiler.
// The cache's fixture with the Fortran compiler of the test's parameter,
// skipped where that compiler is not installed.
class CompileCacheWithCompiler : public CompileCacheTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    const std::string missing = vrtest::CompilerMissing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    fortran_ = GetParam();
    CompileCacheTest::SetUp();
  }
};

class CompileCacheClones : public CompileCacheWithCompiler {};

TEST_P(CompileCacheClones, ACloneElsewhereHitsWithoutDebuggingAndMissesWithIt) {
  for (bool debugging : {false, true}) {
    SCOPED_TRACE(debugging ? "debugging" : "no debugging");
    debugging_ = debugging;
    store_ = root_ + (debugging ? "/cache-g" : "/cache");
    FreshTree();
    std::vector<std::string> compiled;
    ASSERT_EQ(0, Build(true, &compiled).exit_code);
    EXPECT_EQ(kAllSources, compiled);
    // The compiler's own module files are the ones compared below.
    for (const auto &file : Outputs()) EXPECT_NE("", file.second) << file.first;
    const std::string clone = root_ + "/elsewhere/p/";
    ASSERT_EQ(0, vrtest::Run({"rm", "-rf", root_ + "/elsewhere"}).exit_code);
    ASSERT_TRUE(vrtest::MakeDirs(clone));
    ASSERT_EQ(0, vrtest::Run({"cp", "-r", Project("src"), Project("inc"), Project("p.prj"), clone}).exit_code);
    ASSERT_TRUE(vrtest::WriteFile(root_ + "/compiles.log", ""));
    std::vector<std::string> env = vrtest::ToolEnvironment(Path("home"), Path("tmp"));
    env.insert(env.end(), {"WMAKE_JOBS=2", "VRPRJTK_CACHE=" + store_});
    RunResult build = vrtest::Run({vrtest::VrprjtkPath(), "build", "p.prj"}, clone, env);
    ASSERT_EQ(0, build.exit_code) << build.out << build.err;
    const std::string log = vrtest::ReadFile(root_ + "/compiles.log");
    if (debugging) {
      EXPECT_EQ(kAllSources.size(), static_cast<size_t>(std::count(log.begin(), log.end(), '\n'))) << log;
    } else {
      EXPECT_EQ("", log) << build.out;
      EXPECT_EQ(std::vector<std::string>{}, Differing(OutputsAt(Project("")), OutputsAt(clone)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compilers, CompileCacheClones, ::testing::ValuesIn(vrtest::kFortranCompilers),
                         [](const ::testing::TestParamInfo<const char *> &row) {
                           return vrtest::CompilerTestName(row.param);
                         });

// "Debug Paths Relative": with debugging on, the objects of a checkout
// elsewhere are those of the first byte for byte, and its clean build hits
// every entry, when the family can map the directory (gfortran; flang-new-19
// cannot, and compiles as without the setting). A header found through an
// absolute include directory is named absolutely in the object (__FILE__
// here): its compile keeps the directory and compiles again, whether the
// read record or the compiler's -MD list tells what it read. Off, the
// makefile names no map and a clone compiles everything.
class CompileCacheDebugPaths : public CompileCacheWithCompiler {
 protected:

  // A module and its user with an INCLUDE file in an include directory, a
  // preprocessed source with a header beside it, a C source with its
  // header; with `named_header`, a preprocessed source whose header in the
  // include directory holds __FILE__.
  void WriteTree(bool named_header) {
    ASSERT_EQ(0, vrtest::Run({"rm", "-rf", Project("")}).exit_code);
    Source("src/m.f90", "module m\n  integer, parameter :: k = 1\nend module\n");
    Source("inc/defs.inc", "integer, parameter :: k2 = 10\n");
    Source("src/local.h", "#define SCALE 100\n");
    Source("src/pre.F90", "#include \"local.h\"\ninteger function scaled()\n  scaled = SCALE\nend\n");
    Source("src/cside.h", "#define OFFSET 7\n");
    Source("src/cside.c", "#include \"cside.h\"\nint offset(void) { return OFFSET; }\n");
    Source("inc/where.h", "character(*), parameter :: here = __FILE__\n");
    Source("src/where.F90", "subroutine where()\n#include \"where.h\"\n  print '(a)', here\nend\n");
    Source("src/main.f90", std::string("program main\n  use m\n  use iso_c_binding\n  include 'defs.inc'\n") +
                               "  interface\n    integer(c_int) function offset() bind(c)\n      import c_int\n" +
                               "    end function\n  end interface\n  integer, external :: scaled\n" +
                               (named_header ? "  call where()\n" : "") +
                               "  print '(i0)', k + k2 + scaled() + offset()\nend program\n");
    vrtest::ProjectShape shape;
    shape.files = {"src/m.f90", "src/pre.F90", "src/cside.c", "src/main.f90"};
    if (named_header) shape.files.push_back("src/where.F90");
    shape.include_directories = {"inc"};
    WriteShape(shape);
  }

  std::map<std::string, std::string> OutputsAt(const std::string &directory, bool named_header) const {
    std::map<std::string, std::string> files;
    for (const char *name : {"build/m.o", "build/pre.o", "build/cside.o", "build/main.o", "modules/m.mod", "t"})
      files[name] = vrtest::ReadFile(directory + name);
    if (named_header) files["build/where.o"] = vrtest::ReadFile(directory + "build/where.o");
    return files;
  }
};

TEST_P(CompileCacheDebugPaths, ACloneElsewhereSharesTheObjectsWhenTheFamilyMapsTheDirectory) {
  const bool maps = fortran_ == "gfortran";
  const struct {
    const char *name;
    bool relative;      // the setting
    bool named_header;  // the tree has where.F90
    bool record;        // wmake takes read records
  } rows[] = {{"on", true, false, true},
              {"off", false, false, true},
              {"on, __FILE__ in an included header", true, true, true},
              {"on, __FILE__ in an included header, no read record", true, true, false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    store_ = root_ + "/cache-" + std::to_string(&row - rows);
    cache_env_ = {row.record ? "WMAKE_NO_RECORD=0" : "WMAKE_NO_RECORD=1"};
    ASSERT_TRUE(vrtest::WriteFile(root_ + "/home/.vendrel/Compiler.3.json",
                                  "{\"Fortran Location\":\"" + root_ + "/tools/fc\",\"C Location\":\"" + root_ +
                                      "/tools/cc\",\"AR Location\":\"ar\",\"Debug Paths Relative\":\"" +
                                      (row.relative ? "1" : "0") + "\"}"));
    WriteTree(row.named_header);
    std::vector<std::string> compiled;
    RunResult first = Build(true, &compiled);
    ASSERT_EQ(0, first.exit_code) << first.out << first.err;
    const std::string makefile = vrtest::ReadFile(Project("Makefile"));
    EXPECT_EQ(row.relative && maps, makefile.find("-fdebug-prefix-map=" + root_ + "/p=.") !=
                                        std::string::npos) << makefile;
    EXPECT_EQ(row.relative && maps, makefile.find("-gno-record-gcc-switches") != std::string::npos);

    const std::string clone = root_ + "/elsewhere/deeper/p/";
    ASSERT_EQ(0, vrtest::Run({"rm", "-rf", root_ + "/elsewhere"}).exit_code);
    ASSERT_TRUE(vrtest::MakeDirs(clone));
    ASSERT_EQ(0, vrtest::Run({"cp", "-r", Project("src"), Project("inc"), Project("p.prj"), clone}).exit_code);
    ASSERT_TRUE(vrtest::WriteFile(root_ + "/compiles.log", ""));
    std::vector<std::string> env = vrtest::ToolEnvironment(Path("home"), Path("tmp"));
    env.insert(env.end(), {"WMAKE_JOBS=2", "VRPRJTK_CACHE=" + store_, cache_env_[0]});
    RunResult build = vrtest::Run({vrtest::VrprjtkPath(), "build", "p.prj"}, clone, env);
    ASSERT_EQ(0, build.exit_code) << build.out << build.err;
    const std::string log = vrtest::ReadFile(root_ + "/compiles.log");
    const std::map<std::string, std::string> ours = OutputsAt(Project(""), row.named_header),
                                             theirs = OutputsAt(clone, row.named_header);
    if (!(row.relative && maps)) {
      const size_t sources = row.named_header ? 5 : 4;
      EXPECT_EQ(sources, static_cast<size_t>(std::count(log.begin(), log.end(), '\n'))) << log;
    } else if (!row.named_header) {
      EXPECT_EQ("", log);
      EXPECT_EQ(std::vector<std::string>{}, Differing(ours, theirs));
    } else {
      // Only the source whose header names its path compiles, and the
      // program names the clone's header.
      EXPECT_EQ("src/where.F90\n", log);
      EXPECT_EQ((std::vector<std::string>{"build/where.o", "t"}), Differing(ours, theirs));
      const std::string out = vrtest::Run({clone + "t"}).out;
      EXPECT_NE(std::string::npos, out.find(clone + "inc/where.h")) << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compilers, CompileCacheDebugPaths, ::testing::ValuesIn(vrtest::kFortranCompilers),
                         [](const ::testing::TestParamInfo<const char *> &row) {
                           return vrtest::CompilerTestName(row.param);
                         });

// The shared store on a Redis server of the test's own, and what either
// store does for read-only mode, statistics and clearing; a small tree: a
// module, a user of it, the program.
class CompileCacheRedisTest : public CompileCacheTest {
 protected:
  void SetUp() override {
    CompileCacheTest::SetUp();
    StartServer("");
  }

  void StartServer(const std::string &password) {
    server_.Stop();
    std::string error;
    ASSERT_TRUE(server_.Start(server_dir_.path(), password, &error)) << error;
    store_ = server_.Url();
  }

  void WriteSmallTree() {
    Source("src/m0.f90", "module m0\n  integer, parameter :: k0 = 1\nend module\n");
    Source("src/u1.f90", "subroutine u1(x)\n  use m0\n  integer :: x\n  x = x + k0\nend\n");
    Source("src/main.f90", "program main\n  use m0\n  integer :: x\n  x = 40\n  call u1(x)\n"
                           "  print '(i0)', x + k0\nend program\n");
    vrtest::ProjectShape shape;
    shape.files = {"src/m0.f90", "src/u1.f90", "src/main.f90"};
    WriteShape(shape);
  }

  void FreshSmallTree() {
    ASSERT_EQ(0, vrtest::Run({"rm", "-rf", Project("")}).exit_code);
    ASSERT_TRUE(vrtest::MakeDirs(Project("src")));
    WriteSmallTree();
  }

  std::map<std::string, std::string> SmallOutputsAt(const std::string &directory) const {
    std::map<std::string, std::string> files;
    for (const char *name : {"build/m0.o", "build/u1.o", "build/main.o", "modules/m0.mod", "t"})
      files[name] = vrtest::ReadFile(directory + name);
    return files;
  }

  // A clean build of a copy of the project at <root>/elsewhere/p/; the
  // sources compiled for real.
  size_t BuildClone(const std::string &clone) {
    EXPECT_EQ(0, vrtest::Run({"rm", "-rf", root_ + "/elsewhere"}).exit_code);
    EXPECT_TRUE(vrtest::MakeDirs(clone));
    EXPECT_EQ(0, vrtest::Run({"cp", "-r", Project("src"), Project("p.prj"), clone}).exit_code);
    EXPECT_TRUE(vrtest::WriteFile(root_ + "/compiles.log", ""));
    std::vector<std::string> env = vrtest::ToolEnvironment(Path("home"), Path("tmp"));
    env.insert(env.end(), {"WMAKE_JOBS=2", "VRPRJTK_CACHE=" + store_});
    RunResult build = vrtest::Run({"timeout", "120", vrtest::VrprjtkPath(), "build", "p.prj"}, clone, env);
    EXPECT_EQ(0, build.exit_code) << build.out << build.err;
    const std::string log = vrtest::ReadFile(root_ + "/compiles.log");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  // wmake with `option` in the project directory, the cache of Build.
  RunResult Wmake(const std::string &option) {
    env_ = {"VRPRJTK_CACHE=" + store_};
    env_.insert(env_.end(), cache_env_.begin(), cache_env_.end());
    return RunIn({vrtest::WmakePath(), option});
  }

  // The warnings of the cache in a build's standard error.
  static size_t CacheWarnings(const std::string &err) {
    size_t count = 0;
    for (size_t at = 0; (at = err.find("Warning: Cannot use the compile cache", at)) != std::string::npos; at++)
      count++;
    return count;
  }

  vrtest::TempDir server_dir_;  // the server's files, outside the tree the build writes
  vrtest::RedisServer server_;
};

const std::vector<std::string> kSmallSources = {"src/m0.f90", "src/main.f90", "src/u1.f90"};

// Clones of the small tree share the Redis store, with each tested Fortran
// compiler.
class CompileCacheRedisClones : public CompileCacheRedisTest, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    const std::string missing = vrtest::CompilerMissing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
    fortran_ = GetParam();
    CompileCacheRedisTest::SetUp();
  }
};

TEST_P(CompileCacheRedisClones, ACloneSharesTheStoreWithoutDebuggingAndAtTheSamePlaceWithIt) {
  for (bool debugging : {false, true}) {
    SCOPED_TRACE(debugging ? "debugging" : "no debugging");
    ASSERT_EQ(0, server_.Cli({"FLUSHALL"}).exit_code);
    debugging_ = debugging;
    FreshSmallTree();
    std::vector<std::string> compiled;
    ASSERT_EQ(0, Build(true, &compiled).exit_code);
    EXPECT_EQ(kSmallSources, compiled);
    const std::map<std::string, std::string> first = SmallOutputsAt(Project(""));
    const std::string clone = root_ + "/elsewhere/p/";
    EXPECT_EQ(debugging ? kSmallSources.size() : 0u, BuildClone(clone));
    if (!debugging) {
      EXPECT_EQ(std::vector<std::string>{}, Differing(first, SmallOutputsAt(clone)));
    }
    // A fresh clone at the place of the first: its objects hold the same
    // directory, and come from the store.
    FreshSmallTree();
    RunResult again = Build(true, &compiled);
    ASSERT_EQ(0, again.exit_code) << again.out << again.err;
    EXPECT_EQ(std::vector<std::string>{}, compiled) << again.out;
    EXPECT_EQ(std::vector<std::string>{}, Differing(first, SmallOutputsAt(Project(""))));
    EXPECT_EQ("42\n", Program());
  }
}

INSTANTIATE_TEST_SUITE_P(Compilers, CompileCacheRedisClones, ::testing::ValuesIn(vrtest::kFortranCompilers),
                         [](const ::testing::TestParamInfo<const char *> &row) {
                           return vrtest::CompilerTestName(row.param);
                         });

TEST_F(CompileCacheRedisTest, DamagedValuesAreMissesAndAreReplaced) {
  WriteSmallTree();
  std::vector<std::string> compiled;
  ASSERT_EQ(0, Build(true, &compiled).exit_code);
  RunResult keys = server_.Cli({"--scan", "--pattern", "vrprjtk:v1:b:*"});
  ASSERT_EQ(0, keys.exit_code);
  size_t damaged = 0;
  for (size_t at = 0, end; (end = keys.out.find('\n', at)) != std::string::npos; at = end + 1, damaged++)
    ASSERT_EQ(0, server_.Cli({"SET", keys.out.substr(at, end - at), "other bytes"}).exit_code);
  EXPECT_EQ(4u, damaged);  // three objects and a module file
  FreshSmallTree();
  RunResult missed = Build(true, &compiled);
  ASSERT_EQ(0, missed.exit_code) << missed.out << missed.err;
  EXPECT_EQ(kSmallSources, compiled);
  EXPECT_EQ(0u, CacheWarnings(missed.err)) << missed.err;
  EXPECT_EQ("42\n", Program());
  FreshSmallTree();
  RunResult hit = Build(true, &compiled);
  ASSERT_EQ(0, hit.exit_code) << hit.out << hit.err;
  EXPECT_EQ(std::vector<std::string>{}, compiled);
  EXPECT_EQ("42\n", Program());
}

TEST_F(CompileCacheRedisTest, AStoreThatFailsGivesOneWarningAndTheRightProgram) {
  vrtest::SilentListener silent;
  ASSERT_NE(0, silent.port());
  struct Case {
    const char *name;
    const char *reason;  // in the warning
  };
  const Case cases[] = {
      {"killed at the second compile", ""},
      {"stopped at the second compile", "no answer within 2 s"},
      {"killed after the build that filled it", "Connection refused"},
      {"a socket that never answers", "no answer within 2 s"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name(c.name);
    FreshSmallTree();
    std::vector<std::string> compiled;
    cache_env_.clear();
    if (name == "killed at the second compile" || name == "stopped at the second compile") {
      cache_env_ = {"KILL_AT_COMPILE=2 " + std::string(name[0] == 'k' ? "KILL " : "STOP ") +
                    std::to_string(server_.pid())};
    } else if (name == "killed after the build that filled it") {
      ASSERT_EQ(0, Build(true, &compiled).exit_code);
      server_.Kill();
      FreshSmallTree();
    } else {
      store_ = "redis://127.0.0.1:" + std::to_string(silent.port());
    }
    RunResult build = Build(true, &compiled);
    ASSERT_EQ(0, build.exit_code) << build.out << build.err;
    EXPECT_EQ(kSmallSources, compiled);
    EXPECT_EQ("42\n", Program());
    EXPECT_EQ(1u, CacheWarnings(build.err)) << build.err;
    EXPECT_NE(std::string::npos, build.err.find("Warning: Cannot use the compile cache redis://127.0.0.1:")) << build.err;
    EXPECT_NE(std::string::npos, build.err.find(std::string(c.reason) + "; compiling without it")) << build.err;
    StartServer("");
  }
  // The socket that never answers was asked once, not at every compile.
  EXPECT_EQ(1, silent.TakeConnections());
}

TEST_F(CompileCacheRedisTest, APasswordWorksInTheAddressAndIsWrittenNowhere) {
  const std::string password = "pw-5b2e9d0c";
  StartServer(password);
  WriteSmallTree();
  std::vector<std::string> compiled;
  std::string output;
  RunResult filled = Build(true, &compiled);
  ASSERT_EQ(0, filled.exit_code) << filled.out << filled.err;
  EXPECT_EQ(kSmallSources, compiled);
  FreshSmallTree();
  RunResult hit = Build(true, &compiled);
  ASSERT_EQ(0, hit.exit_code) << hit.out << hit.err;
  EXPECT_EQ(std::vector<std::string>{}, compiled);
  RunResult stats = Wmake("--cache-stats");
  EXPECT_EQ(0, stats.exit_code) << stats.err;
  // Without the password: misses and one warning.
  store_ = server_.Url(false);
  FreshSmallTree();
  RunResult refused = Build(true, &compiled);
  ASSERT_EQ(0, refused.exit_code) << refused.out << refused.err;
  EXPECT_EQ(kSmallSources, compiled);
  EXPECT_EQ(1u, CacheWarnings(refused.err)) << refused.err;
  EXPECT_EQ("42\n", Program());
  for (const RunResult *run : {&filled, &hit, &stats, &refused})
    EXPECT_EQ(std::string::npos, (run->out + run->err).find(password)) << run->out << run->err;
  EXPECT_NE(std::string::npos, stats.out.find("store: redis://127.0.0.1:")) << stats.out;
  // No file under the tree the builds wrote: the project, its build and
  // module directories, the makefile and its log, home and temporaries.
  ASSERT_TRUE(vrtest::PathExists(Project("Makefile")));
  RunResult files = vrtest::Run({"find", root_, "-type", "f"});
  ASSERT_EQ(0, files.exit_code);
  size_t looked = 0;
  for (size_t at = 0, end; (end = files.out.find('\n', at)) != std::string::npos; at = end + 1, looked++) {
    const std::string path = files.out.substr(at, end - at);
    EXPECT_EQ(std::string::npos, vrtest::ReadFile(path).find(password)) << path;
  }
  EXPECT_LE(8u, looked);
}

// Read-only mode on either store: a build stores nothing, not even its
// counts or a time of use, and still hits what was stored before.
TEST_F(CompileCacheRedisTest, ReadOnlyModeStoresNothingAndStillHits) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "redis");
    ASSERT_EQ(0, server_.Cli({"FLUSHALL"}).exit_code);
    store_ = local ? root_ + "/cache" : server_.Url();
    ASSERT_EQ(0, vrtest::Run({"rm", "-rf", root_ + "/cache"}).exit_code);
    // What the store holds: its files with their sizes and times, or its
    // keys and how many writes the server has taken.
    auto held = [&] {
      std::string text = local ? vrtest::Run({"find", root_ + "/cache", "-printf", "%p %s %T@\n"}).out
                               : server_.Cli({"--scan"}).out;
      std::vector<std::string> lines;
      for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
      if (!local) {
        const std::string info = server_.Cli({"INFO", "commandstats"}).out;
        for (const char *command : {"cmdstat_set:", "cmdstat_incrby:", "cmdstat_del:"}) {
          const size_t at = info.find(command);
          if (at != std::string::npos) lines.push_back(info.substr(at, info.find(',', at) - at));
        }
      }
      std::sort(lines.begin(), lines.end());
      std::string sorted;
      for (const std::string &line : lines) sorted += line + "\n";
      return sorted;
    };
    const std::string empty = held();
    FreshSmallTree();
    std::vector<std::string> compiled;
    cache_env_ = {"VRPRJTK_CACHE_READONLY=1"};
    RunResult nothing = Build(true, &compiled);
    ASSERT_EQ(0, nothing.exit_code) << nothing.out << nothing.err;
    EXPECT_EQ(kSmallSources, compiled);
    EXPECT_EQ(empty, held());
    EXPECT_EQ(0u, CacheWarnings(nothing.err)) << nothing.err;
    cache_env_.clear();
    FreshSmallTree();
    ASSERT_EQ(0, Build(true, &compiled).exit_code);
    EXPECT_EQ(kSmallSources, compiled);
    const std::string filled = held();
    EXPECT_NE(empty, filled);
    FreshSmallTree();
    cache_env_ = {"VRPRJTK_CACHE_READONLY=1"};
    RunResult hit = Build(true, &compiled);
    ASSERT_EQ(0, hit.exit_code) << hit.out << hit.err;
    EXPECT_EQ(std::vector<std::string>{}, compiled) << hit.out;
    EXPECT_EQ("42\n", Program());
    EXPECT_EQ(filled, held());
    RunResult clear = Wmake("--cache-clear");
    EXPECT_EQ(1, clear.exit_code);
    EXPECT_NE(std::string::npos, clear.err.find("is read-only (VRPRJTK_CACHE_READONLY): nothing removed")) << clear.err;
    EXPECT_EQ(filled, held());
    cache_env_.clear();
  }
}

TEST_F(CompileCacheRedisTest, StatsCountTheBuildsAndClearingEmptiesTheStore) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "redis");
    store_ = local ? root_ + "/cache" : server_.Url();
    const std::string name = local ? store_ : "redis://127.0.0.1:" + std::to_string(server_.port()) + "/0";
    FreshSmallTree();
    std::vector<std::string> compiled;
    ASSERT_EQ(0, Build(true, &compiled).exit_code);
    EXPECT_EQ(kSmallSources, compiled);
    size_t size = 0;
    for (const auto &file : SmallOutputsAt(Project("")))
      if (file.first != "t") size += file.second.size();
    FreshSmallTree();
    ASSERT_EQ(0, Build(true, &compiled).exit_code);
    EXPECT_EQ(std::vector<std::string>{}, compiled);
    RunResult stats = Wmake("--cache-stats");
    EXPECT_EQ(0, stats.exit_code) << stats.err;
    EXPECT_EQ("store: " + name + "\nhits: 3\nmisses: 3\nentries: 3\nsize: " + std::to_string(size) + "\n", stats.out);
    RunResult clear = Wmake("--cache-clear");
    EXPECT_EQ(0, clear.exit_code) << clear.err;
    EXPECT_EQ("Removed 3 entries and 4 blobs (" + std::to_string(size) + " bytes) from " + name + "\n", clear.out);
    stats = Wmake("--cache-stats");
    EXPECT_EQ("store: " + name + "\nhits: 0\nmisses: 0\nentries: 0\nsize: 0\n", stats.out);
    FreshSmallTree();
    ASSERT_EQ(0, Build(true, &compiled).exit_code);
    EXPECT_EQ(kSmallSources, compiled);
  }
}

TEST_F(CompileCacheRedisTest, StatsAndClearingWithoutAStoreOrWithOneThatCannotBeReached) {
  const std::string none = "No compile cache is selected (set VRPRJTK_CACHE or the setting \"Compile Cache\")\n";
  const int closed = vrtest::FreeLoopbackPort();
  const std::string refused = "Error: Cannot use the compile cache redis://127.0.0.1:" + std::to_string(closed) +
                              "/0: Connection refused\n";
  struct Case {
    std::string store;
    const char *option;
    int exit_code;
    std::string out, err;
  };
  const Case cases[] = {
      {"", "--cache-stats", 0, none, ""},
      {"", "--cache-clear", 1, "", none},
      {"redis://:pw@127.0.0.1:" + std::to_string(closed), "--cache-stats", 1, "", refused},
      {"redis://127.0.0.1:" + std::to_string(closed), "--cache-clear", 1, "", refused},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.store + " " + c.option);
    store_ = c.store;
    RunResult run = Wmake(c.option);
    EXPECT_EQ(c.exit_code, run.exit_code);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
  }
}

// A local store on a disk that is full: the first blob cannot be written,
// one warning, and the build goes on without the store.
TEST_F(CompileCacheRedisTest, ALocalStoreOnAFullDiskBuildsWithOneWarning) {
  const std::string disk = root_ + "/disk";
  ASSERT_TRUE(vrtest::MakeDirs(disk));
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  ASSERT_TRUE(vrtest::MakeDirs(disk + "/cache"));
  vrtest::Run({"dd", "if=/dev/zero", "of=" + disk + "/filler", "bs=4096"});  // until the disk is full
  store_ = disk + "/cache";
  WriteSmallTree();
  std::vector<std::string> compiled;
  RunResult build = Build(true, &compiled);
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_EQ(kSmallSources, compiled);
  EXPECT_EQ("42\n", Program());
  EXPECT_EQ(1u, CacheWarnings(build.err)) << build.err;
  EXPECT_NE(std::string::npos, build.err.find("No space left on device")) << build.err;
}

}  // namespace
