/*
 * Tests the compiler settings record. It covers the record's defaults and how
 * CompilerOptionsFromString merges a JSON "Compiler" section into it. It also covers
 * InitializeCompilerOptions reading the user's settings file and the base path derived from a
 * compiler command. Options and Initialized own a record and free its string members at scope end.
 * Keys the section leaves out keep their defaults, and malformed JSON returns 0 with nothing
 * changed.
 */
#include "settings/compiler_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/settings_fixture.h"
#include "util/files.h"

namespace {

// Returns "(null)" for a null result, else copies and frees the text.
std::string Owned(char *text) {
  if (!text) return "(null)";
  std::string copy(text);
  free(text);
  return copy;
}

// Frees each listed heap string member; the record itself is left to its owner.
void FreeStrings(const CompilerOptions &record) {
  for (char *text : {record.fortran_location, record.c_location, record.ar_location, record.wrc_location,
                     record.project_toolkit_location, record.make_location, record.mpi_executable_location,
                     record.compile_cache, record.compile_cache_size, record.job_launcher,
                     record.job_launcher_time_limit})
    free(text);
}

// A record holding the defaults, released at the end of the scope.
struct Options {
  CompilerOptions record = {};
  Options() { DefaultCompilerOptions(&record); }
  ~Options() { FreeStrings(record); }
};

// A record made by InitializeCompilerOptions, released at the end of the scope.
struct Initialized {
  // The record is heap-allocated, so the destructor frees its strings and then the record; a null
  // record only reaches free(nullptr).
  CompilerOptions *record = InitializeCompilerOptions();
  ~Initialized() {
    if (record) FreeStrings(*record);
    free(record);
  }
  // Lets tests write o->member as for a plain pointer.
  CompilerOptions *operator->() const { return record; }
};

TEST(CompilerOptionsTest, Defaults) {
  Options options;
  const CompilerOptions &o = options.record;
  EXPECT_STREQ("gfortran", o.fortran_location);
  EXPECT_STREQ("gcc", o.c_location);
  EXPECT_STREQ("ar", o.ar_location);
  EXPECT_STREQ("windres", o.wrc_location);
  EXPECT_STREQ("vrprjtk", o.project_toolkit_location);
  EXPECT_STREQ("wmake", o.make_location);
  EXPECT_STREQ("mpiexec", o.mpi_executable_location);
  EXPECT_EQ(0, o.keep_makefile);
  EXPECT_EQ(1, o.fortran_project_only_include_dependencies);
  EXPECT_EQ(0, o.autosave_on_build);
  EXPECT_EQ(1, o.simple_progress);
  EXPECT_EQ(1, o.delete_on_disable);
  EXPECT_EQ(1, o.terminate_on_build);
  // mpi_number_images defaults to the processor count, but never below 2.
  EXPECT_EQ(GetNumberProcessors() < 2 ? 2 : GetNumberProcessors(), o.mpi_number_images);
  EXPECT_EQ(1, o.suggest_legacy_standards);
  EXPECT_EQ(0, o.use_target_markers);
  // -30 is also the value the integer cases below fall back to.
  EXPECT_EQ(-30, o.limit_errors);
  EXPECT_EQ(0, o.debug_paths_relative);
}

TEST(CompilerOptionsTest, OnlyMakeLocationGiven) {
  Options options;
  // An empty "Make Location" keeps "wmake", unlike the empty command texts in the next test.
  ASSERT_EQ(1, CompilerOptionsFromString(&options.record, "{\"Make Location\":\"\"}"));
  EXPECT_STREQ("wmake", options.record.make_location);
  // The commands the section does not name keep their defaults.
  EXPECT_STREQ("gfortran", options.record.fortran_location);
  EXPECT_STREQ("gcc", options.record.c_location);
  EXPECT_STREQ("ar", options.record.ar_location);
  EXPECT_STREQ("windres", options.record.wrc_location);
}

// Here an empty text and a JSON null both set the command to "".
TEST(CompilerOptionsTest, ANamedCommandReplacesItsDefaultEvenWhenEmpty) {
  Options options;
  ASSERT_EQ(1, CompilerOptionsFromString(&options.record,
                                         "{\"Fortran Location\":\"\",\"C Location\":null}"));
  EXPECT_STREQ("", options.record.fortran_location);
  EXPECT_STREQ("", options.record.c_location);
  EXPECT_STREQ("ar", options.record.ar_location);
}

TEST(CompilerOptionsTest, IntegerMembers) {
  // Texts and numbers are read as leading integers: " 7x" gives 7, "x" gives 0 and 2.9 truncates
  // to 2. Booleans, null, arrays and objects leave the default -30.
  struct Case { const char *value; int32_t expected; } cases[] = {
      {"\"10\"", 10}, {"10", 10}, {"-5", -5}, {"\" 7x\"", 7}, {"\"x\"", 0},
      {"2.9", 2},     {"true", -30}, {"null", -30}, {"[1]", -30}, {"{}", -30},
  };
  for (const Case &c : cases) {
    Options options;
    std::string text = std::string("{\"Limit Errors\":") + c.value + "}";
    ASSERT_EQ(1, CompilerOptionsFromString(&options.record, text.c_str())) << text;
    EXPECT_EQ(c.expected, options.record.limit_errors) << text;
  }
  Options options;
  // A JSON true does not set a flag, while the text "1" does.
  CompilerOptionsFromString(&options.record, "{\"Keep Makefile\":true,\"Use Target Markers\":\"1\"}");
  EXPECT_EQ(0, options.record.keep_makefile);
  EXPECT_EQ(1, options.record.use_target_markers);
}

TEST(CompilerOptionsTest, CommandsAreUnescaped) {
  Options options;
  ASSERT_EQ(1, CompilerOptionsFromString(&options.record,
                                         "{\"Fortran Location\":\"\\/opt\\/gcc\\/bin\\/gfortran\","
                                         "\"C Location\":\"gcc-12\",\"AR Location\":\"ar\","
                                         "\"Make Location\":\"my make\",\"WRC Location\":\"w\\u00e9\","
                                         "\"Project Toolkit Location\":\"/x/vrprjtk\","
                                         "\"MPI Executable Location\":\"mpirun\"}"));
  EXPECT_STREQ("/opt/gcc/bin/gfortran", options.record.fortran_location);
  EXPECT_STREQ("gcc-12", options.record.c_location);
  EXPECT_STREQ("my make", options.record.make_location);
  EXPECT_STREQ("w\xC3\xA9", options.record.wrc_location);
  EXPECT_STREQ("/x/vrprjtk", options.record.project_toolkit_location);
  EXPECT_STREQ("mpirun", options.record.mpi_executable_location);
}

// The keys the make tool is handed (the compile cache's, the job
// launcher's) take a text or a number, kept as written (the make tool splits
// a launcher's words); an empty text keeps what was there.
TEST(CompilerOptionsTest, KeysHandedToTheMakeTool) {
  // Each case names its text key and number key by member pointer, so one loop checks both the
  // cache pair and the launcher pair.
  const struct {
    const char *text;  // one key with a text, one with a number
    char *CompilerOptions::*words;
    char *CompilerOptions::*number;
    const char *expected_words;
    const char *empty;  // the first key set to ""
  } cases[] = {
      {"{\"Compile Cache\":\"redis://cache:6379/2\",\"Compile Cache Size\":1000}", &CompilerOptions::compile_cache,
       &CompilerOptions::compile_cache_size, "redis://cache:6379/2", "{\"Compile Cache\":\"\"}"},
      {"{\"Job Launcher\":\"env \\\"A=b c\\\" nice\",\"Job Launcher Time Limit\":1000}",
       &CompilerOptions::job_launcher, &CompilerOptions::job_launcher_time_limit, "env \"A=b c\" nice",
       "{\"Job Launcher\":\"\"}"},
  };
  for (const auto &c : cases) {
    Options options;
    // Both members default to the empty text.
    EXPECT_STREQ("", options.record.*c.words) << c.text;
    EXPECT_STREQ("", options.record.*c.number) << c.text;
    ASSERT_EQ(1, CompilerOptionsFromString(&options.record, c.text));
    EXPECT_STREQ(c.expected_words, options.record.*c.words);
    // The number 1000 is stored as the text "1000".
    EXPECT_STREQ("1000", options.record.*c.number) << c.text;
    // Setting the text key to "" leaves the earlier value in place.
    ASSERT_EQ(1, CompilerOptionsFromString(&options.record, c.empty));
    EXPECT_STREQ(c.expected_words, options.record.*c.words);
  }
}

TEST(CompilerOptionsTest, InvalidJsonChangesNothing) {
  Options options;
  testing::internal::CaptureStderr();
  // The trailing comma makes the text invalid; standard error is captured so anything printed
  // stays out of the test log.
  EXPECT_EQ(0, CompilerOptionsFromString(&options.record, "{\"Make Location\":\"mk\",}"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, CompilerOptionsFromString(&options.record, "not json"));
  // Neither rejected text changed a member, so the defaults remain.
  EXPECT_STREQ("wmake", options.record.make_location);
  EXPECT_STREQ("gfortran", options.record.fortran_location);
}

TEST(CompilerOptionsTest, InitializeReadsTheCompilerSection) {
  // Skipped when machine settings exist, since the expected values are the defaults plus the
  // temporary home's section alone.
  if (vrsettings::MachineSettingsPresent()) GTEST_SKIP() << "/etc/vendrel exists";
  vrsettings::TempHome home;
  {
    Initialized o;  // no settings file: defaults
    ASSERT_NE(nullptr, o.record);
    EXPECT_STREQ("gfortran", o->fortran_location);
    EXPECT_STREQ("wmake", o->make_location);
  }
  // Only three keys are given, so c_location and limit_errors must come out as defaults; the text
  // "0" sets simple_progress.
  home.WriteSection("Compiler", "{\"Fortran Location\":\"gfortran-12\",\"Make Location\":\"/opt/wmake\","
                                "\"Simple Progress\":\"0\"}");
  {
    Initialized o;
    ASSERT_NE(nullptr, o.record);
    EXPECT_STREQ("gfortran-12", o->fortran_location);
    EXPECT_STREQ("gcc", o->c_location);
    EXPECT_STREQ("/opt/wmake", o->make_location);
    EXPECT_EQ(0, o->simple_progress);
    EXPECT_EQ(-30, o->limit_errors);
  }
  // A broken section still yields a record, filled with defaults.
  home.WriteSection("Compiler", "{ broken");
  testing::internal::CaptureStderr();
  Initialized o;
  testing::internal::GetCapturedStderr();
  ASSERT_NE(nullptr, o.record);
  EXPECT_STREQ("gfortran", o->fortran_location);
  EXPECT_STREQ("gcc", o->c_location);
}

TEST(CompilerOptionsTest, CompilerBasePath) {
  struct Case { const char *command, *expected; } cases[] = {
      {"/usr/bin/gfortran", "/usr/bin/"},
      {"gfortran", "."},
      {"bin/gfortran", "bin/"},
      {"/nonexistent/dir/", "/nonexistent/dir/"},
      {".", "."},
  };
  // The directory part keeps its trailing slash, and a bare name or "." gives ".". A path ending
  // in "/" comes back whole even when it does not exist.
  for (const Case &c : cases) EXPECT_EQ(c.expected, Owned(GetCompilerBasePathFromExePath(c.command))) << c.command;
  EXPECT_EQ("(null)", Owned(GetCompilerBasePathFromExePath(nullptr)));
  Options options;
  // The default Fortran command is a bare name, so its base path is ".".
  EXPECT_EQ(".", Owned(GetCompilerBasePath(&options.record)));
}

}  // namespace
