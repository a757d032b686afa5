/*
 * Tests the project options loader. The first test checks the JSON member readers on one parsed
 * tree. The other tests run LoadProjectOptions on fresh default options: documents without
 * "Revision" are read as revision 1 with flat members, "Revision":2 is read from grouped objects,
 * and any other revision makes the loader return -1. The Load helper gives each case its own
 * defaults and reports the revision read, so no case depends on another.
 */
#include "format/project_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "project/project.h"
#include "support/project_fixture.h"

namespace {

using vrtest::JsonTree;
using vrtest::ParseJson;

using Options = OwnedOptions;

// Collects a TextList into strings in list order. A null entry becomes "<null>", so it shows up as
// a mismatch in the comparison instead of crashing the test.
std::vector<std::string> Texts(TextList list) {
  std::vector<std::string> texts;
  for (; list; list = list->next) texts.push_back(list->text ? list->text : "<null>");
  return texts;
}

// Fresh default options with the options object `text` applied; the revision
// read comes back through `revision`.
Options Load(const std::string &text, int *revision = nullptr) {
  // Each call starts from untouched defaults, so members a document leaves out show the loader's
  // own fallbacks.
  Options options(InitializeProjectOptions(nullptr));
  JsonTree tree = ParseJson(text);
  int result = LoadProjectOptions(tree.get(), options.get());
  // The loader returns the revision it read (1 or 2), or -1 for an unsupported revision or a null
  // argument.
  if (revision) *revision = result;
  return options;
}

TEST(MemberReaders, TextNumbersAndBooleans) {
  // The document holds a duplicated label ("dup"), an empty string ("e"), a number larger than 32
  // bits and several non-string kinds, so that every reader meets each of them.
  JsonTree tree = ParseJson(
      R"({"s":"a\\tb\u0041","n":-42,"ns":"  17x","big":4294967297,"t":"TRUE","f":"False",)"
      R"("y":"yes","lit":true,"obj":{"x":1},"arr":[1],"dup":"first","dup":"second","e":""})");
  json_value *o = tree.get();
  // GetJsonString hands back the raw text with its escapes still in place; the C++ literal doubles
  // each backslash. Numbers come back as their text. A literal, an object, a missing label or a
  // label in different case gives null, and a duplicated label yields its first value.
  EXPECT_STREQ("a\\\\tb\\u0041", GetJsonString("s", o));
  EXPECT_STREQ("-42", GetJsonString("n", o));
  EXPECT_EQ(nullptr, GetJsonString("lit", o));
  EXPECT_EQ(nullptr, GetJsonString("obj", o));
  EXPECT_EQ(nullptr, GetJsonString("missing", o));
  EXPECT_EQ(nullptr, GetJsonString("S", o));
  EXPECT_STREQ("first", GetJsonString("dup", o));
  EXPECT_EQ(nullptr, GetJsonString("s", nullptr));

  struct StringCase {
    const char *label;
    const char *expected;
  };
  for (const StringCase &c : {StringCase{"s", "a\\tbA"}, StringCase{"n", "-42"},
                              StringCase{"missing", ""}, StringCase{"arr", ""},
                              StringCase{"e", ""}}) {
    char *copy = GetStringCopy(c.label, o);
    EXPECT_STREQ(c.expected, copy) << c.label;
    free(copy);
  }

  struct NumberCase {
    const char *label;
    int32_t expected;
  };
  // GetNumber reads leading digits after blanks ("  17x" gives 17), and text without digits gives
  // 0. A missing label or a non-numeric kind gives the default 99. 4294967297 is 2^32 + 1 and
  // comes back as 1, the value of its low 32 bits.
  for (const NumberCase &c : {NumberCase{"n", -42}, NumberCase{"ns", 17}, NumberCase{"big", 1},
                              NumberCase{"s", 0}, NumberCase{"missing", 99},
                              NumberCase{"lit", 99}, NumberCase{"e", 0}})
    EXPECT_EQ(c.expected, GetNumber(c.label, o, 99)) << c.label;

  // Only "true" or "false" in any letter case is recognised. "yes", a bare true literal, a number
  // and a missing label all give the default 7.
  for (const NumberCase &c : {NumberCase{"t", 1}, NumberCase{"f", 0}, NumberCase{"y", 7},
                              NumberCase{"lit", 7}, NumberCase{"missing", 7},
                              NumberCase{"n", 7}})
    EXPECT_EQ(c.expected, GetBooleanAsOneZero(c.label, o, 7)) << c.label;

  // Only an object member is returned, never an array or a string.
  EXPECT_NE(nullptr, GetJsonObject("obj", o));
  EXPECT_EQ(nullptr, GetJsonObject("arr", o));
  EXPECT_EQ(nullptr, GetJsonObject("s", o));
}

TEST(Revision1, FlatMembersWithoutRevision) {
  int revision = 0;
  Options o = Load(R"({"Build Directory":"out\\obj","File Options":{"Module Directory":"mods"},)"
                   R"("Target":"bin\\engine","Auto Makefile":0,"Build Dependencies":"3",)"
                   R"("Keep Console":"false","Static Linking Mode":7,"Command Line Arguments":"-v",)"
                   R"("Fortran Flags":"","C Flags":"-O\u0032","Working Directory":"C:\\run"})",
                   &revision);
  EXPECT_EQ(1, revision);
  EXPECT_STREQ("out/obj", o->file_options->build_directory);
  // The nested "File Options" group is not read in revision 1, so the module directory keeps its
  // default.
  EXPECT_STREQ("modules", o->file_options->module_directory);
  // No "Type" in revision 1 means a shared library.
  EXPECT_EQ(1, o->type);
  // A shared library target gets ".so" appended.
  EXPECT_STREQ("bin/engine.so", o->target);
  EXPECT_EQ(0, o->build_options->auto_makefile);
  EXPECT_EQ(3, o->build_options->build_dependencies);
  EXPECT_EQ(0, o->launch_options->keep_console);
  EXPECT_EQ(7, o->linker_options->static_linking_mode);
  EXPECT_STREQ("-v", o->launch_options->command_line_arguments);
  EXPECT_STREQ("", o->compiler_flags->fortran_flags);
  EXPECT_STREQ("-O2", o->compiler_flags->c_flags);
  EXPECT_STREQ("C:/run", o->launch_options->working_directory);
}

TEST(Revision1, DefaultsOfItsOwnAndTheIcon) {
  // With Type 0 the target stays bare, and Auto Makefile falls back to 1.
  Options o = Load(R"({"Type":0,"Icon":"res\\app.ico"})");
  EXPECT_EQ(0, o->type);
  EXPECT_STREQ("target", o->target);
  EXPECT_EQ(1, o->build_options->auto_makefile);
  EXPECT_EQ(0, o->build_options->build_dependencies);  // default 0 when absent here
  EXPECT_STREQ("res\\app.ico", o->icon);                // kept exactly as written

  // An empty icon text leaves no icon at all.
  Options none = Load(R"({"Type":0,"Icon":""})");
  EXPECT_EQ(nullptr, none->icon);
}

TEST(Revision2, GroupedMembers) {
  int revision = 0;
  // An empty Build Directory falls back to "build". Include directories are converted to forward
  // slashes, and an entry repeating an earlier one is dropped, so "inc\\a" and "inc/a" become one
  // entry. Non-string entries ({}) are skipped.
  Options o = Load(R"({"Revision":2,"Architecture":3,"Target":"bin\\app",)"
                   R"("File Options":{"Build Directory":"","Module Directory":"m\\x",)"
                   R"("Library Directories":[],"Include Directories":["inc\\a","inc/a","b",{},"c"]},)"
                   R"("Compiler Options":{"Fortran Flags":"","Link Flags":"-lm"},)"
                   R"("Linker Options":{"Static Linking Mode":"4","Build Import Library":"false",)"
                   R"("Link LAPACK":1,"Link MPI Library":"true"},)"
                   R"("Build Options":{"Makefile":"mk\\Makefile","Auto Makefile":"false","Auto Management":false},)"
                   R"("Code Generation Options":{"Processor":"znver3","CPU Specific":"true",)"
                   R"("Debugging":"FALSE","Profiling":"true","Aggressive Loops":"true",)"
                   R"("Link Time Optimization":"true","Optimization Mode":"2"},)"
                   R"("Fortran Options":{"Line Length":132,"Default Double for Real":"true",)"
                   R"("Cray Pointers":"true","Runtime Diagnostics":"true","Use C Preprocessor":"true",)"
                   R"("Enable OpenMP":"true","Floating Point Exception Trap":"13",)"
                   R"("Disable Floating Point Exception Warnings":1,"Enforce Standard":"f2018"}})",
                   &revision);
  EXPECT_EQ(2, revision);
  EXPECT_EQ(0, o->type);  // no "Type" in revision 2 means an executable
  EXPECT_EQ(3, o->architecture);
  EXPECT_STREQ("bin/app", o->target);
  EXPECT_STREQ("build", o->file_options->build_directory);
  EXPECT_STREQ("m/x", o->file_options->module_directory);
  EXPECT_TRUE(Texts(o->file_options->library_directories).empty());
  EXPECT_EQ((std::vector<std::string>{"inc/a", "b", "c"}),
            Texts(o->file_options->include_directories));
  EXPECT_STREQ("", o->compiler_flags->fortran_flags);
  // C Flags, absent from the group, ends up empty.
  EXPECT_STREQ("", o->compiler_flags->c_flags);
  EXPECT_STREQ("-lm", o->compiler_flags->link_flags);
  EXPECT_EQ(4, o->linker_options->static_linking_mode);
  EXPECT_EQ(0, o->linker_options->build_import_library);
  EXPECT_EQ(1, o->linker_options->link_lapack);
  EXPECT_EQ(1, o->linker_options->link_mpi_library);
  EXPECT_STREQ("mk/Makefile", o->build_options->makefile);
  EXPECT_EQ(0, o->build_options->auto_makefile);
  EXPECT_EQ(1, o->build_options->auto_management);  // a bare literal changes nothing
  EXPECT_STREQ("znver3", o->code_generation->processor);
  EXPECT_EQ(1, o->code_generation->cpu_specific);
  EXPECT_EQ(0, o->code_generation->debugging);
  EXPECT_EQ(1, o->code_generation->profiling);
  EXPECT_EQ(1, o->code_generation->aggressive_loops);
  EXPECT_EQ(1, o->code_generation->link_time_optimization);
  EXPECT_EQ(2, o->code_generation->optimization_mode);
  const FortranOptions *f = o->fortran_options;
  EXPECT_EQ(132, f->line_length);
  // The sum of the five flags minus 4 equals 1 only when all five are 1.
  EXPECT_EQ(1, f->default_double_for_real + f->cray_pointers + f->runtime_diagnostics +
                   f->use_c_preprocessor + f->enable_openmp - 4);
  EXPECT_EQ(13, f->floating_point_exception_trap);
  EXPECT_EQ(1, f->disable_floating_point_exception_warnings);
  EXPECT_STREQ("f2018", f->enforce_standard);
}

TEST(Revision2, LaunchOptionsAreAlwaysRewritten) {
  // An executable's launch options lose any Executable. Working directory and arguments come out
  // as empty strings when absent.
  Options exe = Load(R"({"Revision":2,"Launch Options":{"Executable":"x","Keep Console":"false",)"
                     R"("Launch Using MPI":"true"}})");
  EXPECT_STREQ("", exe->launch_options->command_line_arguments);
  EXPECT_STREQ("", exe->launch_options->working_directory);
  EXPECT_EQ(nullptr, exe->launch_options->executable);  // executables launch themselves
  EXPECT_EQ(0, exe->launch_options->keep_console);
  EXPECT_EQ(1, exe->launch_options->launch_using_mpi);

  // For a library (Type 1) the host executable is kept, with slashes converted, and the default
  // target gains ".so".
  Options lib = Load(R"({"Revision":2,"Type":1,"Launch Options":{"Executable":"bin\\host",)"
                     R"("Working Directory":"w\\d","Command Line Arguments":"-n 2"}})");
  EXPECT_STREQ("bin/host", lib->launch_options->executable);
  EXPECT_STREQ("w/d", lib->launch_options->working_directory);
  EXPECT_STREQ("-n 2", lib->launch_options->command_line_arguments);
  EXPECT_STREQ("target.so", lib->target);

  Options absent = Load(R"({"Revision":2,"Type":1})");
  EXPECT_EQ(nullptr, absent->launch_options->executable);
}

TEST(Revision2, IconOnlyForWindowedPrograms) {
  // The icon is read only when "Windows GUI" is on. "1" given as text turns it on, and the icon
  // path is converted like the other paths.
  Options plain = Load(R"({"Revision":2,"Icon":"a.ico"})");
  EXPECT_EQ(nullptr, plain->icon);
  Options gui = Load(R"({"Revision":2,"Windows GUI":"1","Icon":"res\\a.ico"})");
  EXPECT_EQ(1, gui->windows_gui);
  EXPECT_STREQ("res/a.ico", gui->icon);
}

TEST(Revision2, MemoryModel) {
  struct Case {
    const char *value;
    const char *model;
  };
  // Only exact, case-sensitive matches are accepted. "Default (small)" is stored as "small", and
  // any other value, including "Medium" and "", becomes "Default (small)". A value naming both
  // sizes comes out as medium.
  const Case cases[] = {{"\"Default (small)\"", "small"}, {"\"medium\"", "medium"},
                        {"\"large\"", "large"},           {"\"huge\"", "Default (small)"},
                        {"\"\"", "Default (small)"},      {"\"Medium\"", "Default (small)"},
                        {"\"large or medium\"", "medium"}};
  for (const Case &c : cases) {
    Options o = Load(std::string(R"({"Revision":2,"Code Generation Options":{"Memory Model":)") +
                     c.value + "}}");
    EXPECT_STREQ(c.model, o->code_generation->memory_model) << c.value;
  }
}

TEST(Revision2, AbsentEnforceStandardClearsAUserDefault) {
  // A revision 2 document without the "Fortran Options" group keeps a preset standard. The group
  // present without the member sets it to null.
  Options o(InitializeProjectOptions(nullptr));
  o->fortran_options->enforce_standard = strdup("f95");
  JsonTree untouched = ParseJson(R"({"Revision":2})");
  LoadProjectOptions(untouched.get(), o.get());
  EXPECT_STREQ("f95", o->fortran_options->enforce_standard);
  JsonTree cleared = ParseJson(R"({"Revision":2,"Fortran Options":{}})");
  LoadProjectOptions(cleared.get(), o.get());
  EXPECT_EQ(nullptr, o->fortran_options->enforce_standard);
}

TEST(Revision2, CoarrayRule) {
  // The first result is the expected value for the cases below, so repeated calls must agree.
  const int available = IsCoarraySupportAvailable();
  EXPECT_EQ(available, IsCoarraySupportAvailable());  // cached

  // Zero-initialised variables turn coarrays off even when requested, and MPI launching stays off.
  Options zeroed = Load(R"({"Revision":2,"Fortran Options":{"Enable Coarrays":"true",)"
                        R"("Initialize Variables to Zero":"true"}})");
  EXPECT_EQ(0, zeroed->fortran_options->enable_coarrays);
  EXPECT_EQ(1, zeroed->fortran_options->initialize_variables_to_zero);
  EXPECT_EQ(0, zeroed->launch_options->launch_using_mpi);

  // Otherwise requested coarrays follow availability, and MPI launching and MPI linking are set to
  // the same value, overriding "Launch Using MPI":"false".
  Options o = Load(R"({"Revision":2,"Fortran Options":{"Enable Coarrays":"true"},)"
                   R"("Launch Options":{"Launch Using MPI":"false"}})");
  EXPECT_EQ(available, o->fortran_options->enable_coarrays);
  EXPECT_EQ(available, o->launch_options->launch_using_mpi);
  EXPECT_EQ(available, o->linker_options->link_mpi_library);

  // Revision 1 knows no coarrays and leaves the flag alone.
  Options flat(InitializeProjectOptions(nullptr));
  flat->fortran_options->enable_coarrays = 1;
  JsonTree tree = ParseJson(R"({"Type":0})");
  LoadProjectOptions(tree.get(), flat.get());
  EXPECT_EQ(1, flat->fortran_options->enable_coarrays);
}

TEST(OtherRevisions, ReadNothingButTheTargetRule) {
  // Revision 3, revision "7" given as text, and revision 0 are all rejected. Their members, even a
  // top-level Type, are not read.
  for (const char *text : {R"({"Revision":3,"Type":1,"Target":"x","Build Directory":"o"})",
                           R"({"Revision":"7","File Options":{"Build Directory":"o"}})",
                           R"({"Revision":0})"}) {
    int revision = 0;
    Options o = Load(text, &revision);
    EXPECT_EQ(-1, revision) << text;
    EXPECT_EQ(0, o->type);
    EXPECT_STREQ("target", o->target);
    EXPECT_STREQ("build", o->file_options->build_directory);
  }
  // The target suffix is still applied to an unsupported revision: setting type 1 directly yields
  // "target.so".
  Options o(InitializeProjectOptions(nullptr));
  o->type = 1;
  JsonTree tree = ParseJson(R"({"Revision":5})");
  EXPECT_EQ(-1, LoadProjectOptions(tree.get(), o.get()));
  EXPECT_STREQ("target.so", o->target);
  // A null tree or null options is rejected before anything is read.
  EXPECT_EQ(-1, LoadProjectOptions(nullptr, o.get()));
  EXPECT_EQ(-1, LoadProjectOptions(tree.get(), nullptr));
}

TEST(Revision2, GroupsThatAreNotObjectsAreIgnored) {
  // Group members whose values are not objects are skipped, so the defaults remain.
  Options o = Load(R"({"Revision":2,"File Options":"Build Directory","Build Options":[1],)"
                   R"("Fortran Options":"x"})");
  EXPECT_STREQ("build", o->file_options->build_directory);
  EXPECT_EQ(1, o->build_options->auto_makefile);
}

}  // namespace
