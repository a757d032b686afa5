// The wmake program as vrprjtk runs it: wmake -h -e -f "<makefile>" all.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vrtest::Run;
using vrtest::RunResult;
using vrtest::TempDir;

RunResult Wmake(const TempDir &dir, std::vector<std::string> args) {
  args.insert(args.begin(), vrtest::WmakePath());
  return Run(args, dir.path());
}

TEST(WmakeProgram, CommandLine) {
  struct CommandCase {
    const char *what;
    std::vector<std::string> args;
    const char *makefile;  // written as "Makefile.x"
    int status;
    const char *out;
    const char *err;
  } cases[] = {
      {"echo without tab under -h", {"-h", "-f", "Makefile.x", "all"},
       "all: .SYMBOLIC\n\techo hello\n", 0, "echo hello\nhello\n", ""},
      {"echo with tab by default", {"-f", "Makefile.x"}, "all: .SYMBOLIC\n\techo hello\n", 0,
       "\techo hello\nhello\n", ""},
      {"targets left to right", {"-h", "-f", "Makefile.x", "b", "a"},
       "a: .SYMBOLIC\n\t@echo A\nb: .SYMBOLIC\n\t@echo B\n", 0, "B\nA\n", ""},
      {"command-line macros override the makefile", {"-h", "-f", "Makefile.x", "v=2", "all"},
       "V = 1\nall: .SYMBOLIC\n\t@echo $(V)\n", 0, "2\n", ""},
      {"unknown option", {"-q", "-f", "Makefile.x"}, "all: .SYMBOLIC\n", 2, "", nullptr},
      {"missing makefile", {"-h", "-f", "nowhere.mk"}, "all: .SYMBOLIC\n", 2, "",
       "Error(E32): Opening file (nowhere.mk): No such file or directory\n"
       "Error(E02): Make execution terminated\n"},
      {"an error while reading builds nothing", {"-h", "-f", "Makefile.x", "all"},
       "all: .SYMBOLIC\n\t@echo built\nx: y .BOGUS\n", 2, "",
       "Makefile.x(3): Error(E09): Unknown dot-name (.BOGUS)\nError(E02): Make execution terminated\n"},
      {"a warning does not stop the build", {"-h", "-f", "Makefile.x", "all"},
       "\tstray\nall: .SYMBOLIC\n\t@echo built\n", 0, "built\n",
       "Makefile.x(1): Warning(W20): Command list does not belong to any target\n"},
      {"failing command", {"-h", "-e", "-f", "Makefile.x", "all"},
       "all: .SYMBOLIC\n\t@echo before\n\t@exit 1\n\t@echo after\n", 2, "before\n",
       "Error(E42): Last command making (all) returned a bad status\n"
       "Error(E02): Make execution terminated\n"},
      {"missing file", {"-h", "-f", "Makefile.x", "all"}, "all: \"no such.f90\" .SYMBOLIC\n", 4, "",
       "Error(F38): (no such.f90) does not exist and cannot be made from existing files\n"
       "Error(E02): Make execution terminated\n"},
  };
  for (const CommandCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("Makefile.x", c.makefile);
    RunResult r = Wmake(dir, c.args);
    EXPECT_EQ(c.status, r.exit_code);
    EXPECT_EQ(c.out, r.out);
    if (c.err) {
      EXPECT_EQ(c.err, r.err);
    }
  }
}

TEST(WmakeProgram, UnknownOptionIsNamed) {
  TempDir dir;
  RunResult r = Wmake(dir, {"-z"});
  EXPECT_EQ(2, r.exit_code);
  EXPECT_EQ(0u, r.err.find("Option -z invalid\nUsage: wmake"));
  EXPECT_NE(std::string::npos, r.err.find(".EXISTSONLY"));  // the usage text documents our differences
}

TEST(WmakeProgram, DefaultMakefile) {
  TempDir dir;
  dir.Write("Makefile", "first: .SYMBOLIC\n\t@echo upper\n");
  EXPECT_EQ("upper\n", Wmake(dir, {}).out);
  dir.Write("makefile", "first: .SYMBOLIC\n\t@echo lower\n");
  EXPECT_EQ("lower\n", Wmake(dir, {}).out);
}

