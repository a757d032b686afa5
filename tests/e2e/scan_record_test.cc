// The scan record: after any sequence of edits the makefile is the one a run
// without the record writes, a run that changed nothing preprocesses
// nothing, and a damaged, contended or unwritable record never costs a
// build.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/project_dir.h"

namespace {

using vrtest::ReadFile;
using vrtest::RunResult;
using vrtest::WriteFile;

// Files are recorded once their time stamps are two seconds old.
void WaitPastRacyMargin() { std::this_thread::sleep_for(std::chrono::milliseconds(2200)); }

// The number of recorded scans, or -1 when the record cannot be read.
int RecordedScans(const std::string &path) {
  sqlite3 *db = nullptr;
  int rows = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM scans", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      rows = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

std::string Join(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line;
  return text;
}

// Lower-cased line without its leading blanks.
std::string Trimmed(const std::string &line) {
  std::string out = line.substr(line.find_first_not_of(" \t") == std::string::npos
                                    ? line.size()
                                    : line.find_first_not_of(" \t"));
  for (char &c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsModuleLine(const std::string &line) {
  std::string t = Trimmed(line);
  return t.rfind("module ", 0) == 0 && t.rfind("module procedure", 0) != 0;
}

bool IsUseLine(const std::string &line) {
  std::string t = Trimmed(line);
  return t.size() > 3 && t.rfind("use", 0) == 0 && (t[3] == ' ' || t[3] == ',' || t[3] == ':');
}

// Sets the access and modification times of `path` to those `before` held.
void SetTimes(const std::string &path, const struct stat &before) {
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

class ScanRecordTest : public vrtest::ProjectDirTest {
 protected:
  void SetUp() override {
    vrtest::ProjectDirTest::SetUp();
    // A compiler that counts its runs, ahead of the real one on PATH.
    RunResult found = vrtest::Run({"sh", "-c", "command -v gfortran"});
    ASSERT_EQ(0, found.exit_code);
    std::string real = found.out.substr(0, found.out.find('\n'));
    wrapper_ = root_ + "/wrap";
    ASSERT_TRUE(vrtest::MakeDirs(wrapper_));
    ASSERT_TRUE(WriteFile(wrapper_ + "/gfortran", "#!/bin/sh\necho run >> '" + root_ +
                                                      "/runs.log'\nexec '" + real + "' \"$@\"\n"));
    ASSERT_EQ(0, chmod((wrapper_ + "/gfortran").c_str(), 0755));
  }

  // Runs vrprjtk `word` on `project`, with the record or without it.
  RunResult Vrprjtk(const std::string &word, bool record, const std::string &project) const {
    const char *path = getenv("PATH");
    std::vector<std::string> argv = {
        "env", "PATH=" + path_prefix_ + wrapper_ + ":" + VR_BIN_DIR + ":" + (path ? path : "/usr/bin:/bin")};
    if (!record) argv.push_back("VRPRJTK_NO_SCAN_RECORD=1");
    argv.insert(argv.end(), {vrtest::VrprjtkPath(), word, project});
    return RunIn(argv);
  }

  // Directories searched before the counting compiler ("dir:"), or empty.
  std::string path_prefix_;

  // Compiler runs since the last call.
  int CompilerRuns() const {
    std::string log = ReadFile(root_ + "/runs.log");
    unlink((root_ + "/runs.log").c_str());
    return static_cast<int>(Lines(log).size());
  }

  // The makefile written with the record equals the one written without it.
  void ExpectSameMakefile(const std::string &step, const std::string &project,
                          const std::string &makefile) const {
    RunResult on = Vrprjtk("makefile", true, project);
    ASSERT_EQ(0, on.exit_code) << step << "\n" << on.out << on.err;
    EXPECT_EQ(std::string::npos, on.out.find("scan record")) << step << "\n" << on.out;
    std::string with = ReadFile(Project(makefile));
    RunResult off = Vrprjtk("makefile", false, project);
    ASSERT_EQ(0, off.exit_code) << step << "\n" << off.out << off.err;
    std::string without = ReadFile(Project(makefile));
    ASSERT_FALSE(without.empty()) << step;
    EXPECT_EQ(without, with) << "after: " << step;
  }

  std::string wrapper_;
};

// A generated tree of 300 sources edited at random, every kind of edit at
// least once; after each the makefile is compared with a full scan's.
TEST_F(ScanRecordTest, RandomEditsKeepTheMakefileOfAFullScan) {
  // Every twentieth source preprocessed: the runs without the record pay a
  // compiler run for each.
  RunResult generated =
      RunIn({vrtest::GeneratorPath(), "--F90", "5", "300", "17", Project("")});
  ASSERT_EQ(0, generated.exit_code) << generated.out << generated.err;
  // The record lives in the build directory.
  ASSERT_EQ(0, Vrprjtk("directories", true, "bench.prj").exit_code);
  // Automatic makefile management names the makefile after the project file.
  const std::string makefile = "Makefile.bench";
  std::vector<std::string> free_form, preprocessed, includes, modules;
  for (const std::string &line : Lines(ReadFile(Project("files.txt")))) {
    std::string name = line.substr(0, line.find('\n'));
    std::string base = name.substr(name.rfind('/') + 1);
    std::string extension = name.substr(name.rfind('.') + 1);
    if (extension == "inc") includes.push_back(name);
    if (base[0] != 'm') continue;
    modules.push_back(base.substr(0, base.find('.')));
    if (extension == "f90" || extension == "F90") free_form.push_back(name);
    if (extension == "F90") preprocessed.push_back(name);
  }
  ASSERT_GT(free_form.size(), 100u);
  ASSERT_GT(preprocessed.size(), 5u);
  ASSERT_GT(includes.size(), 3u);

  // One preprocessed source pulls in a header with a USE of its own.
  const std::string host = preprocessed[0];
  const std::string header = host.substr(0, host.rfind('/')) + "/feature.h";
  Source(header, "  use " + modules[1] + "\n");
  {
    std::vector<std::string> lines = Lines(ReadFile(Project(host)));
    for (size_t i = 0; i < lines.size(); i++)
      if (IsModuleLine(lines[i])) {
        lines.insert(lines.begin() + static_cast<long>(i) + 1, "#include \"feature.h\"\n");
        break;
      }
    Source(host, Join(lines));
  }
  WaitPastRacyMargin();
  ExpectSameMakefile("the first run", "bench.prj", makefile);
  EXPECT_GT(RecordedScans(Project("build/bench.prj.scan")), 250);

  // Nothing changed: no source is read through the preprocessor again.
  CompilerRuns();
  ExpectSameMakefile("a run without edits", "bench.prj", makefile);
  CompilerRuns();  // the run without the record preprocessed them all
  ASSERT_EQ(0, Vrprjtk("makefile", true, "bench.prj").exit_code);
  EXPECT_EQ(0, CompilerRuns());

  std::mt19937 random(17);
  auto pick = [&random](const std::vector<std::string> &from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  // A same-size change: the last digit of a module name the file uses.
  auto change_digit = [](std::string text) {
    size_t at = text.rfind("use m");
    if (at == std::string::npos) at = text.rfind("USE M");
    if (at == std::string::npos) return text + "!\n";
    at += 9;
    if (at < text.size() && isdigit(static_cast<unsigned char>(text[at])))
      text[at] = text[at] == '9' ? '0' : static_cast<char>(text[at] + 1);
    return text;
  };
  bool feature = true;
  struct Edit {
    const char *name;
    std::function<void()> apply;
  };
  const std::vector<Edit> edits = {
      {"add a USE",
       [&] {
         std::string file = pick(free_form);
         std::vector<std::string> lines = Lines(ReadFile(Project(file)));
         for (size_t i = 0; i < lines.size(); i++)
           if (IsModuleLine(lines[i])) {
             lines.insert(lines.begin() + static_cast<long>(i) + 1, "  use " + pick(modules) + "\n");
             break;
           }
         Source(file, Join(lines));
       }},
      {"remove a USE",
       [&] {
         std::string file = pick(free_form);
         std::vector<std::string> lines = Lines(ReadFile(Project(file)));
         for (size_t i = 0; i < lines.size(); i++)
           if (IsUseLine(lines[i])) {
             lines.erase(lines.begin() + static_cast<long>(i));
             break;
           }
         Source(file, Join(lines));
       }},
      {"rename a module",
       [&] {
         std::string file = pick(free_form);
         std::vector<std::string> lines = Lines(ReadFile(Project(file)));
         for (std::string &line : lines)
           if (IsModuleLine(line) || Trimmed(line).rfind("end module", 0) == 0)
             line.insert(line.size() - 1, "_renamed");
         Source(file, Join(lines));
       }},
      {"move a module to another file",
       [&] {
         std::string from = pick(free_form), to = pick(free_form);
         if (from == to) return;
         Source(to, ReadFile(Project(to)) + ReadFile(Project(from)));
         Source(from, "! moved away\n");
       }},
      {"edit a #include'd header",
       [&] {
         feature = !feature;
         Source(header, feature ? "  use " + modules[1] + "\n"
                                : "  use " + modules[2] + "\n  use " + modules[3] + "\n");
       }},
      {"edit a file named by INCLUDE",
       [&] {
         std::string file = pick(includes);
         Source(file, ReadFile(Project(file)) + "! edited\n");
       }},
      {"change a -D flag",
       [&] {
         std::string text = ReadFile(Project("bench.prj"));
         size_t at = text.find("-DBENCH_FEATURE");
         if (at != std::string::npos)
           text.replace(at, 15, "-DBENCH_OTHER");
         else
           text.replace(text.find("-DBENCH_OTHER"), 13, "-DBENCH_FEATURE");
         ASSERT_TRUE(WriteFile(Project("bench.prj"), text));
       }},
      {"touch a source without a change",
       [&] { ASSERT_EQ(0, utimensat(AT_FDCWD, Project(pick(free_form)).c_str(), nullptr, 0)); }},
      {"replace a source by one of the same size and time stamp",
       [&] {
         std::string file = Project(pick(free_form));
         struct stat before;
         ASSERT_EQ(0, stat(file.c_str(), &before));
         ASSERT_TRUE(WriteFile(file + ".new", change_digit(ReadFile(file))));
         SetTimes(file + ".new", before);
         ASSERT_EQ(0, rename((file + ".new").c_str(), file.c_str()));
       }},
      {"rewrite a source in place keeping its size and time stamp",
       [&] {
         std::string file = Project(pick(preprocessed));
         struct stat before;
         ASSERT_EQ(0, stat(file.c_str(), &before));
         ASSERT_TRUE(WriteFile(file, change_digit(ReadFile(file))));
         SetTimes(file, before);
       }},
      {"edit a source twice within the same second",
       [&] {
         std::string file = Project(pick(free_form));
         ASSERT_TRUE(WriteFile(file, change_digit(ReadFile(file))));
         struct stat first;
         ASSERT_EQ(0, stat(file.c_str(), &first));
         ASSERT_EQ(0, Vrprjtk("makefile", true, "bench.prj").exit_code);
         ASSERT_TRUE(WriteFile(file, change_digit(ReadFile(file))));
         SetTimes(file, first);
       }},
  };
  // Every kind of edit once, in random order, then a few more at random.
  std::vector<size_t> order;
  for (size_t i = 0; i < edits.size(); i++) order.push_back(i);
  std::shuffle(order.begin(), order.end(), random);
  for (int extra = 0; extra < 3; extra++)
    order.push_back(std::uniform_int_distribution<size_t>(0, edits.size() - 1)(random));
  for (size_t step = 0; step < order.size(); step++) {
    const Edit &edit = edits[order[step]];
    edit.apply();
    ExpectSameMakefile("step " + std::to_string(step) + ": " + edit.name, "bench.prj", makefile);
    if (HasFatalFailure()) return;
  }
}

class ScanRecordSmallTest : public ScanRecordTest {
 protected:
  void SetUp() override {
    ScanRecordTest::SetUp();
    if (HasFatalFailure()) return;
    Source("src/a.f90", "module a\n  integer, parameter :: ka = 40\nend module a\n");
    Source("src/b.h", "#ifdef WITH_A\n  use a\n#endif\n");
    Source("src/b.F90",
           "module b\n#include \"b.h\"\n  integer, parameter :: kb = ka + 2\nend module b\n");
    Source("src/main.f90", "program main\n  use b\n  print '(i0)', kb\nend program main\n");
    // A small project whose program prints what its modules compute, the
    // header of a preprocessed source included.
    shape_.files = {"src/a.f90", "src/b.F90", "src/main.f90", "src/b.h"};
    shape_.fortran_flags = "-DWITH_A";
    WriteProject(shape_);
    WaitPastRacyMargin();
  }

  // Builds with the record; the build succeeds, the makefile equals a full
  // scan's and the program prints 42. Returns the output of the build.
  std::string BuildAndCheck(const std::string &step) const {
    RunResult built = Vrprjtk("build", true, "p.prj");
    EXPECT_EQ(0, built.exit_code) << step << "\n" << built.out << built.err;
    std::string with = ReadFile(Project("Makefile"));
    RunResult off = Vrprjtk("makefile", false, "p.prj");
    EXPECT_EQ(0, off.exit_code) << step;
    EXPECT_EQ(ReadFile(Project("Makefile")), with) << step;
    RunResult program = RunIn({Project("t")});
    EXPECT_EQ("42\n", program.out) << step;
    return built.out;
  }

  std::string Record() const { return Project("build/p.prj.scan"); }

  vrtest::ProjectShape shape_;
};

// A record that cannot be read is set aside with one line and made anew.
TEST_F(ScanRecordSmallTest, DamagedRecordIsSetAsideAndMadeAnew) {
  BuildAndCheck("the first build");
  BuildAndCheck("the build that records");
  ASSERT_EQ(3, RecordedScans(Record()));
  const std::string good = ReadFile(Record());
  ASSERT_GT(good.size(), 1024u);

  std::mt19937 random(5);
  std::string noise(good.size(), '\0');
  for (char &c : noise) c = static_cast<char>(random());
  auto foreign = [this](const char *sql) {
    unlink(Record().c_str());
    sqlite3 *db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(Record().c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
    sqlite3_close(db);
  };
  struct Damage {
    const char *name;
    std::function<void()> apply;
  };
  const std::vector<Damage> damages = {
      {"random bytes", [&] { ASSERT_TRUE(WriteFile(Record(), noise)); }},
      {"truncated", [&] { ASSERT_TRUE(WriteFile(Record(), good.substr(0, good.size() / 2))); }},
      {"a foreign database", [&] { foreign("CREATE TABLE t(x); INSERT INTO t VALUES (1);"); }},
      {"another schema version",
       [&] {
         ASSERT_TRUE(WriteFile(Record(), good));
         sqlite3 *db = nullptr;
         ASSERT_EQ(SQLITE_OK, sqlite3_open(Record().c_str(), &db));
         EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr));
         sqlite3_close(db);
       }},
      {"a damaged row",
       [&] {
         // Bytes changed inside a row, where the database cannot notice.
         std::string text = good;
         size_t name = text.rfind('a');
         ASSERT_NE(std::string::npos, name);
         text[name] = 'z';
         ASSERT_TRUE(WriteFile(Record(), text));
       }},
  };
  for (const Damage &damage : damages) {
    damage.apply();
    if (HasFatalFailure()) return;
    std::string out = BuildAndCheck(damage.name);
    if (std::string(damage.name) != "a damaged row") {
      EXPECT_NE(std::string::npos, out.find("NOTE: The scan record")) << damage.name << "\n" << out;
    }
    EXPECT_EQ(std::string::npos, BuildAndCheck(damage.name).find("scan record")) << damage.name;
    EXPECT_EQ(3, RecordedScans(Record())) << damage.name;
  }
}

// Runs at the same time share the record without harm; clean leaves it.
TEST_F(ScanRecordSmallTest, RunsAtTheSameTimeLeaveASoundRecord) {
  BuildAndCheck("the first build");
  for (int round = 0; round < 3; round++) {
    // Each round changes what the runs record.
    Source("src/b.h", round % 2 ? "  use a\n" : "#ifdef WITH_A\n  use a\n#endif\n");
    std::vector<std::thread> runs;
    std::vector<RunResult> results(4);
    for (size_t i = 0; i < results.size(); i++)
      runs.emplace_back([this, &results, i] { results[i] = Vrprjtk("makefile", true, "p.prj"); });
    for (std::thread &run : runs) run.join();
    for (const RunResult &result : results) {
      EXPECT_EQ(0, result.exit_code) << result.out << result.err;
      EXPECT_EQ(std::string::npos, result.out.find("scan record")) << result.out;
    }
  }
  EXPECT_EQ(std::string::npos, BuildAndCheck("after the runs").find("scan record"));
  // Not a build product: clean leaves it.
  const int recorded = RecordedScans(Record());
  ASSERT_GT(recorded, 0);
  RunResult clean = RunIn({vrtest::WmakePath(), "-h", "-f", "Makefile", "clean"});
  EXPECT_EQ(0, clean.exit_code) << clean.out << clean.err;
  EXPECT_FALSE(vrtest::PathExists(Project("t")));
  EXPECT_EQ(recorded, RecordedScans(Record()));
}

// A makefile is left standing only while everything it was made from
// answers as before; after every change the makefile equals a full scan's.
TEST_F(ScanRecordSmallTest, AMakefileStandsOnlyWhileItsInputsDo) {
  BuildAndCheck("the first build");
  BuildAndCheck("the build that records");
  const std::string makefile = Project("Makefile");
  auto inode = [](const std::string &path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  // Runs with the record, then without; true when the run with the record
  // left the makefile standing (the file the run before wrote).
  auto stood = [&](const std::string &step) {
    ino_t before = inode(makefile);
    // Made older than the project file: a standing makefile is touched, so
    // that a rule remaking it from the project file is satisfied.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, makefile.c_str(), old_times, 0);
    RunResult on = Vrprjtk("makefile", true, "p.prj");
    EXPECT_EQ(0, on.exit_code) << step << "\n" << on.out << on.err;
    std::string with = ReadFile(makefile);
    bool standing = before != 0 && inode(makefile) == before;
    struct stat made, project;
    EXPECT_EQ(0, stat(makefile.c_str(), &made)) << step;
    EXPECT_EQ(0, stat(Project("p.prj").c_str(), &project)) << step;
    EXPECT_GE(made.st_mtime, project.st_mtime) << step;
    RunResult off = Vrprjtk("makefile", false, "p.prj");
    EXPECT_EQ(0, off.exit_code) << step;
    EXPECT_EQ(ReadFile(makefile), with) << "after: " << step;
    return standing;
  };
  ASSERT_TRUE(stood("nothing changed"));
  const std::string main_text = ReadFile(Project("src/main.f90"));
  struct Change {
    const char *name;
    std::function<void()> apply;
    bool stands;  // the makefile must be left as it is
    std::function<void()> then = nullptr;  // checks the makefile written
  };
  // Sets an environment variable of every later run.
  auto set_env = [&](const std::string &name, const std::string &value) {
    for (std::string &entry : env_)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) entry = name + "=" + value;
    if (std::none_of(env_.begin(), env_.end(),
                     [&](const std::string &entry) { return entry.compare(0, name.size() + 1, name + "=") == 0; }))
      env_.push_back(name + "=" + value);
  };
  auto edit_project = [&](const std::string &from, const std::string &to) {
    std::string text = ReadFile(Project("p.prj"));
    size_t at = text.find(from);
    ASSERT_NE(std::string::npos, at) << from;
    text.replace(at, from.size(), to);
    ASSERT_TRUE(WriteFile(Project("p.prj"), text));
  };
  auto count_in_makefile = [&](const std::string &text) {
    const std::string written = ReadFile(makefile);
    int count = 0;
    for (size_t at = written.find(text); at != std::string::npos; at = written.find(text, at + 1)) count++;
    return count;
  };
  const std::string settings = root_ + "/home/.vendrel/Compiler.3.json";
  const std::vector<Change> changes = {
      {"a comment added to a source",
       [&] { Source("src/main.f90", main_text + "! a note\n"); }, true},
      {"a USE added", [&] { Source("src/main.f90", "program main\n  use a\n" + main_text.substr(13)); },
       false},
      {"the header of a preprocessed source changed", [&] { Source("src/b.h", "\n"); }, false},
      {"a -D flag changed",
       [&] {
         std::string text = ReadFile(Project("p.prj"));
         size_t at = text.find("-DWITH_A");
         ASSERT_NE(std::string::npos, at);
         text.replace(at, 8, "-DWITH_B");
         ASSERT_TRUE(WriteFile(Project("p.prj"), text));
       },
       false},
      {"the makefile edited by hand",
       [&] { ASSERT_TRUE(WriteFile(makefile, ReadFile(makefile) + "# mine\n")); }, false},
      {"the makefile removed", [&] { ASSERT_EQ(0, unlink(makefile.c_str())); }, false},
      {"an INCLUDE of a file not there yet", [&] { Source("src/main.f90", "include 'defs.inc'\n" + main_text); },
       false},
      {"the included file appears", [&] { Source("src/defs.inc", "! nothing\n"); }, false},
      {"a source replaced by a link",
       [&] {
         Source("alt/a.f90", ReadFile(Project("src/a.f90")) + "module a2\nend module a2\n");
         ASSERT_EQ(0, unlink(Project("src/a.f90").c_str()));
         ASSERT_EQ(0, symlink(Project("alt/a.f90").c_str(), Project("src/a.f90").c_str()));
       },
       false},
      {"the compiler changed",
       [&] {
         CompilerRuns();
         std::string script = ReadFile(wrapper_ + "/gfortran");
         ASSERT_TRUE(WriteFile(wrapper_ + "/gfortran", "#!/bin/sh\n# a newer one\n" + script.substr(10)));
       },
       false},
      // Every kind of question a regeneration asks outside the process,
      // each changing only that answer.
      {"the temporary directory changed",
       [&] {
         ASSERT_TRUE(vrtest::MakeDirs(root_ + "/tmp2"));
         set_env("TMPDIR", root_ + "/tmp2");
       },
       false},
      {"an include directory named through a variable",
       [&] {
         ASSERT_TRUE(vrtest::MakeDirs(root_ + "/inc1"));
         ASSERT_TRUE(vrtest::MakeDirs(root_ + "/inc2"));
         set_env("VR_SCAN_TEST_INCLUDE", root_ + "/inc1");
         edit_project("\"Include Directories\": []", "\"Include Directories\": [\"$(%VR_SCAN_TEST_INCLUDE)\"]");
       },
       false},
      {"the variable names another directory", [&] { set_env("VR_SCAN_TEST_INCLUDE", root_ + "/inc2"); }, false},
      {"coarrays asked for without a coarray library",
       [&] {
         ASSERT_TRUE(vrtest::MakeDirs(root_ + "/pc"));
         set_env("PKG_CONFIG_PATH", root_ + "/pc");
         set_env("PKG_CONFIG_LIBDIR", root_ + "/pc");
         edit_project("\"Compiler Options\"", "\"Fortran Options\": {\"Enable Coarrays\": \"true\"},\n\"Compiler Options\"");
       },
       false, [&] { EXPECT_EQ(0, count_in_makefile("fcoarray")); }},
      {"a coarray library installed",
       [&] {
         ASSERT_TRUE(WriteFile(root_ + "/pc/caf-mpich.pc",
                               "Name: caf-mpich\nDescription: coarrays\nVersion: 1\nLibs: -lcaf_mpi\n"));
       },
       false, [&] { EXPECT_LT(0, count_in_makefile("fcoarray")); }},
      // The preprocessed source is scanned anew with the coarray flags: it is
      // trusted once past the racy margin.
      {"nothing changed with coarrays",
       [&] {
         WaitPastRacyMargin();
         ASSERT_EQ(0, Vrprjtk("makefile", true, "p.prj").exit_code);
       },
       true},
      {"the coarray library removed", [&] { ASSERT_EQ(0, unlink((root_ + "/pc/caf-mpich.pc").c_str())); },
       false, [&] { EXPECT_EQ(0, count_in_makefile("fcoarray")); }},
      {"another compiler found earlier on PATH",
       [&] {
         ASSERT_TRUE(vrtest::MakeDirs(root_ + "/wrap2"));
         ASSERT_TRUE(WriteFile(root_ + "/wrap2/gfortran", ReadFile(wrapper_ + "/gfortran")));
         ASSERT_EQ(0, chmod((root_ + "/wrap2/gfortran").c_str(), 0755));
         path_prefix_ = root_ + "/wrap2:";
       },
       false},
      {"the settings file changed",
       [&] {
         ASSERT_TRUE(vrtest::MakeDirs(root_ + "/home/.vendrel"));
         ASSERT_TRUE(WriteFile(settings, "{\"Fortran Location\": \"gfortran\"}\n"));
       },
       false},
      // A source read as it is, recorded, then read anew when the flags
      // make its OpenMP conditional lines statements.
      {"an OpenMP conditional USE added",
       [&] { Source("src/main.f90", "program main\n  !$ use a\n" + main_text.substr(13)); }, false},
      {"nothing changed past the margin",
       [&] {
         WaitPastRacyMargin();
         ASSERT_EQ(0, Vrprjtk("makefile", true, "p.prj").exit_code);
       },
       true},
      {"OpenMP switched on in the Fortran flags", [&] { edit_project("-DWITH_B", "-DWITH_B -fopenmp"); },
       false},
      {"the project and its surroundings as they were",
       [&] {
         path_prefix_.clear();
         unlink(settings.c_str());
         vrtest::ProjectShape shape = shape_;
         shape.fortran_flags = "-DWITH_B";
         WriteProject(shape);
       },
       false},
      // A preprocessed scan is trusted once its files are past the racy
      // margin, and kept by the next run that scans it.
      {"nothing changed again",
       [&] {
         WaitPastRacyMargin();
         ASSERT_EQ(0, Vrprjtk("makefile", true, "p.prj").exit_code);
       },
       true},
      // The include search of a preprocessed source: a file that appears
      // where a search looks before the file it found counts; one that no
      // directive names does not, though its folder changed.
      {"a header from an include directory",
       [&] {
         Source("inc/c.h", "  use a\n");
         Source("src/b.F90", "module b\n#include \"b.h\"\n#include \"c.h\"\n"
                             "  integer, parameter :: kb = 42\nend module b\n");
         edit_project("\"Include Directories\": []", "\"Include Directories\": [\"inc\"]");
       },
       false},
      {"nothing changed past the margin, with the include directory",
       [&] {
         WaitPastRacyMargin();
         ASSERT_EQ(0, Vrprjtk("makefile", true, "p.prj").exit_code);
       },
       true},
      {"a file beside the source no directive names", [&] { Source("src/notes.txt", "x\n"); }, true},
      {"a header beside the source hides the include directory's", [&] { Source("src/c.h", "\n"); }, false},
  };
  for (const Change &change : changes) {
    change.apply();
    if (HasFatalFailure()) return;
    bool standing = stood(change.name);
    EXPECT_EQ(change.stands, standing) << change.name;
    if (change.then) change.then();
    if (std::string(change.name) == "the compiler changed") {
      EXPECT_GT(CompilerRuns(), 0);
    }
  }
  // Built from a standing makefile, the program is right.
  Source("src/main.f90", main_text);
  std::string text = ReadFile(Project("p.prj"));
  text.replace(text.find("-DWITH_B"), 8, "-DWITH_A");
  ASSERT_TRUE(WriteFile(Project("p.prj"), text));
  Source("src/b.h", "#ifdef WITH_A\n  use a\n#endif\n");
  BuildAndCheck("changes undone");
  BuildAndCheck("built again");
}

// A build directory that cannot be written costs the record, never the
// build; one that does not exist yet is made for it.
TEST_F(ScanRecordSmallTest, UnwritableBuildDirectoryCostsOnlySpeed) {
  // Not there yet: the run makes the build directory and keeps its record
  // there, as a build would.
  ExpectSameMakefile("no build directory", "p.prj", "Makefile");
  EXPECT_TRUE(vrtest::PathExists(Record()));
  BuildAndCheck("the first build");
  BuildAndCheck("the build that records");
  ASSERT_EQ(3, RecordedScans(Record()));

  // Read-only for the user who runs vrprjtk: as the superuser, that user is
  // nobody, who may write the project directory but not the build directory.
  const bool superuser = geteuid() == 0;
  std::vector<std::string> as;
  std::string toolkit = vrtest::VrprjtkPath();
  if (superuser) {
    // The build tree may lie below a directory nobody cannot enter (a clone
    // in a `mktemp -d` directory): nobody runs a copy of the toolkit.
    toolkit = root_ + "/vrprjtk";
    std::filesystem::copy_file(vrtest::VrprjtkPath(), toolkit,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(0, chmod(toolkit.c_str(), 0755));
    as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string &dir : {root_, root_ + "/home", root_ + "/tmp", Project(""),
                                   Project("src"), wrapper_})
      ASSERT_EQ(0, chmod(dir.c_str(), 0777)) << dir;
    for (const char *file : {"p.prj", "Makefile", "src/a.f90", "src/b.F90", "src/b.h",
                             "src/main.f90"})
      ASSERT_EQ(0, chmod(Project(file).c_str(), 0666)) << file;
  }
  ASSERT_EQ(0, chmod(Project("build").c_str(), 0555));
  // The header changes the relations; the record is stale and stays so.
  Source("src/b.h", "  use a\n");
  const char *path = getenv("PATH");
  std::vector<std::string> argv = as;
  argv.insert(argv.end(), {"env", "PATH=" + wrapper_ + ":" + VR_BIN_DIR + ":" +
                                      (path ? path : "/usr/bin:/bin")});
  // A leak checker's suppressions file in the build tree may be out of
  // nobody's reach as well (the checker stops a program that cannot read
  // it): nobody gets a copy.
  const char *leak_options = getenv("LSAN_OPTIONS");
  const std::string suppressions_key = "suppressions=";
  std::string options = leak_options ? leak_options : "";
  const size_t key = options.find(suppressions_key);
  if (superuser && key != std::string::npos) {
    const size_t start = key + suppressions_key.size();
    const size_t end = options.find(':', start);
    const std::string copy = root_ + "/lsan.supp";
    std::filesystem::copy_file(options.substr(start, end == std::string::npos ? std::string::npos : end - start),
                               copy, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(0, chmod(copy.c_str(), 0644));
    options.replace(start, end == std::string::npos ? std::string::npos : end - start, copy);
    argv.push_back("LSAN_OPTIONS=" + options);
  }
  argv.insert(argv.end(), {toolkit, "makefile", "p.prj"});
  RunResult run = RunIn(argv);
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  std::string with = ReadFile(Project("Makefile"));
  argv.insert(argv.end() - 3, "VRPRJTK_NO_SCAN_RECORD=1");
  ASSERT_EQ(0, RunIn(argv).exit_code);
  EXPECT_EQ(ReadFile(Project("Makefile")), with);
  EXPECT_EQ(3, RecordedScans(Record()));
  ASSERT_EQ(0, chmod(Project("build").c_str(), 0755));
  BuildAndCheck("writable again");
}

}  // namespace
