// compile_commands.json from a build view made by hand: the compiles of
// the rules, with the prelude's values expanded as the make tool and the
// shell would, one entry per object.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/compile_commands.h"
#include "view/build_view.h"

namespace {

// Builds a view with two Fortran sources, a C source, a second file that shares the C object, a
// file with no role and a disabled source. Only the first three should give entries.
BuildView ViewWithCompiles() {
  BuildView view;
  view.project_filename = "/p/demo.prj";
  view.build_directory = "build";
  view.module_directory = "modules";
  view.has_prelude = true;
  view.tools = {{"FC", "gfortran"}, {"CC", "/opt/my gcc/gcc"}};
  view.include_directories.defined = true;
  view.include_directories.value = "-I$(%VR_TEST_INCLUDE) -I\"/p/with space\" ";
  view.codegen_flags = " -g -O2";
  // The C text is \$$5: make turns $$ into $, then the shell turns \$ into $, which leaves
  // -DPRICE=$5.
  view.fortran_flags = "-DPRICE=\\$$5";
  view.c_flags = "-DHASH=$# -DKEPT # -DGONE";  // $# is a #; a bare # starts a comment
  view.module_switch = "-J/p/modules ";
  // Ids count from 1 in the order files are added. The returned reference points into view.files,
  // so each caller uses it before the next add, since push_back may move the elements.
  auto add = [&view](const char *stored, BuildRole role, const char *relative,
                     const char *object) -> ViewFile & {
    ViewFile file;
    file.id = static_cast<int32_t>(view.files.size()) + 1;
    file.enabled = file.has_name = file.has_relative = file.has_object = true;
    file.stored = stored;
    file.role = role;
    file.relative = relative;
    file.object = object;
    view.files.push_back(file);
    return view.files.back();
  };
  add("/p/src/a b.f90", ROLE_DIRECTLY_COMPILED_FORTRAN, "src/a b.f90", "build/a b.o").provided = {
      "m"};
  ViewFile &old = add("/p/src/old.ftn", ROLE_DIRECTLY_COMPILED_FORTRAN, "src/old.ftn", "build/old.o");
  // With a copy, the entry compiles the copy's path, but its "file" still names the original
  // source.
  old.has_copy = true;
  old.copy = "/tmp/VR_copy.f";
  add("/abs/c.c", ROLE_C_FILE, "/abs/c.c", "build/c.o");
  add("/p/src/c.h", ROLE_C_FILE, "src/c.h", "build/c.o");  // the same object again: no entry
  add("/p/src/defs.inc", ROLE_NONE, "src/defs.inc", "");
  ViewFile &disabled = add("/p/src/x.f90", ROLE_DIRECTLY_COMPILED_FORTRAN, "src/x.f90", "build/x.o");
  disabled.enabled = false;
  return view;
}

// Each entry's argument order is: the compiler, -c -o object, code-generation flags, include
// switches, language flags, the module switch (Fortran only) and then the source. An empty view
// still gives a well-formed, empty JSON array.
TEST(CompileCommandsTest, EntriesAreTheRulesCompilesExpanded) {
  setenv("VR_TEST_INCLUDE", "/opt/inc", 1);
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"directory\": \"/p\",\n"
      "    \"arguments\": [\"gfortran\", \"-c\", \"-o\", \"build/a b.o\", \"-g\", \"-O2\", "
      "\"-I/opt/inc\", \"-I/p/with space\", \"-DPRICE=$5\", \"-J/p/modules\", \"src/a b.f90\"],\n"
      "    \"file\": \"/p/src/a b.f90\",\n"
      "    \"output\": \"build/a b.o\"\n"
      "  },\n"
      "  {\n"
      "    \"directory\": \"/p\",\n"
      "    \"arguments\": [\"gfortran\", \"-c\", \"-o\", \"build/old.o\", \"-g\", \"-O2\", "
      "\"-I/opt/inc\", \"-I/p/with space\", \"-DPRICE=$5\", \"-J/p/modules\", \"/tmp/VR_copy.f\"],\n"
      "    \"file\": \"/p/src/old.ftn\",\n"
      "    \"output\": \"build/old.o\"\n"
      "  },\n"
      "  {\n"
      "    \"directory\": \"/p\",\n"
      "    \"arguments\": [\"/opt/my gcc/gcc\", \"-c\", \"-o\", \"build/c.o\", \"-g\", \"-O2\", "
      "\"-I/opt/inc\", \"-I/p/with space\", \"-DHASH=#\", \"-DKEPT\", \"/abs/c.c\"],\n"
      "    \"file\": \"/abs/c.c\",\n"
      "    \"output\": \"build/c.o\"\n"
      "  }\n"
      "]\n";
  EXPECT_EQ(expected, MakeCompileCommands(ViewWithCompiles(), "/p"));
  EXPECT_EQ("[\n]\n", MakeCompileCommands(BuildView(), "/p"));
  // The variable is removed so that later tests in the same process do not see it.
  unsetenv("VR_TEST_INCLUDE");
}

}  // namespace
