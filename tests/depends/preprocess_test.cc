/*
 * Checks how project options become compiler flag text and how a Fortran source is preprocessed
 * into a temporary file. ConstructBaseFlagString joins the user's flags, the Fortran line-length
 * switches, an error limit and one quoted -I switch for each include directory that exists.
 * PreprocessFortranFile first asks the compiler for its family, then runs it with an argument
 * vector that writes the output into a file under TMPDIR. It records that file in the temporaries
 * table and returns its path, which the caller frees and unlinks. The fixture gives each test
 * fresh options with no include directories; tests point TMPDIR at tmp_ so that leftovers can be
 * seen.
 */
#include "depends/preprocess.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "depends/shell_words.h"
#include "project/project.h"
#include "settings/compiler_directories.h"
#include "settings/compiler_options.h"
#include "support/depends_fixture.h"
#include "support/test_support.h"
#include "util/heap.h"
#include "util/owned.h"

namespace {

std::string Take(char *text) {
  std::string out = text ? text : "<null>";
  free(text);
  return out;
}

// Lists a directory's entries without "." and "..". A directory that cannot be opened gives an
// empty list, the same as an empty directory.
std::vector<std::string> Entries(const std::string &directory) {
  std::vector<std::string> names;
  DIR *dir = opendir(directory.c_str());
  if (!dir) return names;
  while (dirent *entry = readdir(dir))
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

class PreprocessTest : public vrtest::DependsTest {
 protected:
  // The base fixture's SetUp runs before the options are created, and TearDown frees them before
  // the base teardown, in the reverse order.
  void SetUp() override {
    vrtest::DependsTest::SetUp();
    options_ = InitializeProjectOptions("t");
    ASSERT_NE(nullptr, options_);
    // Start from an empty include list; each test adds what it needs.
    RemoveAllBuildDirectories(options_, options_->file_options->include_directories);
  }
  void TearDown() override {
    FreeProjectOptions(options_);
    vrtest::DependsTest::TearDown();
  }
  void AddIncludeDirectory(const std::string &entry) {
    TextList *list = &options_->file_options->include_directories;
    *list = AddBuildDirectory(*list, entry.c_str());
  }
  // Fortran and C flag texts whose generated forms the tests spell out.
  void SetFlags() {
    ReplaceText(&options_->compiler_flags->fortran_flags, strdup("-O2 -Wall"));
    ReplaceText(&options_->compiler_flags->c_flags, strdup("-DNDEBUG"));
    // A length of 132 shows up twice in the Fortran text, as -ffree-line-length-132 and as
    // -ffixed-line-length-132; the C text gets neither.
    options_->fortran_options->line_length = 132;
  }

  ProjectOptions *options_ = nullptr;
  vrtest::TempDir dir_;
  // Each fixture member is a separate temporary directory: dir_ holds sources and scripts, and
  // tmp_ stays empty unless a preprocessor run leaves something in it.
  vrtest::TempDir tmp_;  // TMPDIR of the preprocessor runs
};

// The missing directory is dropped. "$(%HOME)/sub" takes HOME from the ScopedEnv, and a path with
// a space stays one quoted switch. The switches keep the order in which the directories were
// added.
TEST_F(PreprocessTest, FlagTextHoldsFlagsErrorLimitAndExistingIncludeDirectories) {
  vrtest::MakeDirs(dir_.Path("inc"));
  vrtest::MakeDirs(dir_.Path("home/sub"));
  vrtest::MakeDirs(dir_.Path("with space"));
  vrtest::ScopedEnv home("HOME", dir_.Path("home").c_str());
  AddIncludeDirectory(dir_.Path("inc"));
  AddIncludeDirectory(dir_.Path("missing"));
  AddIncludeDirectory("$(%HOME)/sub");
  AddIncludeDirectory(dir_.Path("with space"));

  std::string switches = " -I\"" + dir_.Path("inc") + "\" -I\"" + dir_.Path("home/sub") +
                         "\" -I\"" + dir_.Path("with space") + "\"";
  SetFlags();
  const std::string fortran = "-O2 -Wall -ffree-line-length-132 -ffixed-line-length-132";
  // Languages 36 and 37 both take the Fortran flags and line lengths, while 3 takes only the C
  // flags; all three get the same error limit and include switches.
  EXPECT_EQ(fortran + " -fmax-errors=201 " + switches,
            Take(ConstructBaseFlagString(options_, "gfortran", 36)));
  EXPECT_EQ(fortran + " -fmax-errors=201 " + switches,
            Take(ConstructBaseFlagString(options_, "gfortran", 37)));
  EXPECT_EQ("-DNDEBUG -fmax-errors=201 " + switches,
            Take(ConstructBaseFlagString(options_, "gfortran", 3)));
}

TEST_F(PreprocessTest, FlagTextPlaceholderAndUnsupportedLanguages) {
  AddIncludeDirectory("Default Include Directory");
  // CheckDefaultDirectory resolves the placeholder entry to a path; a -I switch is expected only
  // when that path exists on this machine.
  std::string placeholder = Take(CheckDefaultDirectory("Default Include Directory", nullptr));
  std::string expected = " -fmax-errors=201 ";  // the default options add no flags
  if (vrtest::PathExists(placeholder) && placeholder != "<null>") expected += " -I\"" + placeholder + "\"";
  EXPECT_EQ(expected, Take(ConstructBaseFlagString(options_, "gfortran", 36)));

  // The other language numbers, and a null options pointer, give no text at all.
  for (int language : {0, 1, 2, 34, 120})
    EXPECT_EQ("<null>", Take(ConstructBaseFlagString(options_, "gfortran", language))) << language;
  EXPECT_EQ("<null>", Take(ConstructBaseFlagString(nullptr, "gfortran", 36)));
}

// Forty names of more than 150 characters make several thousand characters of switches. Splitting
// the result back into words checks that each -I word is whole and that the words come in the
// order the directories were added.
TEST_F(PreprocessTest, ManyIncludeDirectoriesNeverOverflowTheText) {
  std::string long_name(150, 'd');
  for (int i = 0; i < 40; i++) {
    std::string path = dir_.Path(long_name + std::to_string(i));
    vrtest::MakeDirs(path);
    AddIncludeDirectory(path);
  }
  std::string text = Take(ConstructBaseFlagString(options_, "gfortran", 36));
  int count = 0;
  char **words = SplitShellWords(text.c_str(), &count);
  ASSERT_NE(nullptr, words);
  int switches = 0;
  for (int i = 0; i < count; i++)
    if (strncmp(words[i], "-I", 2) == 0) {
      // words[i] + 2 skips the "-I". The quotes around the path have already been removed by
      // SplitShellWords.
      EXPECT_EQ(dir_.Path(long_name + std::to_string(switches)), words[i] + 2);
      switches++;
    }
  FreeShellWords(words);
  EXPECT_GT(switches, 0);
}

// A stand-in compiler that logs its arguments one per line and writes the
// output file it is given.
std::string WriteLoggingCompiler(const vrtest::TempDir &dir) {
  // The script appends each argument on its own line to args.log. It writes "use fake" into its
  // second argument only when the first is -o, so the "--version" probe produces no output file.
  std::string script = dir.Write("fakefc",
                                 "#!/bin/sh\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" +
                                     dir.Path("args.log") +
                                     "\"; done\n"
                                     "[ \"$1\" = -o ] && printf 'use fake\\n' > \"$2\"\n"
                                     "exit 0\n");
  // The script is run directly, so it must be executable.
  chmod(script.c_str(), 0755);
  return script;
}

// The source name holds command substitutions and both kinds of quote. If any shell expanded it, a
// file named pwned would appear in the working directory or in dir_. The log must also show the
// name as a single, unchanged last argument.
TEST_F(PreprocessTest, CompilerGetsAnArgumentVector) {
  vrtest::ScopedEnv tmpdir("TMPDIR", tmp_.path().c_str());
  vrtest::MakeDirs(dir_.Path("inc dir"));
  AddIncludeDirectory(dir_.Path("inc dir"));
  SetFlags();
  std::string compiler = WriteLoggingCompiler(dir_);
  std::string source = dir_.Write("$(touch pwned) `touch pwned` 'q\" a.F90", "x\n");

  char *result = PreprocessFortranFile(source.c_str(), 101, options_, compiler.c_str());
  ASSERT_NE(nullptr, result);
  std::string temporary = result;
  free(result);
  EXPECT_EQ(tmp_.path() + "/", temporary.substr(0, tmp_.path().size() + 1));
  EXPECT_EQ(".F90", temporary.substr(temporary.size() - 4));
  EXPECT_EQ("use fake\n", vrtest::ReadFile(temporary));
  EXPECT_EQ(1, vrtest::QueryInt(("SELECT COUNT(*) FROM temporaries WHERE type=0 AND name='" +
                                 temporary + "'").c_str()));

  // First the compiler is asked for its family (once per process and
  // command); its answer names none, so it gets gfortran's flags.
  const std::vector<std::string> expected = {"--version", "-o", temporary, "-cpp", "-E", "-O2", "-Wall",
                                             "-ffree-line-length-132", "-ffixed-line-length-132",
                                             "-fmax-errors=201", "-I" + dir_.Path("inc dir"), source};
  std::string log;
  // The expected log is built the same way the script writes it: one argument and a newline each.
  for (const std::string &argument : expected) log += argument + "\n";
  EXPECT_EQ(log, vrtest::ReadFile(dir_.Path("args.log")));
  EXPECT_FALSE(vrtest::PathExists("pwned"));
  EXPECT_FALSE(vrtest::PathExists(dir_.Path("pwned")));
  unlink(temporary.c_str());
}

// Runs the real gfortran from inside dir_, so any stray touch would land there. The working
// directory is restored before the first ASSERT that could return early, so a failure cannot leave
// it changed.
TEST_F(PreprocessTest, RealPreprocessorKeepsOddNamesIntact) {
  vrtest::ScopedEnv tmpdir("TMPDIR", tmp_.path().c_str());
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  ASSERT_EQ(0, chdir(dir_.path().c_str()));
  std::string source =
      dir_.Write("$(touch pwned) `touch pwned`.F90", "#ifdef NEVER\nuse hidden\n#endif\nuse shown\n");
  char *result = PreprocessFortranFile(source.c_str(), 101, options_, "gfortran");
  EXPECT_EQ(0, chdir(cwd));
  ASSERT_NE(nullptr, result);
  std::string text = vrtest::ReadFile(result);
  EXPECT_NE(std::string::npos, text.find("use shown"));
  // The NEVER block is gone, which shows that -cpp really preprocessed the file rather than
  // copying it.
  EXPECT_EQ(std::string::npos, text.find("use hidden"));
  EXPECT_FALSE(vrtest::PathExists(dir_.Path("pwned")));
  unlink(result);
  free(result);
}

// The three cases are a preprocessing error (an #if with no condition), a compiler that does not
// exist, and a source that is not Fortran. Each must return null and leave tmp_ empty, as must a
// null options pointer, compiler or source.
TEST_F(PreprocessTest, FailuresLeaveNoTemporaryBehind) {
  vrtest::ScopedEnv tmpdir("TMPDIR", tmp_.path().c_str());
  std::string broken = dir_.Write("broken.F90", "#if\nuse m\n");
  std::string fine = dir_.Write("fine.F90", "use m\n");
  std::string text = dir_.Write("notes.txt", "use m\n");
  struct Case {
    std::string source;
    const char *compiler;
  } cases[] = {
      {broken, "gfortran"},
      {fine, "/nonexistent/gfortran"},
      {text, "gfortran"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nullptr, PreprocessFortranFile(c.source.c_str(), 101, options_, c.compiler))
        << c.source << " " << c.compiler;
    EXPECT_TRUE(Entries(tmp_.path()).empty()) << c.source << " " << c.compiler;
  }
  EXPECT_EQ(nullptr, PreprocessFortranFile(fine.c_str(), 101, nullptr, "gfortran"));
  EXPECT_EQ(nullptr, PreprocessFortranFile(fine.c_str(), 101, options_, nullptr));
  EXPECT_EQ(nullptr, PreprocessFortranFile(nullptr, 101, options_, "gfortran"));
  EXPECT_TRUE(Entries(tmp_.path()).empty());
}

}  // namespace
