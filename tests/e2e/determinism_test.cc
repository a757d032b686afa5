// The makefile of a project is the same, byte for byte, from run to run:
// the dependency pass scans the files on several threads in whatever order
// the scheduler gives, and none of that may show in the text.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/schema_check.h"
#include "support/test_support.h"

namespace {

using vrtest::ReadFile;
using vrtest::RunResult;

// A project of `count` Fortran sources in a few folders. Source i provides
// module m<i> (and a submodule of it every fifth file), uses up to five
// modules of lower-numbered sources, chosen by a fixed pseudo-random
// sequence, and includes a shared file every third file; a few C sources and
// a header sit beside them.
void WriteProject(const vrtest::TempDir &tmp, int count) {
  unsigned seed = 12345;
  auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  std::string files;
  auto list = [&files](const std::string &name) {
    files += (files.empty() ? "" : ",\n") + std::string("{\"filename\": \"") + name +
             "\", \"enabled\": 1}";
  };
  tmp.Write("p/inc/shared.inc", "integer, parameter :: shared = 1\n");
  list("inc/shared.inc");
  for (int i = 0; i < count; i++) {
    const std::string n = std::to_string(i);
    std::string text = "module m" + n + "\n";
    const int uses = i == 0 ? 0 : static_cast<int>(next() % 6);
    for (int u = 0; u < uses; u++) text += "  use m" + std::to_string(next() % i) + "\n";
    if (i % 3 == 0) text += "  include 'shared.inc'\n";
    text += "  integer :: v" + n + " = " + n + "\nend module m" + n + "\n";
    if (i % 5 == 0) text += "submodule (m" + n + ") s" + n + "\nend submodule s" + n + "\n";
    const std::string name = "src" + std::to_string(i % 4) + "/f" + n + ".f90";
    tmp.Write("p/" + name, text);
    list(name);
  }
  for (int i = 0; i < 3; i++) {
    const std::string name = "c/c" + std::to_string(i) + ".c";
    tmp.Write("p/" + name, "#include \"h.h\"\nint c" + std::to_string(i) + "(void) { return 0; }\n");
    list(name);
  }
  tmp.Write("p/c/h.h", "int c0(void);\n");
  list("c/h.h");
  const std::string project =
            "{\"Name\": \"many\", \"Root\": {\"Folders\": [], \"Files\": [\n" + files +
                "]},\n\"Options\": {\"Revision\": 2, \"Target\": \"many\", \"File Options\": "
                "{\"Build Directory\": \"build\", \"Module Directory\": \"modules\", "
                "\"Include Directories\": [\"inc\"]},\n\"Build Options\": {\"Makefile\": "
                "\"Makefile\", \"Auto Makefile\": \"true\", \"Auto Management\": \"false\"}}}\n";
  EXPECT_EQ(std::vector<std::string>{}, vrtest::SchemaErrors(vrtest::ProjectSchema(), project));
  tmp.Write("p/p.prj", project);
}

TEST(Determinism, TheMakefileIsTheSameFromRunToRun) {
  vrtest::TempDir tmp;
  ASSERT_TRUE(vrtest::MakeDirs(tmp.Path("home")));
  ASSERT_TRUE(vrtest::MakeDirs(tmp.Path("p/modules")));
  WriteProject(tmp, 300);
  const std::string directory = tmp.Path("p");
  auto generate = [&]() {
    RunResult result = vrtest::Run({vrtest::VrprjtkPath(), "makefile", "p.prj"}, directory,
                                   {"HOME=" + tmp.Path("home")});
    EXPECT_EQ(0, result.exit_code) << result.out << result.err;
    EXPECT_EQ("Generating makefile for p.prj\n", result.out);
    return ReadFile(tmp.Path("p/Makefile"));
  };

  const std::string first = generate();
  // The relations were found at all: a user's rule lists a module file, a
  // provider has its module rule, the include is a prerequisite.
  ASSERT_NE(std::string::npos, first.find("\"modules/m1.mod\" : \"build/f1.o\" .EXISTSONLY"));
  ASSERT_NE(std::string::npos, first.find("\"modules/m0.mod\" \"modules/m0@s0.smod\" :"));
  ASSERT_NE(std::string::npos, first.find(" \"modules/m1.mod\""));
  ASSERT_NE(std::string::npos, first.find("shared.inc\""));
  for (int run = 1; run < 30; run++) {
    const std::string again = generate();
    ASSERT_EQ(first.size(), again.size()) << "run " << run;
    ASSERT_TRUE(first == again) << "run " << run;
  }
}

}  // namespace
