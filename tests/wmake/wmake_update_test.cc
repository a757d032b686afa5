#include "wmake_update.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "wmake_log.h"
#include "wmake_model.h"
#include "wmake_parser.h"

namespace {

struct MakeResult {
  int status = -1;
  std::string out;  // echoed commands
  std::string err;  // diagnostics
};

// Each test runs in a fresh temporary directory, the current directory of the
// updater, with file times set relative to the start of the test.
class WmakeUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    saved_cwd_ = cwd;
    ASSERT_EQ(0, chdir(dir_.path().c_str()));
    now_ = time(nullptr);
  }
  void TearDown() override { EXPECT_EQ(0, chdir(saved_cwd_.c_str())); }

  // Creates `name` (and its directories) if needed and sets its modification
  // time to `seconds` before the start of the test, plus `nanoseconds`.
  void Age(const std::string &name, int seconds, long nanoseconds = 0) {
    if (!vrtest::PathExists(name)) dir_.Write(name, "");
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = now_ - seconds;
    times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(0, utimensat(AT_FDCWD, name.c_str(), times, 0)) << name;
  }

  MakeResult Make(const std::string &text, std::vector<const char *> goals, bool erase = false,
                  bool no_tab = true, const char *command_log = nullptr, int jobs = 1) {
    WmRunOptions options;
    options.no_tab = no_tab;
    options.erase_on_error = erase;
    options.command_log = command_log;
    options.jobs = jobs;
    return MakeWith(text, goals, options);
  }

  // Runs with `options`, its output streams replaced by captured ones.
  MakeResult MakeWith(const std::string &text, std::vector<const char *> goals, WmRunOptions options) {
    MakeResult result;
    WmMakefile mf;
    if (!WmParseText(&mf, "Makefile", text.data(), text.size())) {
      for (const WmDiagnostic &d : mf.diagnostics) result.err += d.text + "\n";
      return result;
    }
    char *out_text = nullptr, *err_text = nullptr;
    size_t out_size = 0, err_size = 0;
    options.out = open_memstream(&out_text, &out_size);
    options.err = open_memstream(&err_text, &err_size);
    result.status = WmMakeGoals(&mf, goals.data(), static_cast<int>(goals.size()), &options);
    fclose(options.out);
    fclose(options.err);
    result.out = out_text;
    result.err = err_text;
    free(out_text);
    free(err_text);
    return result;
  }

  static std::string Log() { return vrtest::ReadFile("log"); }

  vrtest::TempDir dir_;
  std::string saved_cwd_;
  time_t now_ = 0;
};

struct UpdateCase {
  const char *what;
  const char *makefile;
  std::vector<std::pair<const char *, int>> files;  // name, age in seconds
  const char *goal;
  int status;
  const char *log;       // what the commands appended to ./log
  const char *err;       // diagnostics, exactly
};

