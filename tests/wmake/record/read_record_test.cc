// The read record: the reader on written texts, and the preload on real
// programs (cat, env, gcc, gfortran and its f951, as, collect2 and ld,
// flang-new-19 and its front end, a statically linked program) with strace
// as the oracle of what they read.

#include "record/read_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <climits>
#include <cstdlib>

#include "format/json.h"
#include "support/test_support.h"
#include "support/tool_tree.h"
#include "util/owned.h"

namespace {

using vrtest::RunResult;
using vrtest::TempDir;

bool Has(const std::vector<std::string> &names, const std::string &name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool HasSuffix(const std::vector<std::string> &names, const std::string &suffix) {
  return std::any_of(names.begin(), names.end(), [&](const std::string &n) {
    return n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
  });
}

std::string Join(const std::vector<std::string> &names) {
  std::string all;
  for (const std::string &n : names) all += "  " + n + "\n";
  return all;
}

// ---- The reader -------------------------------------------------------------

struct ParseCase {
  const char *text;
  std::vector<std::string> reads, misses, outputs, unreported;
  bool incomplete;
};

TEST(ReadRecordParse, Table) {
  const ParseCase cases[] = {
      {"s - /bin/cat\no /lib/libc.so.6\nr /p/a\n", {"/p/a"}, {}, {}, {}, false},
      // Read, then written: an output only; so is a miss the job created.
      {"r /p/m.mod\nw /p/m.mod0\nd /p/m.mod0\nw /p/m.mod\n", {}, {}, {"/p/m.mod", "/p/m.mod0"}, {}, false},
      {"m /p/m.mod\nw /p/m.mod\nm /p/n.mod\n", {}, {"/p/n.mod"}, {"/p/m.mod"}, {}, false},
      // A removed temporary is an output, though it was read.
      {"w /tmp/cc1.s\nr /tmp/cc1.s\nd /tmp/cc1.s\nr /p/b c.f90\n", {"/p/b c.f90"}, {}, {"/tmp/cc1.s"}, {}, false},
      // An exec that reported, one that failed, one that never reported.
      {"x 1.a.0 /usr/bin/as\ns 1.a.0 /usr/bin/as\n", {}, {}, {}, {}, false},
      {"x 1.a.0 /usr/bin/no\nn 1.a.0\n", {}, {}, {}, {}, false},
      {"x 1.a.0 /p/static\ns - /bin/sh\n", {}, {}, {}, {"/p/static"}, true},
      // Faults: a note the preload could not make, a torn or unknown line.
      {"i a name too long to note\n", {}, {}, {}, {}, true},
      {"r /p/a\nr /p/b", {"/p/a"}, {}, {}, {}, true},
      {"q what\n", {}, {}, {}, {}, true},
      {"", {}, {}, {}, {}, false},
  };
  for (const ParseCase &c : cases) {
    WmReadRecord record;
    WmParseReadRecord(c.text, &record);
    EXPECT_EQ(c.reads, record.reads) << c.text;
    EXPECT_EQ(c.misses, record.misses) << c.text;
    EXPECT_EQ(c.outputs, record.outputs) << c.text;
    EXPECT_EQ(c.unreported, record.unreported) << c.text;
    EXPECT_EQ(c.incomplete, record.incomplete) << c.text;
  }
}

// The images programs start: a symbolic link's target; a script's is its
// interpreter's, any.
std::string ImageOf(const std::string &program) {
  if (program == "/bin/sh") return "/usr/bin/dash";
  if (program == "/p/script") return "";
  return program;
}

// A token reported by another image than the program's: the program (a
// static one passing its environment on to what it exec'd) never reported.
TEST(ReadRecordParse, TheImageThatReportsMustBeTheProgramsOwn) {
  const struct {
    const char *text;
    std::vector<std::string> unreported;
  } cases[] = {
      {"x 1.a.0 /bin/sh\ns 1.a.0 /usr/bin/dash\n", {}},
      {"x 1.a.0 /p/script\ns 1.a.0 /usr/bin/dash\n", {}},
      {"x 1.a.0 /p/static\ns 1.a.0 /usr/bin/as\n", {"/p/static"}},
  };
  for (const auto &c : cases) {
    WmReadRecord record;
    WmParseReadRecord(c.text, &record, ImageOf);
    EXPECT_EQ(c.unreported, record.unreported) << c.text;
    EXPECT_EQ(!c.unreported.empty(), record.incomplete) << c.text;
  }
}

// ---- The preload on real programs --------------------------------------------

const char kMiss[] =
    "#include <fcntl.h>\n"
    "int main(void) { return open(\"absent.h\", O_RDONLY) < 0 ? 0 : 1; }\n";
const char kStandIn[] =
    "#include <stdio.h>\n"
    "int main(void) { FILE *f = fopen(\"in.txt\", \"r\"); return f ? 0 : 1; }\n";
const char kModule[] = "module m\n  integer :: v = 1\nend module m\n";
const char kModuleChanged[] = "module m\n  integer :: v = 1, w = 2\nend module m\n";
const char kUser[] = "program u\n  use m\n  include 'inc.h'\n  print *, v + k\nend program u\n";

// A directory with the sources every case uses.
void WriteSources(const TempDir &dir) {
  dir.Write("in.txt", "hello\n");
  dir.Write("miss.c", kMiss);
  dir.Write("st.c", kStandIn);
  dir.Write("m.f90", kModule);
  dir.Write("u.f90", kUser);
  dir.Write("inc.h", "  integer, parameter :: k = 2\n");
  dir.Write("c.c", "#include \"d.h\"\nint c(void) { return V; }\n");
  dir.Write("d.h", "#define V 1\n");
}

std::vector<std::string> RecordEnv(const std::string &record) {
  return {std::string("LD_PRELOAD=") + WM_RECORD_PRELOAD, std::string(kWmRecordVariable) + "=" + record};
}

// Runs `command` with /bin/sh in `dir` under the preload; the record.
WmReadRecord RunRecorded(const std::string &dir, const std::string &record, const std::string &command,
                         RunResult *result) {
  *result = vrtest::Run({"/bin/sh", "-c", command}, dir, RecordEnv(record));
  WmReadRecord read;
  std::string err;
  EXPECT_TRUE(WmLoadReadRecord(record.c_str(), &read, &err)) << err;
  return read;
}

struct RecordCase {
  const char *name;
  const char *prepare;  // run without the preload first
  const char *command;  // run under it
  std::vector<std::string> reads, misses, outputs, not_read;  // names in the directory
  std::vector<std::string> programs;  // endings of programs that reported
  const char *unreported;             // ending of a program that never reported, or null
};

const RecordCase kRecordCases[] = {
    {"cat", "", "cat in.txt > /dev/null", {"in.txt"}, {}, {}, {}, {"/cat", "/dash"}, nullptr},
    {"miss", "gcc -o miss miss.c", "./miss", {}, {"absent.h"}, {}, {}, {"/miss"}, nullptr},
    // A first compile looks for m.mod, writes m.mod0 and renames it.
    {"module_written", "", "gfortran -c m.f90", {"m.f90"}, {}, {"m.mod", "m.mod0", "m.o"}, {"m.mod"},
     {"/f951", "-as"}, nullptr},
    // A changed module file: the old one is read, then replaced.
    {"module_replaced", "gfortran -c m.f90 && cp m.f90 old.f90 && cp changed.f90 m.f90", "gfortran -c m.f90",
     {"m.f90"}, {}, {"m.mod", "m.o"}, {"m.mod"}, {"/f951"}, nullptr},
    {"module_user", "gfortran -c m.f90", "gfortran -c u.f90", {"u.f90", "m.mod", "inc.h"}, {}, {"u.o"}, {},
     {"/f951"}, nullptr},
    {"linker", "gfortran -c m.f90 u.f90", "gfortran -o prog u.o m.o", {"u.o", "m.o"}, {}, {"prog"}, {},
     {"/collect2"}, nullptr},
    {"c_header", "", "gcc -c c.c", {"c.c", "d.h"}, {}, {"c.o"}, {}, {"/cc1"}, nullptr},
    // env -i passes an empty environment: the preload puts itself back.
    {"env_i", "", "env -i /bin/cat in.txt > /dev/null", {"in.txt"}, {}, {}, {}, {"/env", "/cat"}, nullptr},
    {"renamed", "touch gone.txt", "cp in.txt t.txt && mv t.txt n.txt && rm gone.txt", {"in.txt"}, {},
     {"t.txt", "n.txt", "gone.txt"}, {}, {"/mv", "/rm"}, nullptr},
    // A statically linked program never loads the preload: its read of
    // in.txt is unknown and the record names it.
    {"static", "gcc -static -o st st.c", "./st", {}, {}, {}, {"in.txt"}, {}, "/st"},
};

void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

class RecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, Notes) {
  const RecordCase &c = GetParam();
  TempDir dir, records;
  WriteSources(dir);
  dir.Write("changed.f90", kModuleChanged);
  if (c.prepare[0]) {
    RunResult prepared = vrtest::Run({"/bin/sh", "-c", c.prepare}, dir.path());
    if (prepared.exit_code != 0 && std::string(c.name) == "static")
      GTEST_SKIP() << "no static C library to link a stand-in with: " << prepared.err;
    ASSERT_EQ(0, prepared.exit_code) << prepared.err;
  }
  RunResult result;
  WmReadRecord record = RunRecorded(dir.path(), records.Path("record"), c.command, &result);
  ASSERT_EQ(0, result.exit_code) << result.err;
  std::string text = vrtest::ReadFile(records.Path("record"));
  for (const std::string &name : c.reads) EXPECT_TRUE(Has(record.reads, dir.Path(name))) << name << "\n" << text;
  for (const std::string &name : c.misses)
    EXPECT_TRUE(Has(record.misses, dir.Path(name))) << name << "\n" << text;
  for (const std::string &name : c.outputs)
    EXPECT_TRUE(Has(record.outputs, dir.Path(name))) << name << "\n" << text;
  for (const std::string &name : c.not_read) {
    EXPECT_FALSE(Has(record.reads, dir.Path(name))) << name << "\n" << text;
    EXPECT_FALSE(Has(record.misses, dir.Path(name))) << name << "\n" << text;
  }
  for (const std::string &program : c.programs) EXPECT_TRUE(HasSuffix(record.programs, program)) << program;
  EXPECT_TRUE(HasSuffix(record.objects, "/libc.so.6")) << text;
  EXPECT_FALSE(HasSuffix(record.objects, "/libwmake_record.so")) << text;
  if (c.unreported) {
    EXPECT_TRUE(record.incomplete);
    EXPECT_TRUE(HasSuffix(record.unreported, c.unreported)) << text;
  } else {
    EXPECT_FALSE(record.incomplete) << Join(record.unreported) << Join(record.faults);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, RecordTest, testing::ValuesIn(kRecordCases),
                         [](const testing::TestParamInfo<RecordCase> &row) { return row.param.name; });

// A spawner that starts a statically linked first program itself announces
// it, or nothing at all would be noted.
TEST(ReadRecordAnnounce, FirstProgramThatNeverReports) {
  TempDir dir, records;
  WriteSources(dir);
  RunResult built = vrtest::Run({"gcc", "-static", "-o", "st", "st.c"}, dir.path());
  if (built.exit_code != 0) GTEST_SKIP() << "no static C library: " << built.err;
  std::string record = records.Path("record");
  std::string token = WmAnnounceExec(record.c_str(), dir.Path("st").c_str());
  ASSERT_FALSE(token.empty());
  std::vector<std::string> env = RecordEnv(record);
  env.push_back(token);
  ASSERT_EQ(0, vrtest::Run({dir.Path("st")}, dir.path(), env).exit_code);
  WmReadRecord read;
  std::string err;
  ASSERT_TRUE(WmLoadReadRecord(record.c_str(), &read, &err)) << err;
  EXPECT_TRUE(read.incomplete);
  EXPECT_EQ(std::vector<std::string>{dir.Path("st")}, read.unreported);

  // The same announcement for a program that reports is complete.
  std::string cat_record = records.Path("cat");
  token = WmAnnounceExec(cat_record.c_str(), "/bin/cat");
  env = RecordEnv(cat_record);
  env.push_back(token);
  ASSERT_EQ(0, vrtest::Run({"/bin/cat", "in.txt"}, dir.path(), env).exit_code);
  ASSERT_TRUE(WmLoadReadRecord(cat_record.c_str(), &read, &err)) << err;
  EXPECT_FALSE(read.incomplete) << vrtest::ReadFile(cat_record);
  EXPECT_TRUE(Has(read.reads, dir.Path("in.txt")));
}

// ---- strace as the oracle ---------------------------------------------------

// The files in `dir` that the traces under `traces` show opened read-only
// with success, as names relative to `dir`.
std::set<std::string> TracedReads(const std::string &traces, const std::string &dir) {
  static const std::regex kOpen(R"re(^open(at)?\((AT_FDCWD, )?"([^"]*)", ([A-Z0-9_|]+)[,)].*= ([0-9]+))re");
  std::set<std::string> reads;
  std::unique_ptr<DIR, int (*)(DIR *)> listing(opendir(traces.c_str()), closedir);
  if (!listing) return reads;
  while (dirent *entry = readdir(listing.get())) {
    if (entry->d_name[0] == '.') continue;
    std::istringstream lines(vrtest::ReadFile(traces + "/" + entry->d_name));
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
      if (!std::regex_search(line, m, kOpen)) continue;
      std::string flags = m[4], name = m[3];
      if (flags.find("O_RDONLY") == std::string::npos || flags.find("O_CREAT") != std::string::npos ||
          flags.find("O_DIRECTORY") != std::string::npos || flags.find("O_TRUNC") != std::string::npos)
        continue;
      if (name.rfind("./", 0) == 0) name = name.substr(2);
      if (name[0] == '/') {
        if (name.rfind(dir + "/", 0) != 0) continue;
        name = name.substr(dir.size() + 1);
      }
      reads.insert(name);
    }
  }
  return reads;
}

// The record's reads and outputs in `dir`, relative to it.
std::set<std::string> Inside(const std::vector<std::string> &names, const std::string &dir) {
  std::set<std::string> inside;
  for (const std::string &n : names)
    if (n.rfind(dir + "/", 0) == 0) inside.insert(n.substr(dir.size() + 1));
  return inside;
}

// The oracle's tests run with each tested Fortran compiler.
class ReadRecordOracle : public testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    if (vrtest::Run({"strace", "-V"}).exit_code != 0) GTEST_SKIP() << "strace is not installed";
    const std::string missing = vrtest::CompilerMissing(GetParam());
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  // `command` with each "FC" word as the compiler.
  static std::string WithCompiler(const std::string &command) {
    return std::regex_replace(command, std::regex("\\bFC\\b"), GetParam());
  }
};

TEST_P(ReadRecordOracle, EqualsStraceReads) {
  // Each job runs in a fresh copy twice: once under strace, once under the
  // preload; a module file replaced, a module and an INCLUDE file read, a
  // header read, objects read by the linker.
  const struct {
    const char *prepare;
    const char *job;
  } jobs[] = {
      {"FC -c m.f90 && cp changed.f90 m.f90", "FC -c m.f90"},
      {"FC -c m.f90", "FC -c u.f90"},
      {"FC -c m.f90 u.f90", "FC -o prog u.o m.o"},
      {"", "gcc -c c.c"},
  };
  for (const auto &row : jobs) {
    const struct {
      std::string prepare, job;
    } j = {WithCompiler(row.prepare), WithCompiler(row.job)};
    SCOPED_TRACE(j.job);
    TempDir traced, recorded, side;
    for (const TempDir *dir : {&traced, &recorded}) {
      WriteSources(*dir);
      dir->Write("changed.f90", kModuleChanged);
      if (!j.prepare.empty()) {
        ASSERT_EQ(0, vrtest::Run({"/bin/sh", "-c", j.prepare}, dir->path()).exit_code) << j.prepare;
      }
    }
    vrtest::MakeDirs(side.Path("traces"));
    RunResult strace = vrtest::Run({"strace", "-f", "-ff", "-qq", "-e", "trace=open,openat", "-o",
                            side.Path("traces/t"), "/bin/sh", "-c", j.job},
                           traced.path());
    ASSERT_EQ(0, strace.exit_code) << strace.err;
    RunResult result;
    WmReadRecord record = RunRecorded(recorded.path(), side.Path("record"), j.job, &result);
    ASSERT_EQ(0, result.exit_code) << result.err;
    ASSERT_FALSE(record.incomplete) << j.job;

    std::set<std::string> seen = TracedReads(side.Path("traces"), traced.path());
    std::set<std::string> outputs = Inside(record.outputs, recorded.path());
    std::set<std::string> expected;
    for (const std::string &name : seen)
      if (!outputs.count(name)) expected.insert(name);
    EXPECT_FALSE(expected.empty()) << j.job;
    EXPECT_EQ(expected, Inside(record.reads, recorded.path())) << j.job;
  }
}

}  // namespace

