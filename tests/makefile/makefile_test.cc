// The prelude, directory switches, clean rule and assembly of a makefile.

#include "makefile/makefile.h"
#include "makefile/rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "depends/fortran_depends.h"
#include "view/build_view.h"
#include "view/directory_texts.h"
#include "project/project_directory.h"
#include "index/index_files.h"
#include "settings/compiler_directories.h"
#include "support/makefile_env.h"
#include "support/makefile_fixture.h"
#include "support/worked_example.h"
#include "util/files.h"
#include "util/heap.h"

namespace {

using vrtest::ReadFile;

// Wraps the generators so each test gets their output as a string, written through Capture from
// the fixture's project_ and options_.
class MakefileAssemblyTest : public vrtest::MakefileTest {
 protected:
  std::string Prelude() {
    // The prelude is generated afresh on every call, so a test changes project_ or options_ and
    // then reads the new text.
    return Capture([&](FILE *f) { GeneratePrelude(&project_, &options_, f); });
  }
  std::string Clean(int32_t progress) {
    // progress chooses whether the clean rule echoes what it deletes;
    // CleanDeletesObjectsWithTheirModuleFiles shows that any non-zero value gives the same output.
    return Capture([&](FILE *f) { GenerateClean(&project_, progress, f); });
  }
  std::string Directories(std::initializer_list<const char *> entries) {
    TextList list = nullptr;
    // Entries are resolved against the project file's directory, so relative names here land in
    // the fixture's Dir().
    for (const char *entry : entries) list = AddBuildDirectory(list, entry);
    std::string text = Capture([&](FILE *f) {
      GenerateDirectoryFlags("IDIR", "I", list, &options_, project_.filename, f);
    });
    // The list is built here and freed after the capture, so each call leaves no directory entries
    // behind.
    ClearSimpleHeapNodes(list);
    return text;
  }
  // The definition of `name` in the prelude: its line and the comment and
  // empty lines that follow it.
  static std::string Definition(const std::string &prelude, const std::string &name) {
    // A leading newline is searched for so that a name does not match inside a longer one; for
    // example, FLAGS= does not match CFLAGS=. A definition on the very first line is therefore
    // never found.
    size_t start = prelude.find("\n" + name + "=");
    if (start == std::string::npos) return "<missing>";
    start++;
    size_t end = prelude.find('\n', start);
    // Extends end over each following line that is empty or starts with '#' and stops before the
    // first other line. For example, "A=1\n\n# warning\nB=2" gives "A=1\n\n# warning\n".
    while (end != std::string::npos) {
      end++;
      if (end < prelude.size() && prelude[end] != '\n' && prelude[end] != '#') break;
      end = prelude.find('\n', end);
    }
    // If the text ends inside that run, the rest of the prelude is taken.
    return prelude.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  // The placeholder's switch as this test program resolves it: the
  // directory beside the executable's bin directory, when it exists.
  static std::string PlaceholderSwitch(const char *placeholder, const char *letter) {
    // Without a base directory, CheckDefaultDirectory resolves against the executable, as
    // PlaceholderNames checks. A switch is expected only when that directory exists, so the
    // expectations hold with or without it.
    char *path = CheckDefaultDirectory(placeholder, nullptr);
    std::string text = path != nullptr && DirectoryExists(path) ? std::string("-") + letter + path + " " : "";
    free(path);
    return text;
  }
};

// Only exact, case-sensitive names count as placeholders, so a trailing space or lower case fails.
// With base "." only the include and library placeholders resolve to a path; the four others are
// recognised but give nullptr.
TEST_F(MakefileAssemblyTest, PlaceholderNames) {
  struct Case {
    const char *text;
    int placeholder;
    bool resolved;
  } cases[] = {
      {"Default Include Directory", 1, true},
      {"Default Library Directory", 1, true},
      {"Default Add-On Directory", 1, false},
      {"Default Add-On Include Directory", 1, false},
      {"Default Windows Include Directory", 1, false},
      {"Default Windows Library Directory", 1, false},
      {"default include directory", 0, false},
      {"Default Include Directory ", 0, false},
      {"include", 0, false},
      {"", 0, false},
      {nullptr, 0, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.placeholder, IsDefaultDirectory(c.text)) << (c.text ? c.text : "null");
    char *resolved = CheckDefaultDirectory(c.text, ".");
    EXPECT_EQ(c.resolved, resolved != nullptr) << (c.text ? c.text : "null");
    free(resolved);
  }
  char *executable = GetExecutableDirectory();
  ASSERT_NE(nullptr, executable);
  for (auto [placeholder, leaf] : {std::pair{"Default Include Directory", "include"},
                                   std::pair{"Default Library Directory", "lib"}}) {
    char *resolved = CheckDefaultDirectory(placeholder, nullptr);
    ASSERT_NE(nullptr, resolved);
    // ../ is appended directly, so the executable directory is expected to end in a slash. The
    // expectation is canonicalised when realpath can resolve it, as the resolved path is.
    std::string expected = std::string(executable) + "../" + leaf + "/";
    char canonical[4096];
    if (realpath(expected.c_str(), canonical) != nullptr) expected = canonical;
    EXPECT_EQ(expected, resolved);
    free(resolved);
  }
  free(executable);
}

TEST_F(MakefileAssemblyTest, FullMakefilePath) {
  struct Case {
    const char *filename, *makefile, *expected;
  } cases[] = {
      {"/nonexistent/p/demo.prj", "Makefile.demo", "/nonexistent/p/Makefile.demo"},
      {"/nonexistent/p/demo.prj", "out/Makefile", "/nonexistent/p/out/Makefile"},
      // The make tool is given an absolute makefile name as it stands.
      {"/nonexistent/p/demo.prj", "/nonexistent/q/Makefile", "/nonexistent/q/Makefile"},
      {nullptr, "Makefile", nullptr},
      {"/nonexistent/p/demo.prj", nullptr, nullptr},
  };
  for (const Case &c : cases) {
    SetText(&project_.filename, c.filename);
    SetText(&project_.options->build_options->makefile, c.makefile);
    // The makefile name is joined to the project file's directory unless it is absolute. A null
    // project file name or a null makefile name gives nullptr.
    char *path = GetFullMakefilePath(&project_);
    EXPECT_STREQ(c.expected, path) << (c.makefile ? c.makefile : "null");
    free(path);
  }
  EXPECT_EQ(nullptr, GetFullMakefilePath(nullptr));
}

// Existing directories become -I switches, each followed by a space. A name with a space is
// quoted, parentheses are escaped with backslashes for make, and $(%NAME) expands the environment
// variable. Each missing directory adds its own warning comment after the IDIR line, in entry
// order. Unresolved placeholders are dropped without a warning.
TEST_F(MakefileAssemblyTest, DirectorySwitches) {
  vrtest::MakeDirs(Path("inc"));
  vrtest::MakeDirs(Path("my inc"));
  vrtest::MakeDirs(Path("x(86)/inc"));
  // Sets the variable that the $(%VRTEST_INCLUDE_ROOT) entry expands, pointing it at the test
  // directory.
  vrtest::ScopedEnv env("VRTEST_INCLUDE_ROOT", Dir().c_str());
  const std::string inc = Path("inc");
  struct Case {
    std::initializer_list<const char *> entries;
    std::string expected;
  } cases[] = {
      {{"inc"}, "IDIR=-I" + inc + " \n\n"},
      {{"./inc"}, "IDIR=-I" + inc + " \n\n"},
      {{"missing"}, "IDIR=\n# warning - directory error: missing\n\n"},
      {{"my inc"}, "IDIR=-I\"" + Path("my inc") + "\" \n\n"},
      {{"x(86)/inc"}, "IDIR=-I" + Dir() + "/x\\(86\\)/inc \n\n"},
      {{inc.c_str()}, "IDIR=-I" + inc + " \n\n"},
      {{"$(%VRTEST_INCLUDE_ROOT)/inc"}, "IDIR=-I" + inc + " \n\n"},
      {{"a", "inc", "/nonexistent/b"},
       "IDIR=-I" + inc + " \n# warning - directory error: a\n# warning - directory error: /nonexistent/b\n\n"},
      {{"Default Add-On Directory", "Default Windows Include Directory"}, "IDIR=\n\n"},
      {{"Default Include Directory"}, "IDIR=" + PlaceholderSwitch("Default Include Directory", "I") + "\n\n"},
      {{}, "IDIR=\n\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.expected, Directories(c.entries)) << (c.entries.size() ? *c.entries.begin() : "none");
  }
  // Without a compiler base path nothing at all is written.
  options_.fortran_location = nullptr;
  EXPECT_EQ("", Directories({"inc"}));
}

TEST_F(MakefileAssemblyTest, PreludeWithoutIncludeDirectories) {
  // With both directory lists emptied, neither IDIR nor LDIR is defined. RCFLAGS and CFLAGS still
  // name $(IDIR), which make expands to nothing.
  RemoveAllBuildDirectories(project_.options, project_.options->file_options->include_directories);
  RemoveAllBuildDirectories(project_.options, project_.options->file_options->library_directories);
  std::string prelude = Prelude();
  EXPECT_EQ(std::string::npos, prelude.find("IDIR=")) << prelude;
  EXPECT_EQ(std::string::npos, prelude.find("LDIR=")) << prelude;
  EXPECT_NE(std::string::npos, prelude.find("RM=rm -f\n\n\nOPTFLAGS= -g -gdwarf-4\n\n")) << prelude;
  EXPECT_EQ("RCFLAGS=-O coff --use-temp-file $(IDIR)\n\n", Definition(prelude, "RCFLAGS"));
  EXPECT_EQ("CFLAGS=$(SPECIALFLAGS) $(OPTFLAGS) $(IDIR) $(PRJ_CFLAGS)\n\n", Definition(prelude, "CFLAGS"));
}

TEST_F(MakefileAssemblyTest, PreludeToolsBannerAndMissingLibraryDirectory) {
  // With the resource compiler location null, no tool line appears for it between PRJTK and RM.
  options_.wrc_location = nullptr;
  RemoveAllBuildDirectories(project_.options, project_.options->file_options->include_directories);
  // libs does not exist, so LDIR holds only the default library switch and is followed by a
  // warning line.
  project_.options->file_options->library_directories =
      AddBuildDirectory(project_.options->file_options->library_directories, "libs");
  std::string prelude = Prelude();
  const std::string head =
      "#\n# Automagically generated by Corvane Vendrel 3.41\n#\nFC=\"gfortran\"\nCC=\"gcc\"\nAR=\"ar\"\n"
      "PRJTK=\"vrprjtk\"\nRM=rm -f\n\nLDIR=" +
      PlaceholderSwitch("Default Library Directory", "L") + "\n# warning - directory error: libs\n\n\n";
  EXPECT_EQ(head, prelude.substr(0, head.size())) << prelude;
}

TEST_F(MakefileAssemblyTest, SpecialFlagsFollowTheErrorLimit) {
  struct Case {
    int limit;
    const char *expected;
  } cases[] = {{-30, "SPECIALFLAGS=\n\n"}, {0, "SPECIALFLAGS=\n\n"}, {25, "SPECIALFLAGS=-fmax-errors=25 \n\n"}};
  for (const Case &c : cases) {
    options_.limit_errors = c.limit;
    EXPECT_EQ(c.expected, Definition(Prelude(), "SPECIALFLAGS")) << c.limit;
  }
}

// A relative module directory is made absolute against the project directory and quoted when it
// holds a space. An empty or null one gives no -J switch, and an absolute one is used as it stands
// even though it does not exist.
TEST_F(MakefileAssemblyTest, ModuleOutputSwitch) {
  struct Case {
    const char *module_directory;
    std::string expected;
  } cases[] = {
      {"modules", "-J" + Path("modules") + " "},
      {"", ""},
      {nullptr, ""},
      {"my mods", "-J\"" + Path("my mods") + "\" "},
      {"/nonexistent/mods", "-J/nonexistent/mods "},
  };
  for (const Case &c : cases) {
    SetText(&project_.options->file_options->module_directory, c.module_directory);
    EXPECT_EQ("FFLAGS=$(SPECIALFLAGS) $(OPTFLAGS) $(IDIR) $(PRJ_FFLAGS) " + c.expected + "\n\n",
              Definition(Prelude(), "FFLAGS"))
        << (c.module_directory ? c.module_directory : "null");
  }
}

// The compiler runs in the project directory: a module directory that does
// not exist yet is still named absolutely when the toolkit was started
// elsewhere with a relative project file name.
TEST_F(MakefileAssemblyTest, ModuleOutputSwitchIsAbsoluteFromAnotherDirectory) {
  vrtest::MakeDirs(Path("p"));
  SetText(&project_.filename, "p/demo.prj");
  EXPECT_EQ("FFLAGS=$(SPECIALFLAGS) $(OPTFLAGS) $(IDIR) $(PRJ_FFLAGS) -J" + Path("p/modules") + " \n\n",
            Definition(Prelude(), "FFLAGS"));
  int32_t plot = AddSource("p/plot.f90");
  AddSource("p/other.f90");
  // Requiring the module morvel makes the rules start with MORVEL_MODFLAG, the module name in
  // upper case, carrying the same absolute -J switch as FFLAGS.
  Requires(plot, "morvel");
  std::string rules = Rules();
  EXPECT_EQ("MORVEL_MODFLAG=-J" + Path("p/modules") + " \n", rules.substr(0, rules.find('\n') + 1));
  char *directory = GetAbsoluteProjectDir(&project_);
  EXPECT_STREQ(Path("p").c_str(), directory);
  free(directory);
}

TEST_F(MakefileAssemblyTest, LinkFlagsAndLibraries) {
  vrtest::PkgConfigPackages packages;  // none defined: no MPI, no X11
  // PRJ_LFLAGS starts with the project's own link flags, and libraries chosen by options are
  // appended after them.
  EXPECT_EQ("PRJ_LFLAGS=\n\n", Definition(Prelude(), "PRJ_LFLAGS"));
  SetText(&project_.options->compiler_flags->link_flags, "-lm");
  EXPECT_EQ("PRJ_LFLAGS=-lm\n\n", Definition(Prelude(), "PRJ_LFLAGS"));
  project_.options->linker_options->link_lapack = 1;
  EXPECT_EQ("PRJ_LFLAGS=-lm -lvropenblas -lpthread\n\n", Definition(Prelude(), "PRJ_LFLAGS"));
  // Coarrays and MPI with neither package installed add nothing.
  project_.options->fortran_options->enable_coarrays = 1;
  EXPECT_EQ("PRJ_LFLAGS=-lm -lvropenblas -lpthread\n\n", Definition(Prelude(), "PRJ_LFLAGS"));
  project_.options->fortran_options->enable_coarrays = 0;
  project_.options->linker_options->link_mpi_library = 1;
  EXPECT_EQ("PRJ_LFLAGS=-lm -lvropenblas -lpthread\n\n", Definition(Prelude(), "PRJ_LFLAGS"));
}

// The first package found is linked, with the line end pkg-config printed.
TEST_F(MakefileAssemblyTest, CoarrayAndMpiLibrariesFromPkgConfig) {
  // Each case installs a new package set, and only the libs text of the chosen package is linked.
  // The expectations need caf-mpich chosen over caf-openmpi and mpich-fort over ompi-fort, and a
  // coarray package chosen over an MPI one when both options are on.
  struct Case {
    int coarrays, mpi;
    std::vector<std::pair<const char *, const char *>> packages;
    const char *expected;  // the start of the value
  } cases[] = {
      {1, 0, {{"caf-openmpi", "-lcaf_openmpi"}}, " -lcaf_openmpi"},
      {1, 0, {{"caf-mpich", "-lcaf_mpich"}, {"caf-openmpi", "-lcaf_openmpi"}}, " -lcaf_mpich"},
      {1, 1, {{"caf-mpich", "-lcaf_mpich"}, {"mpich-fort", "-lmpifort"}}, " -lcaf_mpich"},
      {0, 1, {{"ompi-fort", "-lmpi_mpifh"}}, " -lmpi_mpifh"},
      {0, 1, {{"mpich-fort", "-lmpifort"}, {"ompi-fort", "-lmpi_mpifh"}}, " -lmpifort"},
      {0, 0, {{"mpich-fort", "-lmpifort"}}, ""},
  };
  for (const Case &c : cases) {
    vrtest::PkgConfigPackages packages;
    for (auto &[name, libs] : c.packages) packages.Add(name, "", libs);
    project_.options->fortran_options->enable_coarrays = c.coarrays;
    project_.options->linker_options->link_mpi_library = c.mpi;
    std::string prelude = Prelude();
    size_t at = prelude.find("PRJ_LFLAGS=");
    ASSERT_NE(std::string::npos, at);
    size_t end = prelude.find("\nFFLAGS=", at) + 1;
    // The value runs from just after "PRJ_LFLAGS=", which is 11 characters, up to and including
    // the newline before FFLAGS. It therefore keeps the trailing empty lines, and it assumes
    // FFLAGS follows PRJ_LFLAGS.
    std::string value = prelude.substr(at + 11, end - at - 11);
    EXPECT_EQ(c.expected, value.substr(0, strlen(c.expected))) << value;
    if (c.expected[0] != '\0') {
      // The captured line end adds one more empty line.
      EXPECT_EQ("\n\n\n", value.substr(value.size() - 3)) << value;
      EXPECT_EQ(std::string::npos, value.find("not found")) << value;
    } else {
      EXPECT_EQ("\n\n", value);
    }
  }
}

// Requiring morvel appends -pthread -lmorvel -lX11 -lstdc++ after any link flags, and static mode
// 4 adds -ldl. An x11 package adds the libraries it lists beyond -lX11, here -lxcb at the end,
// without repeating -lX11.
TEST_F(MakefileAssemblyTest, PlottingLibraryLinkFlags) {
  int32_t plot = AddSource("src/plot.f90");
  AddSource("src/other.f90");
  Requires(plot, "morvel");
  struct Case {
    int static_mode;
    const char *link_flags;
    bool x11;
    const char *expected;
  } cases[] = {
      {0, "", false, "-pthread -lmorvel -lX11 -lstdc++"},
      {4, "", false, "-pthread -lmorvel -lX11 -lstdc++ -ldl"},
      {0, "-lm", false, "-lm -pthread -lmorvel -lX11 -lstdc++"},
      {0, "", true, "-pthread -lmorvel -lX11 -lstdc++ -lxcb"},
  };
  for (const Case &c : cases) {
    vrtest::PkgConfigPackages packages;
    if (c.x11) packages.Add("x11", "", "-lX11 -lxcb");
    project_.options->linker_options->static_linking_mode = c.static_mode;
    SetText(&project_.options->compiler_flags->link_flags, c.link_flags);
    EXPECT_EQ(std::string("PRJ_LFLAGS=") + c.expected + "\n\n", Definition(Prelude(), "PRJ_LFLAGS"));
  }
}

TEST_F(MakefileAssemblyTest, CleanDeletesObjectsWithTheirModuleFiles) {
  int32_t a = AddSource("src/a.f90");
  Provides(a, "a");
  Provides(a, "a:sub");
  AddSource("src/b.c");
  int32_t c = AddSource("src/c.f90", false);  // disabled: object only
  Provides(c, "c");
  AddSource("src/d.h");
  AddSource("src/e.inc");
  AddSource("lib/libz.a");
  EXPECT_EQ(
      "clean: .SYMBOLIC\n"
      "\t@echo Deleting build/a.o and related files\n"
      "\t@$(RM) \"build/a.o\" \"modules/a.mod\" \"modules/a.smod\" \"modules/a@sub.smod\"\n"
      "\t@echo Deleting build/b.o and related files\n\t@$(RM) \"build/b.o\"\n"
      "\t@echo Deleting build/c.o and related files\n\t@$(RM) \"build/c.o\"\n"
      "\t@echo Deleting demo\n\t@$(RM) \"demo\"\n\n",
      Clean(1));
  // Any non-zero value shows progress here.
  EXPECT_EQ(Clean(1), Clean(2));
  // Without progress the echo lines are gone and the commands lose their @ prefix, so make prints
  // each command itself.
  EXPECT_EQ(
      "clean: .SYMBOLIC\n"
      "\t$(RM) \"build/a.o\" \"modules/a.mod\" \"modules/a.smod\" \"modules/a@sub.smod\"\n"
      "\t$(RM) \"build/b.o\"\n\t$(RM) \"build/c.o\"\n\t$(RM) \"demo\"\n\n",
      Clean(0));
}

TEST_F(MakefileAssemblyTest, CleanDeletesTheObjectListAndDefaultResource) {
  // With these forty long-named sources the expected rule first deletes build/objects.lst.
  for (int i = 0; i < 40; i++) AddSource("src/s" + std::to_string(100 + i) + std::string(80, 'x') + ".f90");
  // A set icon adds the default resource file to the deletions, just before the executable.
  SetText(&project_.options->icon, "app.ico");
  std::string text = Clean(1);
  const std::string head = "clean: .SYMBOLIC\n\t@echo Deleting object list\n\t@$(RM) \"build/objects.lst\"\n";
  EXPECT_EQ(head, text.substr(0, head.size())) << text;
  const std::string tail =
      "\t@echo Deleting default icon resource\n\t@$(RM) \"build/vr_default_resource.res\"\n"
      "\t@echo Deleting demo\n\t@$(RM) \"demo\"\n\n";
  EXPECT_EQ(tail, text.substr(text.size() - tail.size())) << text;
}

TEST_F(MakefileAssemblyTest, ResultCodes) {
  // A null project or null options is refused before anything is opened.
  EXPECT_EQ(MAKEFILE_NO_INPUT, GenerateMakefile(nullptr, &options_));
  EXPECT_EQ(MAKEFILE_NO_INPUT, GenerateMakefile(&project_, nullptr));
  SetText(&project_.options->build_options->makefile, "missing/dir/Makefile");
  // A makefile whose directory does not exist cannot be opened.
  EXPECT_EQ(MAKEFILE_CANNOT_OPEN, GenerateMakefile(&project_, &options_));
  // A makefile that cannot be written completely is a failure.
  SetText(&project_.options->build_options->makefile, "/dev/full");
  EXPECT_EQ(MAKEFILE_WRITE_FAILED, GenerateMakefile(&project_, &options_));
  // The locks are free again after every outcome.
  ASSERT_EQ(1, LockDependencies());
  ReleaseDependencies();

  SetText(&project_.options->build_options->makefile, "Makefile.demo");
  // A disabled source and an include file leave nothing to link. The makefile is still written in
  // full, with the banner, the clean rule and an executable rule without objects, and the result
  // is MAKEFILE_NO_FILES.
  AddSource("src/old.f90", false);
  AddSource("src/defs.inc");
  EXPECT_EQ(MAKEFILE_NO_FILES, GenerateMakefile(&project_, &options_));
  std::string text = ReadFile(Path("Makefile.demo"));
  EXPECT_EQ(0u, text.find("#\n# Automagically generated by")) << text;
  EXPECT_NE(std::string::npos, text.find("clean: .SYMBOLIC\n")) << text;
  EXPECT_EQ("\"demo\": \n\t@echo Generating demo\n\t@$(FC) -o \"demo\" $(SPECIALFLAGS) $(LDIR) $(PRJ_LFLAGS)\n\n"
            "all: \"demo\" .SYMBOLIC\n\n",
            text.substr(text.find("\"demo\": ")))
      << text;

  AddSource("src/main.f90");
  // One enabled Fortran source is enough for MAKEFILE_OK, and the lock is free again afterwards.
  EXPECT_EQ(MAKEFILE_OK, GenerateMakefile(&project_, &options_));
  ASSERT_EQ(1, LockDependencies());
  ReleaseDependencies();

  SetText(&project_.filename, nullptr);
  EXPECT_EQ(MAKEFILE_NO_PROJECT_FILE, GenerateMakefile(&project_, &options_));
}

// The worked example of the makefile layout, written in-process from real
// sources scanned by the real dependency scanner.



TEST_F(MakefileAssemblyTest, WorkedExample) {
  vrtest::PkgConfigPackages packages;
  SetText(&project_.filename, "demo.prj");  // as given on the command line
  SetText(&project_.options->build_options->makefile, "Makefile.demo");
  vrtest::MakeDirs(Path("modules"));
  int32_t mathmod = AddSource("src/mathmod.f90", true, true,
                              "module mathmod\n  implicit none\ncontains\n  pure function twice(x) result(y)\n"
                              "    real, intent(in) :: x\n    real :: y\n    y = 2 * x\n  end function twice\n"
                              "end module mathmod\n");
  int32_t main = AddSource("src/main.f90", true, true,
                           "program main\n  use mathmod\n  implicit none\n  print *, twice(2.0)\nend program main\n");
  // Scanning records the dependency data, so main's use of mathmod is known before the makefile is
  // generated.
  PerformDependencyCheck(mathmod, "gfortran");
  PerformDependencyCheck(main, "gfortran");

  ASSERT_EQ(MAKEFILE_OK, GenerateMakefile(&project_, &options_));
  std::string expected = vrtest::kWorkedExampleMakefile;
  // The reference text uses sample paths. Each is replaced by the switch or directory this run
  // produces, which is an empty string when a default directory is absent.
  vrtest::SubstituteAll(expected, "-I/opt/vendrel/include ", PlaceholderSwitch("Default Include Directory", "I"));
  vrtest::SubstituteAll(expected, "-L/opt/vendrel/lib ", PlaceholderSwitch("Default Library Directory", "L"));
  vrtest::SubstituteAll(expected, "/home/u/demo", Dir());
  const std::string first = ReadFile(Path("Makefile.demo"));
  EXPECT_EQ(expected, first);
  // Regenerating an unchanged project gives the same bytes.
  ASSERT_EQ(MAKEFILE_OK, GenerateMakefile(&project_, &options_));
  EXPECT_EQ(first, ReadFile(Path("Makefile.demo")));
}

}  // namespace