const UpdateCase kUpdateCases[] = {
    {"missing target is made", "a.o: a.f\n\t@echo a.o >> log\n\t@touch a.o\n", {{"a.f", 10}}, "a.o",
     0, "a.o\n", ""},
    {"up to date", "a.o: a.f\n\t@echo a.o >> log\n", {{"a.f", 20}, {"a.o", 10}}, "a.o", 0, "", ""},
    {"newer dependent", "a.o: a.f\n\t@echo a.o >> log\n", {{"a.f", 10}, {"a.o", 20}}, "a.o", 0,
     "a.o\n", ""},
    {"equal times are up to date", "a.o: a.f\n\t@echo a.o >> log\n", {{"a.f", 10}, {"a.o", 10}}, "a.o",
     0, "", ""},
    {"missing dependent without rule", "a.o: a.f\n\t@echo a.o >> log\n", {}, "a.o", 4, "",
     "Error(F38): (a.f) does not exist and cannot be made from existing files\n"},
    {"left to right, depth first, each once",
     "all: x y .SYMBOLIC\nx: z .SYMBOLIC\n\t@echo x >> log\ny: z .SYMBOLIC\n\t@echo y >> log\n"
     "z: .SYMBOLIC\n\t@echo z >> log\n",
     {}, "all", 0, "z\nx\ny\n", ""},
    {"a dependent whose commands changed its time stamp outdates a newer target",
     "a.o: gen.f\n\t@echo a.o >> log\ngen.f: .ALWAYS\n\t@echo gen >> log\n\t@touch -r old gen.f\n",
     {{"old", 30}, {"gen.f", 20}, {"a.o", 10}}, "a.o", 0, "gen\na.o\n", ""},
    {"restat: a dependent whose commands left its file alone does not",
     "a.o: gen.f\n\t@echo a.o >> log\ngen.f: .ALWAYS\n\t@echo gen >> log\n",
     {{"gen.f", 20}, {"a.o", 10}}, "a.o", 0, "gen\n", ""},
    {"recursion", "a: b\n\techo a\nb: a\n\techo b\n", {}, "a", 4,
     "", "Error(F37): Target (a) is defined recursively\n"},
    {"out-of-date target without commands", "all: a.o .SYMBOLIC\na.o: a.f\n", {{"a.f", 10}}, "all",
     4, "", "Error(F41): No DEFAULT commands for making (a.o)\n"},
    {"a goal without commands is taken as a name", "a.o: a.f\n", {{"a.f", 10}}, "a.o", 0, "", ""},
    {"target missing after its commands", "a.o: a.f\n\t@echo a.o >> log\n", {{"a.f", 10}}, "a.o", 4,
     "a.o\n", "Error(F38): (a.o) does not exist and cannot be made from existing files\n"},
    {"a goal no makefile mentions", "a: b\n", {{"n", 10}}, "n", 0, "",
     "Warning(W39): Target (n) not mentioned in any makefile\n"},
    {"symbolic target runs every time", "clean: .SYMBOLIC\n\t@echo clean >> log\n", {{"clean", 10}},
     "clean", 0, "clean\n", ""},
    {"symbolic target that was not out of date leaves its parents alone",
     "a.o: s\n\t@echo a.o >> log\ns: .SYMBOLIC\n", {{"a.o", 10}}, "a.o", 0, "", ""},
    {"symbolic target that ran outdates its parents",
     "a.o: s\n\t@echo a.o >> log\ns: .SYMBOLIC\n\t@echo s >> log\n", {{"a.o", 10}}, "a.o", 0,
     "s\na.o\n", ""},
    {"always", "a.o: a.f .ALWAYS\n\t@echo a.o >> log\n", {{"a.f", 20}, {"a.o", 10}}, "a.o", 0,
     "a.o\n", ""},
    {"several targets run the commands once each",
     "all: a b .SYMBOLIC\na b: c\n\t@echo $@ >> log\n\t@touch $@\n", {{"c", 10}}, "all", 0,
     "a\nb\n", ""},
    {"dependents and newer dependents",
     "out: x y z\n\t@echo \"$@ <$<> ?$? [$[@ $]@]\" >> log\n",
     {{"x", 30}, {"out", 20}, {"y", 10}, {"z", 10}}, "out", 0, "out <x y z> ?y z [x z]\n", ""},
    {"commands see the last macro definition",
     "V = 1\nt: .SYMBOLIC\n\t@echo $(V) >> log\nV = 2\n", {}, "t", 0, "2\n", ""},
    {"quoted names with spaces",
     "\"out dir/a b.o\": \"src x/a b.f\"\n\t@mkdir -p \"out dir\"\n\t@cp \"$<\" \"$@\"\n"
     "\t@echo \"$@\" >> log\n",
     {{"src x/a b.f", 10}}, "out dir/a b.o", 0, "out dir/a b.o\n", ""},
    {"first failing command stops the run",
     "all: a.o b.o .SYMBOLIC\na.o: a.f\n\t@echo one >> log\n\t@false\n\t@echo two >> log\n"
     "b.o: a.f\n\t@echo b >> log\n",
     {{"a.f", 10}}, "all", 2, "one\n",
     "Error(E42): Last command making (a.o) returned a bad status\n"},
    {"ignored failure", "t: .SYMBOLIC\n\t-@false\n\t@ - exit 3\n\t@echo on >> log\n", {}, "t", 0,
     "on\n", ""},
    {"a file a command rewrote is looked at again",
     "all: t1 toucher t2 .SYMBOLIC\nt1: src\n\t@echo t1 >> log\ntoucher: .SYMBOLIC\n\t@touch src\n"
     "t2: src\n\t@echo t2 >> log\n",
     {{"src", 30}, {"t1", 20}, {"t2", 20}}, "all", 0, "t2\n", ""},
    {"a file dated in the future is reported once",
     "all: a.o b.o .SYMBOLIC\na.o: a.f\n\t@echo a.o >> log\nb.o: a.f\n\t@echo b.o >> log\n",
     {{"a.f", -3600}, {"a.o", 10}, {"b.o", 10}}, "all", 0, "a.o\nb.o\n",
     "Warning: File a.f has modification time in the future\n"},
    {"command not found", "t: .SYMBOLIC\n\t@wm-no-such-command-here 2>/dev/null\n", {}, "t", 2, "",
     "Error(E14): Cannot execute (wm-no-such-command-here 2>/dev/null): command not found\n"
     "Error(E42): Last command making (t) returned a bad status\n"},
};

