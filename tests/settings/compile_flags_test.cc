/*
 * Tests the generators that turn project options into Fortran, C and code-generation command
 * lines, and the lookup of MPI include flags through pkg-config. The local Options struct builds a
 * ProjectOptions whose sub-structs are its own members, set to built-in values, so no project or
 * allocation is needed. Each test changes a few fields and compares the generated text, which the
 * Take helper frees. FlagsTest's PkgConfigPackages member decides which pkg-config packages exist
 * in each test, so MPI results depend only on what that test adds.
 */
#include "settings/compile_flags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/makefile_env.h"
#include "project/project.h"
#include "util/heap.h"

namespace {

// Project options at their built-in defaults, without a project.
struct Options {
  FileOptions files{};
  CompilerFlagOptions flags{const_cast<char *>(""), const_cast<char *>(""), const_cast<char *>("")};
  LinkerOptions linker{0, 1, 0, 0};
  BuildOptions build{};
  LaunchOptions launch{};
  CodeGenerationOptions codegen{const_cast<char *>("generic"), 0, 0, 0, 0, 1, 0, "Default (small)"};
  FortranOptions fortran{};
  ProjectOptions options{};

  // The pointers aim at this object's own members, so a copy would still point into the original.
  // Every test constructs its Options in place.
  Options() {
    options.file_options = &files;
    options.compiler_flags = &flags;
    options.linker_options = &linker;
    options.build_options = &build;
    options.launch_options = &launch;
    options.code_generation = &codegen;
    options.fortran_options = &fortran;
  }
};

// Generated texts must be non-null. Each is freed after being copied, and null is shown as
// "<null>".
std::string Take(char *text) {
  EXPECT_NE(nullptr, text);
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

std::string Fortran(const Options &o) { return Take(GenerateFortranFlags(&o.options)); }
std::string C(const Options &o) { return Take(GenerateCFlags(&o.options)); }
std::string Codegen(const Options &o) { return Take(GenerateCodegenFlags(&o.options)); }

// Every test sees only the pkg-config packages it defines.
class FlagsTest : public ::testing::Test {
 protected:
  vrtest::PkgConfigPackages packages;
};

TEST_F(FlagsTest, DefaultOptions) {
  Options o;
  EXPECT_EQ("", Fortran(o));
  EXPECT_EQ("", C(o));
  // At the defaults only debugging is on, and each generated flag is appended with a leading
  // blank.
  EXPECT_EQ(" -g -gdwarf-4", Codegen(o));
}

TEST_F(FlagsTest, NullOptionsGiveNull) {
  EXPECT_EQ(nullptr, GenerateFortranFlags(nullptr));
  EXPECT_EQ(nullptr, GenerateCFlags(nullptr));
  EXPECT_EQ(nullptr, GenerateCodegenFlags(nullptr));
}

TEST_F(FlagsTest, UserFlagsComeFirstUnchanged) {
  Options o;
  o.flags.fortran_flags = const_cast<char *>("-Wall");
  o.fortran.line_length = 132;
  o.fortran.use_c_preprocessor = 1;
  // One line length sets both the free-form and the fixed-form limit.
  EXPECT_EQ("-Wall -ffree-line-length-132 -ffixed-line-length-132 -cpp", Fortran(o));
  o.flags.fortran_flags = nullptr;
  // Without user flags, the text starts with the blank of the first generated flag.
  EXPECT_EQ(" -ffree-line-length-132 -ffixed-line-length-132 -cpp", Fortran(o));
}

TEST_F(FlagsTest, EveryFortranFlagInItsPlace) {
  Options o;
  o.flags.fortran_flags = const_cast<char *>("-O1");
  o.fortran = {72, 1, 1, 1, 1, 1, 1, 1, const_cast<char *>("f2008"), 3, 1};
  // The expected text fixes the order: user flags, line lengths, real kind, Cray pointers, checks,
  // OpenMP, initialisation, coarrays, preprocessor, standard, trap list and summary.
  EXPECT_EQ(
      "-O1 -ffree-line-length-72 -ffixed-line-length-72 -fdefault-real-8 -fcray-pointer -fcheck=all"
      " -fopenmp -finit-local-zero -finit-derived -fcoarray=single -cpp -std=f2008"
      " -ffpe-trap=zero,invalid -ffpe-summary=none",
      Fortran(o));
}

TEST_F(FlagsTest, SwitchesOffOrEmpty) {
  Options o;
  // A negative line length, an empty standard and a warnings switch of 2 each add nothing.
  o.fortran.line_length = -1;
  o.fortran.enforce_standard = const_cast<char *>("");
  o.fortran.disable_floating_point_exception_warnings = 2;  // only 1 means on
  EXPECT_EQ("", Fortran(o));
}

TEST_F(FlagsTest, TrapList) {
  struct {
    int bits;
    const char *flags;
  } cases[] = {
      {7, " -ffpe-trap=zero,invalid,overflow"},
      {40, " -ffpe-trap=underflow,denormal"},
      {47, " -ffpe-trap=zero,invalid,overflow,underflow,denormal"},
      {16, " -ffpe-trap="},
      {64 + 1, " -ffpe-trap=zero"},
      {0, ""},
      {-1, ""},
  };
  for (const auto &c : cases) {
    Options o;
    o.fortran.floating_point_exception_trap = c.bits;
    EXPECT_EQ(c.flags, Fortran(o)) << c.bits;
  }
}

TEST_F(FlagsTest, CoarraysWithoutMpi) {
  packages.Add("mpich-fort", "-I/opt/mpich/include", "-lmpich");
  Options o;
  o.fortran.enable_coarrays = 1;
  // Without MPI linking, coarrays stay single even though an MPI package exists, and no include
  // flags are added.
  EXPECT_EQ(" -fcoarray=single", Fortran(o));
  EXPECT_EQ("", C(o));
}

TEST_F(FlagsTest, CoarraysWithMpiButNoPackage) {
  Options o;
  o.fortran.enable_coarrays = 1;
  o.linker.link_mpi_library = 1;
  // MPI linking without any package gives -fcoarray=lib but no include flags.
  EXPECT_EQ(" -fcoarray=lib", Fortran(o));
  EXPECT_EQ("", C(o));
}

TEST_F(FlagsTest, MpiCompileFlagsAreAppendedAsCaptured) {
  packages.Add("mpich-fort", "-I/opt/mpich/include", "-lmpich");
  Options o;
  o.flags.c_flags = const_cast<char *>("-DX");
  o.fortran.enable_coarrays = 1;
  o.fortran.use_c_preprocessor = 1;
  o.linker.link_mpi_library = 1;
  // pkg-config's own trailing blank and line end stay in the text.
  EXPECT_EQ(" -fcoarray=lib -cpp -I/opt/mpich/include \n", Fortran(o));
  EXPECT_EQ("-DX -I/opt/mpich/include \n", C(o));
  o.linker.link_mpi_library = 2;  // only 1 links MPI
  EXPECT_EQ(" -fcoarray=single -cpp", Fortran(o));
  EXPECT_EQ("-DX", C(o));
}

TEST_F(FlagsTest, MpiIncludeFlagsPreferMpichThenOpenMpi) {
  // No package gives null. With only the Open MPI package its flags come back, and once both exist
  // the MPICH one wins. These texts are freed with HeapFree, not free.
  EXPECT_EQ(nullptr, GetMPIIncludeFlags());
  packages.Add("ompi-fort", "-I/opt/ompi/include", "-lmpi_mpifh");
  char *text = GetMPIIncludeFlags();
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("-I/opt/ompi/include \n", text);
  HeapFree(0, 0, text);
  packages.Add("mpich-fort", "-I/opt/mpich/include", "-lmpich");
  text = GetMPIIncludeFlags();
  ASSERT_NE(nullptr, text);
  EXPECT_STREQ("-I/opt/mpich/include \n", text);
  HeapFree(0, 0, text);
}

TEST_F(FlagsTest, MpiIncludeFlagsWithoutPkgConfig) {
  packages.Add("mpich-fort", "-I/opt/mpich/include", "-lmpich");
  vrtest::TempDir empty;
  // PATH points at an empty directory, so pkg-config cannot be found and the defined package is
  // never consulted.
  vrtest::ScopedEnv path("PATH", empty.path().c_str());
  EXPECT_EQ(nullptr, GetMPIIncludeFlags());
}

TEST_F(FlagsTest, CodegenFlags) {
  struct {
    void (*set)(CodeGenerationOptions *);
    // Each row starts from the defaults and changes fields through its function. Optimization
    // modes 1 to 4 give -Os, -O2, -O3 and -Og, while 5 and -1 add nothing. -mtune needs a
    // processor other than "generic", and -march also needs cpu_specific. "Default (small)" adds
    // no -mcmodel.
    const char *flags;
  } cases[] = {
      {[](CodeGenerationOptions *g) { g->debugging = 0; }, ""},
      {[](CodeGenerationOptions *g) { g->profiling = 1; }, " -g -gdwarf-4 -pg"},
      {[](CodeGenerationOptions *g) { g->optimization_mode = 1; }, " -g -gdwarf-4 -Os"},
      {[](CodeGenerationOptions *g) { g->optimization_mode = 2; }, " -g -gdwarf-4 -O2"},
      {[](CodeGenerationOptions *g) { g->optimization_mode = 3; }, " -g -gdwarf-4 -O3"},
      {[](CodeGenerationOptions *g) { g->optimization_mode = 4; }, " -g -gdwarf-4 -Og"},
      {[](CodeGenerationOptions *g) { g->optimization_mode = 5; }, " -g -gdwarf-4"},
      {[](CodeGenerationOptions *g) { g->optimization_mode = -1; }, " -g -gdwarf-4"},
      {[](CodeGenerationOptions *g) { g->aggressive_loops = 1; },
       " -g -gdwarf-4 -fgraphite-identity -floop-interchange -floop-strip-mine -floop-block"
       " -floop-parallelize-all"},
      {[](CodeGenerationOptions *g) { g->link_time_optimization = 1; }, " -g -gdwarf-4 -flto"},
      {[](CodeGenerationOptions *g) { g->processor = const_cast<char *>("native"); },
       " -g -gdwarf-4 -mtune=native"},
      {[](CodeGenerationOptions *g) {
         g->processor = const_cast<char *>("native");
         g->cpu_specific = 1;
       },
       " -g -gdwarf-4 -mtune=native -march=native"},
      {[](CodeGenerationOptions *g) { g->cpu_specific = 1; }, " -g -gdwarf-4"},
      {[](CodeGenerationOptions *g) { g->processor = nullptr; }, " -g -gdwarf-4"},
      {[](CodeGenerationOptions *g) { g->memory_model = "medium"; }, " -g -gdwarf-4 -mcmodel=medium"},
      {[](CodeGenerationOptions *g) { g->memory_model = nullptr; }, " -g -gdwarf-4"},
      {[](CodeGenerationOptions *g) {
         g->debugging = 0;
         g->profiling = 1;
         g->optimization_mode = 2;
         g->link_time_optimization = 1;
         g->processor = const_cast<char *>("znver3");
         g->cpu_specific = 1;
         g->memory_model = "large";
       },
       " -pg -O2 -flto -mtune=znver3 -march=znver3 -mcmodel=large"},
  };
  int row = 0;
  for (const auto &c : cases) {
    Options o;
    c.set(&o.codegen);
    // The row number identifies which case failed.
    EXPECT_EQ(c.flags, Codegen(o)) << "row " << row;
    ++row;
  }
}

// A shared library's objects are position independent whatever else the
// code generation asks for; executables and static libraries are not.
TEST_F(FlagsTest, SharedLibraryCodeIsPositionIndependent) {
  struct {
    int type;
    bool with_codegen;
    const char *flags;
  } cases[] = {
      {0, true, " -g -gdwarf-4"},
      {1, true, " -g -gdwarf-4 -fPIC"},
      {2, true, " -g -gdwarf-4"},
      {1, false, " -fPIC"},
  };
  for (const auto &c : cases) {
    Options o;
    o.options.type = c.type;
    // Without code generation options, a shared library still gets -fPIC.
    if (!c.with_codegen) o.options.code_generation = nullptr;
    EXPECT_EQ(c.flags, Codegen(o)) << "type " << c.type;
  }
}

TEST_F(FlagsTest, LongTextsAreCutAtTheirBuffers) {
  Options o;
  std::string user(5000, 'x');
  o.flags.fortran_flags = user.data();
  o.flags.c_flags = user.data();
  o.fortran.use_c_preprocessor = 1;
  // The 5000-character user text comes back as exactly 4095 characters, and -cpp no longer fits.
  EXPECT_EQ(std::string(4095, 'x'), Fortran(o));
  EXPECT_EQ(std::string(4095, 'x'), C(o));

  std::string processor(2000, 'p');
  o.codegen.processor = processor.data();
  std::string flags = Codegen(o);
  // The code-generation text stops at 1023 characters, partway through the long processor name
  // after -mtune=.
  EXPECT_EQ(1023u, flags.size());
  EXPECT_EQ(" -g -gdwarf-4 -mtune=ppp", flags.substr(0, 24));
}

}  // namespace