namespace {

// The argument vectors and directories of a compile_commands.json.
struct CompileEntry {
  std::string directory;
  std::vector<std::string> arguments;
};

std::vector<CompileEntry> CompileEntries(const std::string &path) {
  std::vector<CompileEntry> entries;
  // The parser takes an object as the root: the list is wrapped in one.
  const std::string text = "{\"entries\": " + vrtest::ReadFile(path) + "}";
  json_value *root = nullptr;
  if (json_parse_document(&root, text.c_str()) != JSON_PARSE_SUCCESS) return entries;
  json_value *list = json_find_first_label(root, "entries");
  for (json_value *entry = list && list->child ? list->child->child : nullptr; entry; entry = entry->next) {
    CompileEntry compile;
    json_value *directory = json_find_first_label(entry, "directory");
    if (directory && directory->child && directory->child->text) {
      HeapText unescaped(json_unescape(directory->child->text));
      compile.directory = unescaped.get();
    }
    json_value *arguments = json_find_first_label(entry, "arguments");
    for (json_value *word = arguments && arguments->child ? arguments->child->child : nullptr; word;
         word = word->next) {
      HeapText unescaped(json_unescape(word->text));
      compile.arguments.push_back(unescaped.get());
    }
    entries.push_back(compile);
  }
  json_free_value(&root);
  return entries;
}

// Every compile of a generated tree (free and fixed form, preprocessed
// sources, INCLUDE files, submodules, C sources) built with the tested
// Fortran compiler, run again in the built tree once under strace and once
// under the preload: the record's reads inside the tree are exactly the
// files strace saw opened read-only, less what the compile itself wrote.
TEST_P(ReadRecordOracle, EveryCompileOfAGeneratedTree) {
  TempDir dir;
  vrtest::MakeDirs(dir.Path("home/.vendrel"));
  vrtest::MakeDirs(dir.Path("tmp"));
  dir.Write("home/.vendrel/Compiler.3.json", vrtest::CompilerSettings(GetParam()));
  const std::vector<std::string> env = vrtest::ToolEnvironment(dir.Path("home"), dir.Path("tmp"));
  char resolved[PATH_MAX];
  ASSERT_NE(nullptr, realpath(dir.path().c_str(), resolved));
  const std::string tree = std::string(resolved) + "/tree";
  RunResult made = vrtest::Run({vrtest::GeneratorPath(), "--submodules", "10", "--includes", "20", "--c", "10",
                                "30", "5", tree});
  ASSERT_EQ(0, made.exit_code) << made.err;
  RunResult built = vrtest::Run({vrtest::VrprjtkPath(), "build", "bench.prj"}, tree, env);
  ASSERT_EQ(0, built.exit_code) << built.out << built.err;
  const std::vector<CompileEntry> entries = CompileEntries(tree + "/compile_commands.json");
  ASSERT_GE(entries.size(), 30u);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const CompileEntry &compile) {
    return !compile.arguments.empty() && compile.arguments[0] == GetParam();
  })) << "no compile ran " << GetParam();
  int index = 0;
  for (const CompileEntry &compile : entries) {
    const std::string traces = dir.Path("traces" + std::to_string(index));
    const std::string record = dir.Path("record" + std::to_string(index++));
    vrtest::MakeDirs(traces);
    std::vector<std::string> traced = {"strace", "-f", "-ff", "-qq", "-e", "trace=open,openat", "-o",
                                       traces + "/t"};
    traced.insert(traced.end(), compile.arguments.begin(), compile.arguments.end());
    RunResult strace = vrtest::Run(traced, compile.directory, env);
    ASSERT_EQ(0, strace.exit_code) << strace.err;
    std::vector<std::string> recorded_env = env;
    for (const std::string &entry : RecordEnv(record)) recorded_env.push_back(entry);
    RunResult again = vrtest::Run(compile.arguments, compile.directory, recorded_env);
    ASSERT_EQ(0, again.exit_code) << again.err;
    WmReadRecord read;
    std::string err;
    ASSERT_TRUE(WmLoadReadRecord(record.c_str(), &read, &err)) << err;
    ASSERT_FALSE(read.incomplete) << compile.arguments.back();

    std::set<std::string> outputs = Inside(read.outputs, tree);
    std::set<std::string> expected;
    for (const std::string &name : TracedReads(traces, tree))
      if (!outputs.count(name)) expected.insert(name);
    EXPECT_FALSE(expected.empty()) << compile.arguments.back();
    EXPECT_EQ(expected, Inside(read.reads, tree)) << compile.arguments.back();
  }
}

INSTANTIATE_TEST_SUITE_P(Compilers, ReadRecordOracle, testing::ValuesIn(vrtest::kFortranCompilers),
                         [](const testing::TestParamInfo<const char *> &row) {
                           return vrtest::CompilerTestName(row.param);
                         });

}  // namespace