TEST_F(WmakeUpdate, Cases) {
  for (const UpdateCase &c : kUpdateCases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case.
    for (const char *leftover : {"log", "a.o", "b.o", "out dir/a b.o", "a", "b"}) unlink(leftover);
    for (const auto &file : c.files) Age(file.first, file.second);
    MakeResult r = Make(c.makefile, {c.goal});
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.log, Log());
    EXPECT_EQ(c.err, r.err);
    for (const auto &file : c.files) unlink(file.first);
  }
}

TEST_F(WmakeUpdate, DefaultGoalIsTheFirstTarget) {
  EXPECT_EQ(0, Make("V = 1\nfirst: .SYMBOLIC\n\t@echo first >> log\nsecond: .SYMBOLIC\n\t@echo x >> log\n",
                    {})
                   .status);
  EXPECT_EQ("first\n", Log());
  MakeResult r = Make("V = 1\n", {});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("Error: No targets to make\n", r.err);
}

// A line of plain words runs its program without the shell when execve can
// start it; a script without "#!", a program not on PATH and a line with
// shell syntax go to the shell as before: the same words, statuses and
// messages either way.
TEST_F(WmakeUpdate, PlainLinesRunWithOrWithoutTheShellAlike) {
  dir_.Write("args.sh", "#!/bin/sh\nfor a; do printf '[%s]' \"$a\" >> log; done; echo >> log\n");
  dir_.Write("bare.sh", "for a; do printf '<%s>' \"$a\" >> log; done; echo >> log\n");
  ASSERT_EQ(0, chmod("args.sh", 0755));
  ASSERT_EQ(0, chmod("bare.sh", 0755));
  MakeResult r = Make("all: .SYMBOLIC\n"
                      "\t@./args.sh \"a b\" '' c'd'\"e\"\n"
                      "\t@./bare.sh x \"y z\"\n"
                      "\t@./args.sh $$HOME > /dev/null\n"
                      "\t@cp args.sh copy.sh\n"
                      "\t-@no-such-program-anywhere x\n"
                      "\t@false\n",
                      {});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("[a b][][cde]\n<x><y z>\n[" + std::string(getenv("HOME")) + "]\n", Log());
  EXPECT_TRUE(vrtest::PathExists("copy.sh"));
  EXPECT_NE(std::string::npos, r.err.find("Error(E42): Last command making (all) returned a bad status"))
      << r.err;
}

TEST_F(WmakeUpdate, TimesComparedWithFullPrecision) {
  const char *makefile = "a.o: a.f\n\t@echo a.o >> log\n";
  Age("a.o", 5, 100);
  Age("a.f", 5, 200);
  EXPECT_EQ(0, Make(makefile, {"a.o"}).status);
  EXPECT_EQ("a.o\n", Log());
}