// A makefile laid out like vrprjtk's (CR LF line ends included), built with the
// real compiler: modules first, users recompiled only when an interface changes.
TEST(WmakeProgram, BuildsFortranModulesInOrder) {
  TempDir dir;
  std::string makefile =
      "FC=\"gfortran\"\r\n"
      "RM=rm -f\r\n"
      "FFLAGS=$(SPECIALFLAGS) $(OPTFLAGS) -J" + dir.Path("modules") + " \r\n"
      "\r\n"
      "\"build/main prog.o\": \"src/main prog.f90\" \"modules/mathmod.mod\"\r\n"
      "\t@echo Compiling src/main prog.f90\r\n"
      "\t@$(FC) -c -o \"build/main prog.o\" $(FFLAGS) \"src/main prog.f90\"\r\n"
      "\r\n"
      "\"build/mathmod.o\": \"src/mathmod.f90\"\r\n"
      "\t@echo Compiling src/mathmod.f90\r\n"
      "\t@$(FC) -c -o \"build/mathmod.o\" $(FFLAGS) \"src/mathmod.f90\"\r\n"
      "\"modules/mathmod.mod\" : \"build/mathmod.o\" .EXISTSONLY\r\n"
      "\t@echo Compiling src/mathmod.f90\r\n"
      "\t@$(FC) -c -o \"build/mathmod.o\" $(FFLAGS) \"src/mathmod.f90\"\r\n"
      "\r\n"
      "clean: .SYMBOLIC\r\n"
      "\t@$(RM) \"build/main prog.o\" \"build/mathmod.o\" \"modules/mathmod.mod\" \"demo\"\r\n"
      "\r\n"
      "\"demo\":  \"build/main prog.o\" \"build/mathmod.o\"\r\n"
      "\t@echo Creating Object List\r\n"
      "\t@echo \"build/mathmod.o\" > \"build/objects.lst\"\r\n"
      "\t\r\n"
      "\t@echo Generating demo\r\n"
      "\t@$(FC) -o \"demo\" $(SPECIALFLAGS) \"build/main prog.o\" \"-Wl,@build/objects.lst\" $(LDIR) $(PRJ_LFLAGS)\r\n"
      "\r\n"
      "all: \"demo\" .SYMBOLIC\r\n"
      "\r\n";
  dir.Write("Makefile.demo", makefile);
  dir.Write("src/main prog.f90", "program main\n  use mathmod\n  print *, twice(21)\nend program\n");
  const std::string module_v1 =
      "module mathmod\ncontains\n  integer function twice(x)\n    integer, intent(in) :: x\n"
      "    twice = 2*x\n  end function\nend module\n";
  dir.Write("src/mathmod.f90", module_v1);
  ASSERT_TRUE(vrtest::MakeDirs(dir.Path("build")));
  ASSERT_TRUE(vrtest::MakeDirs(dir.Path("modules")));
  const std::vector<std::string> args = {"-h", "-e", "-f", "Makefile.demo", "all"};

  RunResult r = Wmake(dir, args);
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("Compiling src/mathmod.f90\nCompiling src/main prog.f90\nCreating Object List\n"
            "Generating demo\n",
            r.out);
  EXPECT_NE(std::string::npos, vrtest::Run({dir.Path("demo")}).out.find("42"));

  r = Wmake(dir, args);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("", r.out);

  // Same interface, new body: only the module's own object and the target.
  dir.Write("src/mathmod.f90", module_v1.substr(0, module_v1.find("2*x")) + "x+x" +
                                   module_v1.substr(module_v1.find("2*x") + 3));
  r = Wmake(dir, args);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("Compiling src/mathmod.f90\nCreating Object List\nGenerating demo\n", r.out);

  // A new function changes the interface: the user is recompiled in the same run.
  std::string module_v2 = module_v1;
  module_v2.insert(module_v2.find("end module"),
                   "  integer function thrice(x)\n    integer, intent(in) :: x\n"
                   "    thrice = 3*x\n  end function\n");
  dir.Write("src/mathmod.f90", module_v2);
  r = Wmake(dir, args);
  EXPECT_EQ(0, r.exit_code);
  EXPECT_EQ("Compiling src/mathmod.f90\nCompiling src/main prog.f90\nCreating Object List\n"
            "Generating demo\n",
            r.out);

  // A compile error stops the run; -e removes the object that failed.
  dir.Write("src/main prog.f90", "program main\n  use mathmod\n  print *, twice(\nend program\n");
  r = Wmake(dir, args);
  EXPECT_EQ(2, r.exit_code);
  EXPECT_NE(std::string::npos,
            r.err.find("Error(E42): Last command making (build/main prog.o) returned a bad status\n"
                       "Error(E02): Make execution terminated\n"));
  EXPECT_FALSE(vrtest::PathExists(dir.Path("build/main prog.o")));

  r = Wmake(dir, {"-h", "-f", "Makefile.demo", "clean"});
  EXPECT_EQ(0, r.exit_code);
  EXPECT_FALSE(vrtest::PathExists(dir.Path("build/mathmod.o")));
  EXPECT_FALSE(vrtest::PathExists(dir.Path("modules/mathmod.mod")));
}

// Lock descriptors handed over in WMAKE_LOCK_FDS: kept (the lock is still
// held while the commands run), passed to no command, the variable gone;
// a descriptor that is not open on the named file is not touched.
TEST(WmakeProgram, HandedLocksAreKeptFromTheCommands) {
  TempDir dir;
  dir.Write("lock", "");
  const int fd = open((dir.path() + "/lock").c_str(), O_RDWR);  // inherited by wmake
  ASSERT_GT(fd, 2);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  struct stat info;
  ASSERT_EQ(0, fstat(fd, &info));
  const std::string identity = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  const int other = open("/dev/null", O_RDONLY);  // inherited too, named wrongly
  ASSERT_GT(other, 2);
  dir.Write("Makefile.x",
            "all: .SYMBOLIC\n"
            "\t@if [ -e /proc/self/fd/" + std::to_string(fd) + " ]; then echo lock passed; fi\n"
            "\t@if [ -e /proc/self/fd/" + std::to_string(other) + " ]; then echo other passed; fi\n"
            "\t@echo \"[$$WMAKE_LOCK_FDS]\"\n"
            "\t@flock -n lock true || echo locked\n");
  const std::string handed = std::to_string(fd) + ":" + identity + "," + std::to_string(other) + ":" + identity;
  RunResult r = vrtest::Run({vrtest::WmakePath(), "-h", "-f", "Makefile.x", "all"}, dir.path(),
                            {"WMAKE_LOCK_FDS=" + handed});
  close(other);
  close(fd);
  EXPECT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ("other passed\n[]\nlocked\n", r.out);
}

}  // namespace
