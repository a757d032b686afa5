// The C compiler's family, through the real vrprjtk, wmake, gfortran, gcc
// and clang: with clang, the code-generation flags it refuses are left out
// of the C compiles only and named; the Fortran compiles keep them. Another
// C compiler in the settings writes the makefile again and recompiles only
// the C sources, and going back to gcc gives gcc's makefile again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

using vrtest::ProjectShape;
using vrtest::RunResult;

size_t Count(const std::string &text, const std::string &word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) count++;
  return count;
}

class CCompilerTest : public vrtest::ProjectDirTest {
 protected:
  void SetUp() override {
    vrtest::ProjectDirTest::SetUp();
    if (HasFatalFailure()) return;
    if (vrtest::Run({"clang", "--version"}).exit_code != 0) GTEST_SKIP() << "clang is not installed";
  }
  void UseC(const std::string &compiler) const {
    tmp_.Write("home/.vendrel/Compiler.3.json", "{\"C Location\":\"" + compiler + "\"}");
  }
  RunResult Build() const {
    RunResult build = Toolkit("build");
    EXPECT_EQ(0, build.exit_code) << build.out << build.err;
    EXPECT_EQ("42\n", RunIn({Project("t")}).out);
    return build;
  }
};

TEST_F(CCompilerTest, FlagsClangRefusesAreLeftOutOfTheCCompilesOnly) {
  Source("src/main.f90",
         "program main\n  interface\n    integer function getv() bind(c)\n    end function\n"
         "  end interface\n  print '(i0)', getv()\nend program main\n");
  Source("src/c.c", "int getv(void) { return 42; }\n");
  ProjectShape shape;
  shape.files = {"src/main.f90", "src/c.c"};
  WriteProject(shape);
  std::string text = vrtest::ReadFile(Project("p.prj"));
  const std::string options = "\"Options\": {";
  text.replace(text.find(options), options.size(),
               options + "\"Code Generation Options\": {\"Aggressive Loops\": \"true\"}, ");
  ASSERT_TRUE(vrtest::WriteFile(Project("p.prj"), text));

  UseC("gcc");
  RunResult build = Build();
  EXPECT_EQ(std::string::npos, build.err.find("takes no")) << build.err;
  const std::string with_gcc = vrtest::ReadFile(Project("Makefile"));
  EXPECT_EQ(std::string::npos, with_gcc.find("C_OPTFLAGS")) << with_gcc;
  EXPECT_EQ(2u, Count(vrtest::ReadFile(Project("compile_commands.json")), "\"-fgraphite-identity\""));

  UseC("clang");
  build = Build();
  for (const char *flag :
       {"-fgraphite-identity", "-floop-interchange", "-floop-strip-mine", "-floop-block", "-floop-parallelize-all"})
    EXPECT_NE(std::string::npos, build.err.find(std::string("Warning: clang takes no ") + flag + ": left out\n"))
        << build.err;
  EXPECT_EQ(std::vector<std::string>{"src/c.c"}, vrtest::CompiledSources(build.out)) << build.out;
  const std::string with_clang = vrtest::ReadFile(Project("Makefile"));
  EXPECT_NE(std::string::npos, with_clang.find("\nC_OPTFLAGS= -g -gdwarf-4\n")) << with_clang;
  EXPECT_NE(std::string::npos, with_clang.find("\nCFLAGS=$(SPECIALFLAGS) $(C_OPTFLAGS) $(IDIR) $(PRJ_CFLAGS)\n"))
      << with_clang;
  // The Fortran compile still has them; the C compile's entry has none.
  EXPECT_NE(std::string::npos, with_clang.find("\nOPTFLAGS= -g -gdwarf-4 -fgraphite-identity")) << with_clang;
  EXPECT_EQ(1u, Count(vrtest::ReadFile(Project("compile_commands.json")), "\"-fgraphite-identity\""));
  build = Toolkit("build");
  EXPECT_EQ(std::vector<std::string>{}, vrtest::CompiledSources(build.out)) << build.out;

  UseC("gcc");
  build = Build();
  EXPECT_EQ(std::vector<std::string>{"src/c.c"}, vrtest::CompiledSources(build.out)) << build.out;
  EXPECT_EQ(with_gcc, vrtest::ReadFile(Project("Makefile")));
}

}  // namespace