TEST_F(WmakeUpdate, EchoesCommands) {
  const char *makefile = "t: .SYMBOLIC\n\techo one > /dev/null  \n\t@echo two > /dev/null\n"
                         "\t- echo $@ > /dev/null\n";
  EXPECT_EQ("echo one > /dev/null\necho t > /dev/null\n", Make(makefile, {"t"}).out);
  EXPECT_EQ("\techo one > /dev/null\n\techo t > /dev/null\n", Make(makefile, {"t"}, false, false).out);
}

// The module scheme of the generated makefiles: the object depends on the
// source, the module file on the object (.EXISTSONLY), the user's object on
// the module file. Compiling writes the module file only when it changed.
const char kModuleMakefile[] =
    "all: user.o .SYMBOLIC\n"
    "user.o: user.f m.mod\n"
    "\t@echo user >> log\n"
    "\t@touch user.o\n"
    "m.o: m.f\n"
    "\t@echo m >> log\n"
    "\t@touch m.o\n"
    "\t@if [ -f interface-changed ]; then touch m.mod; fi\n"
    "m.mod: m.o .EXISTSONLY\n"
    "\t@echo mod >> log\n"
    "\t@touch m.o m.mod\n";

TEST_F(WmakeUpdate, ExistsOnlyChains) {
  struct ChainCase {
    const char *what;
    std::vector<std::pair<const char *, int>> files;
    const char *log;
  } cases[] = {
      {"up to date", {{"m.f", 50}, {"m.o", 40}, {"m.mod", 40}, {"user.f", 50}, {"user.o", 30}}, ""},
      {"implementation change: the module file stays, its user is not remade",
       {{"m.o", 40}, {"m.mod", 40}, {"m.f", 35}, {"user.f", 50}, {"user.o", 30}}, "m\n"},
      {"interface change: the rewritten module file remakes its user",
       {{"m.o", 40}, {"m.mod", 40}, {"m.f", 35}, {"user.f", 50}, {"user.o", 30},
        {"interface-changed", 60}},
       "m\nuser\n"},
      {"module file newer than its user", {{"m.f", 50}, {"m.o", 40}, {"user.f", 50}, {"user.o", 30},
                                           {"m.mod", 20}}, "user\n"},
      {"missing module file is made", {{"m.f", 50}, {"m.o", 40}, {"user.f", 50}, {"user.o", 30}},
       "mod\nuser\n"},
      {"missing user: normal rules", {{"m.f", 50}, {"m.o", 40}, {"m.mod", 40}, {"user.f", 50}},
       "user\n"},
      {"nothing built yet: the module file comes with the object",
       {{"m.f", 50}, {"user.f", 50}, {"interface-changed", 60}}, "m\nuser\n"},
  };
  for (const ChainCase &c : cases) {
    SCOPED_TRACE(c.what);
    for (const char *name : {"log", "m.o", "m.mod", "user.o", "m.f", "user.f", "interface-changed"})
      unlink(name);
    for (const auto &file : c.files) Age(file.first, file.second);
    MakeResult r = Make(kModuleMakefile, {"all"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.log, Log());
  }
}

TEST_F(WmakeUpdate, ExistingExistsOnlyTargetStillMakesItsDependents) {
  Age("x.f", 10);
  Age("x.o", 20);
  Age("m.mod", 30);
  EXPECT_EQ(0, Make("m.mod: x.o .EXISTSONLY\n\t@echo mod >> log\nx.o: x.f\n\t@echo obj >> log\n"
                    "\t@touch x.o\n",
                    {"m.mod"})
                   .status);
  EXPECT_EQ("obj\n", Log());
}

TEST_F(WmakeUpdate, EraseOnError) {
  struct EraseCase {
    const char *what;
    const char *makefile;
    bool erase;
    bool kept;
  } cases[] = {
      {"-e deletes the target", "t: s\n\t@touch t\n\t@false\n", true, false},
      {"without -e the target stays", "t: s\n\t@touch t\n\t@false\n", false, true},
      {"a symbolic target is never deleted", "t: s .SYMBOLIC\n\t@false\n", true, true},
      {"a precious target is kept", "t: s .PRECIOUS\n\t@false\n", true, true},
  };
  for (const EraseCase &c : cases) {
    SCOPED_TRACE(c.what);
    Age("t", 20);
    Age("s", 10);
    MakeResult r = Make(c.makefile, {"t"}, c.erase);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(c.kept, vrtest::PathExists("t"));
    EXPECT_EQ("Error(E42): Last command making (t) returned a bad status\n", r.err);
  }
}

TEST_F(WmakeUpdate, EnvironmentDefinitionsReachCommands) {
  EXPECT_EQ(0, Make("%WM_UPDATE_TEST = v1\nt: .SYMBOLIC\n\t@echo $$WM_UPDATE_TEST $(%wm_update_test) >> log\n",
                    {"t"})
                   .status);
  EXPECT_EQ("v1 v1\n", Log());
  unsetenv("WM_UPDATE_TEST");
}

// The log: a file target is made again when it has no entry, when its
// expanded commands or its list of dependents changed, or when any file of
// its entry (a dependent, the target itself) is not as it was when its
// commands ran, older or newer. Time stamps do not count then.
const char kLoggedMakefile[] =
    "all: a.o user.o x.o .SYMBOLIC\n"
    "a.o: a.f $(EXTRA)\n\t@echo a.o $(FLAGS) >> log\n\t@cp a.f a.o\n"
    "m.o: m.f\n\t@echo m >> log\n\t@touch m.o\n"
    "\t@if [ -f interface-changed -o ! -f m.mod ]; then touch m.mod; fi\n"
    "m.mod: m.o .EXISTSONLY\n\t@echo mod >> log\n\t@touch m.o m.mod\n"
    "user.o: user.f m.mod\n\t@echo user >> log\n\t@touch user.o\n"
    "gen.f: .ALWAYS\n\t@echo gen >> log\n\t@if [ -f regenerate ]; then touch gen.f; rm regenerate; fi\n"
    "x.o: gen.f\n\t@echo x.o >> log\n\t@touch x.o\n";

TEST_F(WmakeUpdate, LogDecisions) {
  const std::string plain = "FLAGS = -O1\nEXTRA =\n";
  struct LogCase {
    const char *what;
    const char *change;   // shell commands run between the two builds
    std::string header;   // macros of the second build
    const char *made;     // what the second build made
  } cases[] = {
      {"up to date: the .ALWAYS generator leaves its file alone (restat)", "", plain, "gen\n"},
      {"no entry", "echo '# wmake log 2' > cmd.log", plain, "a.o -O1\nm\nuser\ngen\nx.o\n"},
      {"changed commands", "", "FLAGS = -O2\nEXTRA =\n", "a.o -O2\ngen\n"},
      {"changed list of dependents: an older one added", "", "FLAGS = -O1\nEXTRA = b.f\n", "a.o -O1\ngen\n"},
      {"older dependent: an old copy moved over the source",
       "echo new > a.new && touch -r old.f a.new && mv a.new a.f", plain, "a.o -O1\ngen\n"},
      {"newer dependent", "sleep 0.01; echo more >> a.f", plain, "a.o -O1\ngen\n"},
      {"rewritten target: a truncated object newer than its source", ": > a.o", plain, "a.o -O1\ngen\n"},
      {"restat target whose commands rewrote its file", "touch regenerate", plain, "gen\nx.o\n"},
      {".EXISTSONLY: a body edit leaves the module file, its user stays", "echo body >> m.f", plain,
       "m\ngen\n"},
      {".EXISTSONLY: an interface edit rewrites it, its user is made",
       "echo interface >> m.f; touch interface-changed", plain, "m\nuser\ngen\n"},
      {".EXISTSONLY: an older module file put in its place: its compile runs again, then its user",
       "touch -r old.f m.mod", plain, "m\nuser\ngen\n"},
  };
  for (const LogCase &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, system("rm -f log cmd.log *.o m.mod regenerate interface-changed a.new"));
    for (const char *name : {"a.f", "m.f", "user.f", "gen.f"}) {
      dir_.Write(name, name);
      Age(name, 100);
    }
    Age("b.f", 300);
    Age("old.f", 200);
    MakeResult first = Make(plain + kLoggedMakefile, {"all"}, false, true, "cmd.log");
    ASSERT_EQ(0, first.status) << first.err;
    ASSERT_EQ("a.o -O1\nm\nuser\ngen\nx.o\n", Log());
    unlink("log");
    ASSERT_EQ(0, system(c.change));
    MakeResult second = Make(c.header + kLoggedMakefile, {"all"}, false, true, "cmd.log");
    EXPECT_EQ(0, second.status) << second.err;
    EXPECT_EQ("", second.err);
    EXPECT_EQ(c.made, Log());
    unlink("log");
    MakeResult third = Make(c.header + kLoggedMakefile, {"all"}, false, true, "cmd.log");
    EXPECT_EQ(0, third.status) << third.err;
    EXPECT_EQ("gen\n", Log()) << "a third build makes nothing";
  }
}

// The log's file: what it keeps, and a log that cannot be used.
TEST_F(WmakeUpdate, LogFile) {
  const char *makefile = "a.o: a.f\n\t@echo a.o >> log\n\t@touch a.o\n";
  Age("a.f", 30);
  Age("a.o", 20);
  struct FileCase {
    const char *what;
    const char *log_text;  // written to the log first
    const char *made;
  } cases[] = {
      {"a log of another format counts as none", "# wmake command log 1\n0000000000000001 a.o\n", "a.o\n"},
      {"a torn line ends the reading", "# wmake log 2\nf 1 2 3", "a.o\n"},
      {"and the log is whole again", nullptr, ""},
  };
  for (const FileCase &c : cases) {
    SCOPED_TRACE(c.what);
    unlink("log");
    if (c.log_text) dir_.Write("cmd.log", c.log_text);
    MakeResult r = Make(makefile, {"a.o"}, false, true, "cmd.log");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.made, Log());
  }
  // Entries of targets no longer in the makefile go when it is compacted.
  dir_.Write("cmd.log", vrtest::ReadFile("cmd.log") + "f 1 1 1 1 gone.o\ne 0000000000000001 2\nbroken");
  Make(makefile, {"a.o"}, false, true, "cmd.log");
  std::string kept = vrtest::ReadFile("cmd.log");
  EXPECT_EQ(std::string::npos, kept.find("gone.o")) << kept;
  EXPECT_NE(std::string::npos, kept.find(" a.o\n")) << kept;

  // Superseded entries (a program relinked again and again) go too.
  {
    std::string bloated = vrtest::ReadFile("cmd.log");
    const size_t entry = bloated.find("\ne ");
    ASSERT_NE(std::string::npos, entry);
    const std::string line = bloated.substr(entry + 1, bloated.find('\n', entry + 1) - entry);
    for (int i = 0; i < 20000; i++) bloated += line;
    dir_.Write("cmd.log", bloated);
    unlink("log");
    EXPECT_EQ(0, Make(makefile, {"a.o"}, false, true, "cmd.log").status);
    EXPECT_EQ("", Log());
    EXPECT_GT(1000u, vrtest::ReadFile("cmd.log").size());
  }

  // A target whose commands failed is made again next time, whatever its date.
  unlink("log");
  const char *failing = "a.o: a.f\n\t@echo a.o >> log\n\t@if [ -f fail ]; then exit 1; fi\n";
  Age("fail", 0);
  EXPECT_EQ(2, Make(failing, {"a.o"}, false, true, "cmd.log").status);
  unlink("fail");
  EXPECT_EQ(0, Make(failing, {"a.o"}, false, true, "cmd.log").status);
  EXPECT_EQ("a.o\na.o\n", Log());

  // A log that cannot be used: one warning naming it and why; times decide.
  unlink("cmd.log");
  ASSERT_EQ(0, mkdir("cmd.log", 0700));
  unlink("log");
  Age("a.f", 30);
  Age("a.o", 20);
  MakeResult r = Make(makefile, {"a.o"}, false, true, "cmd.log");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("Warning: Cannot use the command log cmd.log: Is a directory; targets are compared by time\n",
            r.err);
  EXPECT_EQ("", Log());
  Age("a.f", 10);
  EXPECT_EQ(0, Make(makefile, {"a.o"}, false, true, "cmd.log").status);
  EXPECT_EQ("a.o\n", Log());
  rmdir("cmd.log");
}

// A log of more than one piece of reading (a read record of 20,000 names,
// as a compile over a large tree keeps): every record is taken, those cut
// by the end of a piece too. Nothing changed: nothing is made and the log
// stays as it was; a name of the last piece that now exists remakes it.
TEST_F(WmakeUpdate, LogOverSeveralPieces) {
  const char *makefile = "a.o: a.f\n\t@echo a.o >> log\n\t@touch a.o\n";
  struct PieceCase {
    const char *what;
    const char *created;  // made after the log was written, or null
    const char *made;
  } cases[] = {
      {"every name still missing", nullptr, ""},
      {"the last name now exists", "missing-19999", "a.o\n"},
  };
  for (const PieceCase &c : cases) {
    SCOPED_TRACE(c.what);
    unlink("cmd.log");
    unlink("log");
    Age("a.f", 30);
    ASSERT_EQ(0, Make(makefile, {"a.o"}, false, true, "cmd.log").status);
    std::string text = vrtest::ReadFile("cmd.log");
    // The entry again, with a read record of 20,000 names looked for and missed.
    const size_t entry = text.find("\ne ");
    ASSERT_NE(std::string::npos, entry);
    std::string line = text.substr(entry + 1, text.find('\n', entry + 1) - entry - 1);
    size_t records = 0;
    for (size_t at = 0; (at = text.find("\nf ", at)) != std::string::npos; at++) records++;
    if (line.find(" +") == std::string::npos) line += " +";  // else after what its commands read
    for (int i = 0; i < 20000; i++) {
      text += "f 0 0 0 -1 missing-" + std::to_string(i) + "\n";
      line += " " + std::to_string(records + static_cast<size_t>(i));
    }
    text += line + "\n";
    ASSERT_LT(512u * 1024, text.size());
    dir_.Write("cmd.log", text);
    unlink("log");
    if (c.created) dir_.Write(c.created, "");
    EXPECT_EQ(0, Make(makefile, {"a.o"}, false, true, "cmd.log").status);
    EXPECT_EQ(c.made, Log());
    if (!*c.made) {
      EXPECT_TRUE(vrtest::ReadFile("cmd.log") == text) << "the log was written again";
    }
    if (c.created) unlink(c.created);
  }
}

// A nested run sharing the log (a sub-project built with its parent's
// makefile) appends between the outer run's records: both keep their
// entries, and the next build makes nothing.
TEST_F(WmakeUpdate, LogSharedWithANestedRun) {
  dir_.Write("sub.mk", "b.o: b.f\n\t@echo b.o >> log\n\t@cp b.f b.o\n");
  const std::string makefile = "all: a.o sub c.o .SYMBOLIC\n"
                               "a.o: a.f\n\t@echo a.o >> log\n\t@cp a.f a.o\n"
                               "sub: .SYMBOLIC\n\t@\"" + vrtest::WmakePath() + "\" -h -f sub.mk b.o\n"
                               "c.o: a.f b.o\n\t@echo c.o >> log\n\t@cp a.f c.o\n";
  for (const char *name : {"a.f", "b.f"}) {
    dir_.Write(name, name);
    Age(name, 100);
  }
  for (const char *made : {"a.o\nb.o\nc.o\n", ""}) {
    unlink("log");
    MakeResult r = Make(makefile, {"all"}, false, true, "sub.mk.cmdlog");
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(made, Log());
  }
}

// Targets of one rule line share its command list: never at once, and the
// others are looked at again after one ran (the compile writes both files).
TEST_F(WmakeUpdate, TargetsOfOneCommandListNeverRunAtOnce) {
  Age("m.o", 10);
  MakeResult r = Make("all: m.mod m.smod .SYMBOLIC\nm.mod m.smod: m.o .EXISTSONLY\n"
                      "\t@echo start $@ >> log\n\t@sleep 0.2\n\t@touch m.mod m.smod\n\t@echo end $@ >> log\n",
                      {"all"}, false, true, nullptr, 4);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("start m.mod\nend m.mod\n", Log());
}

// -k: a target that cannot be made stops everything that depends on it, at
// any depth, and nothing else, with one job or several.
TEST_F(WmakeUpdate, KeepGoingStopsOnlyWhatDependsOnAFailure) {
  struct KeepGoingCase {
    const char *what;
    const char *makefile;
    int status;
    const char *log;
    const char *err;
  } cases[] = {
      {"a failing command that wrote its file",
       "all: top.o good .SYMBOLIC\ntop.o: mid.o\n\t@echo top.o >> log\n\t@touch top.o\n"
       "mid.o: gen.f\n\t@echo mid.o >> log\n\t@touch mid.o\ngen.f: .ALWAYS\n\t@touch gen.f\n\t@false\n"
       "good: .SYMBOLIC\n\t@echo good >> log\n",
       2, "good\n", "Error(E42): Last command making (gen.f) returned a bad status\n"},
      {"a missing file that no rule makes",
       "all: a.o b.o .SYMBOLIC\na.o: gone.f\n\t@echo a.o >> log\nb.o: b.f\n\t@echo b.o >> log\n\t@touch b.o\n", 4,
       "b.o\n", "Error(F38): (gone.f) does not exist and cannot be made from existing files\n"},
      {"a file without commands",
       "all: top.o b.o .SYMBOLIC\ntop.o: a.o\n\t@echo top.o >> log\n\t@touch top.o\na.o: b.f\n"
       "b.o: b.f\n\t@echo b.o >> log\n\t@touch b.o\n",
       4, "b.o\n", "Error(F41): No DEFAULT commands for making (a.o)\n"},
      {"a target missing after its commands",
       "all: top.o b.o .SYMBOLIC\ntop.o: a.o\n\t@echo top.o >> log\n\t@touch top.o\na.o: b.f\n\t@true\n"
       "b.o: b.f\n\t@echo b.o >> log\n\t@touch b.o\n",
       4, "b.o\n", "Error(F38): (a.o) does not exist and cannot be made from existing files\n"},
  };
  Age("b.f", 10);
  for (const KeepGoingCase &c : cases) {
    for (int jobs : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", jobs " + std::to_string(jobs));
      for (const char *leftover : {"log", "a.o", "b.o", "mid.o", "top.o", "gen.f"}) unlink(leftover);
      WmRunOptions options;
      options.no_tab = true;
      options.keep_going = true;
      options.jobs = jobs;
      MakeResult r = MakeWith(c.makefile, {"all"}, options);
      EXPECT_EQ(c.status, r.status);
      EXPECT_EQ(c.log, Log());
      EXPECT_EQ(c.err, r.err);
    }
  }
}

// --shuffle=reverse takes the ready targets last first, and still never a
// target before its dependents.
TEST_F(WmakeUpdate, ReversedOrderKeepsDependentsFirst) {
  const char *makefile =
      "all: x y .SYMBOLIC\nx: z .SYMBOLIC\n\t@echo x >> log\ny: .SYMBOLIC\n\t@echo y >> log\n"
      "z: .SYMBOLIC\n\t@echo z >> log\n";
  WmRunOptions options;
  options.shuffle = kWmShuffleReverse;
  MakeResult r = MakeWith(makefile, {"all"}, options);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("y\nz\nx\n", Log());
}

TEST(WmakeRunShell, Statuses) {
  int status = WmRunShell("exit 3");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(3, WEXITSTATUS(status));
  status = WmRunShell("kill -TERM $$");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGTERM, WTERMSIG(status));
}

}  // namespace
