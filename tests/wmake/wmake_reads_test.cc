// wmake deciding by what each job really read: real gcc and gfortran run
// through build/bin/wmake under the read record, with makefiles that leave
// out what the commands read.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"
#include "support/tool_tree.h"

namespace {

using vrtest::ReadFile;
using vrtest::RunResult;
using vrtest::TempDir;

RunResult Wmake(const TempDir &dir, std::vector<std::string> args = {}, const std::vector<std::string> &env = {}) {
  args.insert(args.begin(), {vrtest::WmakePath(), "-h"});
  return vrtest::Run(args, dir.path(), env);
}

RunResult Shell(const TempDir &dir, const std::string &command) {
  return vrtest::Run({"/bin/sh", "-c", command}, dir.path());
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char kCProgram[] = "#include <stdio.h>\n#include \"d.h\"\nint main(void) { printf(\"%d\\n\", V); return 0; }\n";
const char kCMakefile[] = "p: c.o\n\tgcc -o p c.o\nc.o: c.c\n\tgcc -c -o c.o c.c\n";

struct ReadCase {
  const char *name;
  std::vector<std::pair<std::string, std::string>> files;
  const char *makefile;
  const char *prepare;  // shell, before the first build
  const char *change;   // shell, after it
  const char *remade;   // a command the next build runs, or null: it runs none
  const char *printed;  // ./p's output after that build, or null
  const char *warning;  // what the first build warns (besides the check's other lines), or null: nothing
};

const ReadCase kReadCases[] = {
    // A header the makefile does not list.
    {"c_header", {{"c.c", kCProgram}, {"d.h", "#define V 1\n"}}, kCMakefile, "", "echo '#define V 2' > d.h",
     "gcc -c -o c.o c.c", "2\n", nullptr},
    // Looked for in a (missed), found in b; then created in a.
    {"header_created_earlier_on_the_path",
     {{"c.c", kCProgram}, {"b/d.h", "#define V 1\n"}, {"a/keep", ""}},
     "p: c.o\n\tgcc -o p c.o\nc.o: c.c\n\tgcc -Ia -Ib -c -o c.o c.c\n", "", "echo '#define V 3' > a/d.h",
     "gcc -Ia -Ib -c -o c.o c.c", "3\n", nullptr},
    // A library the linker reads.
    {"linker_reads_a_library",
     {{"c.c", "#include <stdio.h>\nint x(void);\nint main(void) { printf(\"%d\\n\", x()); return 0; }\n"},
      {"x.c", "int x(void) { return 1; }\n"}},
     "p: c.o\n\tgcc -o p c.o -L. -lx\nc.o: c.c\n\tgcc -c -o c.o c.c\n", "gcc -c x.c && ar rcs libx.a x.o",
     "sed -i s/1/4/ x.c && gcc -c x.c && rm libx.a && ar rcs libx.a x.o", "gcc -o p c.o -L. -lx", "4\n", nullptr},
    // A Fortran INCLUDE file read, then edited.
    {"include_file",
     {{"m.f90", "program m\n  include 'k.inc'\n  print '(i0)', k\nend program m\n"},
      {"k.inc", "  integer, parameter :: k = 1\n"}},
     "p: m.o\n\tgfortran -o p m.o\nm.o: m.f90\n\tgfortran -c -o m.o m.f90\n", "",
     "echo '  integer, parameter :: k = 5' > k.inc", "gfortran -c -o m.o m.f90", "5\n",
     "Warning: m.f90 read k.inc, which the scan did not find\n"},
    // The compiler replaced by a wrapper that reads one more file.
    {"wrapper_reads_one_more_file",
     {{"m.f90", "program m\n  print '(i0)', 6\nend program m\n"},
      {"fc", "#!/bin/sh\ncat flags.txt > /dev/null\nexec gfortran \"$@\"\n"},
      {"flags.txt", "-O0\n"}},
     "p: m.o\n\tgfortran -o p m.o\nm.o: m.f90\n\t./fc -c -o m.o m.f90\n", "chmod +x fc", "echo -O1 > flags.txt",
     "./fc -c -o m.o m.f90", "6\n", "Warning: m.f90 read flags.txt, which the scan did not find\n"},
    // A file the job read changed while it ran (by a process the record does
    // not follow): made again next time, and then no more.
    {"edited_while_the_job_ran",
     {{"c.c", kCProgram}, {"d.h", "#define V 7\n"},
      {"cc", "#!/bin/sh\ncat d.h > /dev/null\nWMAKE_RECORD= sh -c '[ -f edited ] || { echo >> d.h; touch edited; }'\n"
             "exec gcc \"$@\"\n"}},
     "p: c.o\n\tgcc -o p c.o\nc.o: c.c\n\t./cc -c -o c.o c.c\n", "chmod +x cc", "", "./cc -c -o c.o c.c", "7\n",
     nullptr},
    // A statically linked stand-in compiler: its reads are unknown; the
    // target is decided by its dependents alone.
    {"static_stand_in",
     {{"st.c",
       "#include <stdio.h>\nint main(void) {\n  FILE *in = fopen(\"in.txt\", \"r\"), *out = fopen(\"out\", \"w\");\n"
       "  int c;\n  while ((c = getc(in)) != EOF) putc(c, out);\n  return 0;\n}\n"},
      {"in.txt", "1\n"},
      {"src", ""}},
     "out: src\n\t./st\n", "gcc -static -o st st.c", "echo 2 > in.txt", nullptr, nullptr, "did not report what it read"},
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class WmakeReads : public testing::TestWithParam<ReadCase> {};

TEST_P(WmakeReads, ChangeOfWhatWasReadRemakes) {
  const ReadCase &c = GetParam();
  TempDir dir;
  for (const auto &file : c.files) dir.Write(file.first, file.second);
  dir.Write("Makefile", c.makefile);
  RunResult prepared = Shell(dir, c.prepare);
  if (prepared.exit_code != 0 && std::string(c.name) == "static_stand_in")
    GTEST_SKIP() << "no static C library: " << prepared.err;
  ASSERT_EQ(0, prepared.exit_code) << prepared.err;

  RunResult first = Wmake(dir);
  ASSERT_EQ(0, first.exit_code) << first.err;
  if (c.warning) {
    EXPECT_TRUE(Contains(first.err, c.warning)) << first.err;
  } else {
    EXPECT_EQ("", first.err);
  }
  ASSERT_EQ(0, Shell(dir, c.change).exit_code) << first.out;
  RunResult second = Wmake(dir);
  ASSERT_EQ(0, second.exit_code) << second.err;
  if (c.remade) {
    EXPECT_TRUE(Contains(second.out, std::string(c.remade) + "\n")) << first.out << second.out << ReadFile(dir.Path("Makefile.cmdlog"));
  } else {
    EXPECT_EQ("", second.out);
  }
  if (c.printed) {
    EXPECT_EQ(c.printed, vrtest::Run({dir.Path("p")}, dir.path()).out);
  }
  RunResult third = Wmake(dir);
  ASSERT_EQ(0, third.exit_code) << third.err;
  EXPECT_EQ("", third.out) << "a further build compiles nothing";
}

INSTANTIATE_TEST_SUITE_P(Rows, WmakeReads, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase> &row) { return row.param.name; });

}  // namespace

namespace {

// A USE the makefile does not list (the scan missed it): after an edit of
// the module, one build with two jobs remakes its user after it, as a clean
// build would.
TEST(WmakeReadsOrder, AReadOfAFileAnotherRuleMakesOrdersTheTarget) {
  TempDir dir;
  dir.Write("m.f90", "module m\n  integer, parameter :: v = 1\nend module m\n");
  dir.Write("u.f90", "program u\n  use m\n  print '(i0)', v\nend program u\n");
  dir.Write("modules/keep", "");
  dir.Write("Makefile",
            "p: m.o u.o\n\tgfortran -o p m.o u.o\n"
            "u.o: u.f90\n\tgfortran -c -o u.o -Jmodules u.f90\n"
            "m.o: m.f90\n\tgfortran -c -o m.o -Jmodules m.f90\n"
            "modules/m.mod: m.o .EXISTSONLY\n\tgfortran -c -o m.o -Jmodules m.f90\n");
  RunResult first = Wmake(dir, {"-j", "1"});  // the makefile's order: m.o first
  ASSERT_EQ(0, first.exit_code) << first.err;
  EXPECT_EQ("1\n", vrtest::Run({dir.Path("p")}, dir.path()).out);

  ASSERT_TRUE(vrtest::ReplaceInFile(dir.Path("m.f90"), "v = 1", "v = 2"));
  EXPECT_EQ("Warning: u.f90 read modules/m.mod, which the scan did not find\n", first.err);
  RunResult second = Wmake(dir, {"-j", "2"});
  ASSERT_EQ(0, second.exit_code) << second.err;
  EXPECT_TRUE(Contains(second.out, "gfortran -c -o u.o -Jmodules u.f90\n")) << second.out;
  EXPECT_EQ("2\n", vrtest::Run({dir.Path("p")}, dir.path()).out);
  RunResult third = Wmake(dir, {"-j", "2"});
  EXPECT_EQ("", third.out);
}

// A module file its compile found unchanged and kept is that compile's own
// product, though no goal needs it (no source uses the module): gfortran
// writes m.mod0 and compares, flang reads m.mod and compares. Neither is
// warned about, with each tested Fortran compiler.
class WmakeReadsProducts : public testing::TestWithParam<const char *> {};

TEST_P(WmakeReadsProducts, AModuleFileTheCompileKeptIsItsOwnWhenNoGoalNeedsIt) {
  const std::string fc = GetParam();
  const std::string missing = vrtest::CompilerMissing(fc);
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  dir.Write("m.f90", "module m\n  integer, parameter :: v = 1\nend module m\n");
  dir.Write("u.f90", "program u\n  print '(i0)', 3\nend program u\n");
  dir.Write("modules/keep", "");
  dir.Write("Makefile",
            "p: m.o u.o\n\t" + fc + " -o p m.o u.o\n"
            "u.o: u.f90\n\t" + fc + " -c -o u.o -Jmodules u.f90\n"
            "m.o: m.f90\n\t" + fc + " -c -o m.o -Jmodules m.f90\n"
            "modules/m.mod: m.o .EXISTSONLY\n\t" + fc + " -c -o m.o -Jmodules m.f90\n");
  RunResult first = Wmake(dir);
  ASSERT_EQ(0, first.exit_code) << first.err;
  EXPECT_EQ("", first.err);
  ASSERT_TRUE(vrtest::ReplaceInFile(dir.Path("m.f90"), "end module m\n", "end module m\n! a comment\n"));
  RunResult second = Wmake(dir);
  ASSERT_EQ(0, second.exit_code) << second.err;
  EXPECT_TRUE(Contains(second.out, fc + " -c -o m.o -Jmodules m.f90\n")) << second.out;
  EXPECT_EQ("", second.err);
}

INSTANTIATE_TEST_SUITE_P(Compilers, WmakeReadsProducts, testing::ValuesIn(vrtest::kFortranCompilers),
                         [](const testing::TestParamInfo<const char *> &row) {
                           return vrtest::CompilerTestName(row.param);
                         });

// A wmake run by a recorded job records its own jobs: the parent's record
// does not get their reads, and each keeps its own.
TEST(WmakeReadsNested, ANestedWmakeKeepsItsOwnRecords) {
  TempDir dir;
  dir.Write("sub/c.c", kCProgram);
  dir.Write("sub/d.h", "#define V 1\n");
  dir.Write("sub/Makefile", kCMakefile);
  dir.Write("Makefile", "out: sub/Makefile\n\tcd sub && " + vrtest::WmakePath() + " -h\n\techo made > out\n");
  RunResult first = Wmake(dir);
  ASSERT_EQ(0, first.exit_code) << first.err;
  const std::string parent = ReadFile(dir.Path("Makefile.cmdlog"));
  const std::string child = ReadFile(dir.Path("sub/Makefile.cmdlog"));
  EXPECT_TRUE(Contains(parent, dir.Path("sub/Makefile") + "\n")) << parent;
  EXPECT_FALSE(Contains(parent, dir.Path("sub/d.h"))) << parent;
  EXPECT_TRUE(Contains(child, dir.Path("sub/d.h") + "\n")) << child;
  EXPECT_EQ("", first.err);  // no program that did not report
  // The nested run's record decides: d.h changed, c.o is made again.
  ASSERT_TRUE(vrtest::ReplaceInFile(dir.Path("sub/d.h"), "1", "2"));
  RunResult sub = vrtest::Run({vrtest::WmakePath(), "-h"}, dir.Path("sub"));
  EXPECT_TRUE(Contains(sub.out, "gcc -c -o c.o c.c\n")) << sub.out;
}

// A log from before records (format 2) is read as it stands: nothing is
// made again for the upgrade, and the log is written anew in format 3.
TEST(WmakeReadsUpgrade, ALogWithoutRecordsRemakesNothing) {
  TempDir dir;
  dir.Write("c.c", kCProgram);
  dir.Write("d.h", "#define V 1\n");
  dir.Write("Makefile", kCMakefile);
  ASSERT_EQ(0, Wmake(dir).exit_code);
  std::string log = ReadFile(dir.Path("Makefile.cmdlog"));
  ASSERT_EQ(0u, log.find("# wmake log 3\n"));
  std::string former = "# wmake log 2\n";
  size_t at = log.find('\n') + 1;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    if (line[0] == 'e') line = line.substr(0, line.find(" +"));
    former += line + "\n";
    at = end + 1;
  }
  ASSERT_TRUE(vrtest::WriteFile(dir.Path("Makefile.cmdlog"), former));
  RunResult again = Wmake(dir);
  ASSERT_EQ(0, again.exit_code) << again.err;
  EXPECT_EQ("", again.out);
  EXPECT_EQ(0u, ReadFile(dir.Path("Makefile.cmdlog")).find("# wmake log 3\n"));
}

}  // namespace

namespace {

// The compile cache stores a compile only when its record is whole: behind
// gcc, an assembler that is a statically linked stand-in never reports what
// it read.
TEST(WmakeReadsCache, AnIncompleteRecordIsNotStored) {
  TempDir dir, store;
  dir.Write("c.c", kCProgram);
  dir.Write("d.h", "#define V 1\n");
  dir.Write("as.c",
            "#include <unistd.h>\n"
            "int main(int argc, char **argv) { (void)argc; execv(\"/usr/bin/as\", argv); return 127; }\n");
  RunResult built = Shell(dir, "mkdir -p fake && gcc -static -o fake/as as.c");
  if (built.exit_code != 0) GTEST_SKIP() << "no static C library: " << built.err;
  const std::vector<std::string> env = {"VRPRJTK_CACHE=" + store.path()};
  struct {
    const char *flags;
    const char *entries;
    bool warned;
  } cases[] = {{"-Bfake/", "entries: 0\n", true}, {"-O0", "entries: 1\n", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_EQ(0, Shell(dir, "rm -f c.o Makefile.cmdlog").exit_code);
    dir.Write("Makefile", std::string("c.o: c.c\n\tgcc -c -o c.o ") + c.flags + " c.c\n");
    RunResult r = Wmake(dir, {}, env);
    ASSERT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(c.warned, Contains(r.err, "fake/as, which did not report what it read")) << r.err;
    RunResult stats = vrtest::Run({vrtest::WmakePath(), "--cache-stats"}, dir.path(), env);
    EXPECT_TRUE(Contains(stats.out, c.entries)) << stats.out;
  }
}

}  // namespace

namespace {

// The compile cache keyed on the record: a fresh copy whose unlisted header
// or INCLUDE file differs compiles; one the same takes the stored object.
TEST(WmakeReadsCache, AFreshCopyHitsOnlyWhenWhatTheCompileReadIsTheSame) {
  const struct {
    const char *name;
    const char *source_name, *source, *read_name, *first, *second, *makefile, *printed_first, *printed_second;
  } cases[] = {
      {"c_header", "c.c", kCProgram, "d.h", "#define V 1\n", "#define V 2\n", kCMakefile, "1\n", "2\n"},
      {"include_file", "m.f90", "program m\n  include 'k.inc'\n  print '(i0)', k\nend program m\n", "k.inc",
       "  integer, parameter :: k = 1\n", "  integer, parameter :: k = 2\n",
       "p: m.o\n\tgfortran -o p m.o\nm.o: m.f90\n\tgfortran -c -o m.o m.f90\n", "1\n", "2\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir store;
    const std::vector<std::string> env = {"VRPRJTK_CACHE=" + store.path()};
    auto build = [&](const char *read, const char *printed, bool cached) {
      TempDir copy;
      copy.Write(c.source_name, c.source);
      copy.Write(c.read_name, read);
      copy.Write("Makefile", c.makefile);
      RunResult r = Wmake(copy, {}, env);
      ASSERT_EQ(0, r.exit_code) << r.err;
      EXPECT_EQ(cached, Contains(r.out, "# cached")) << r.out;
      EXPECT_EQ(printed, vrtest::Run({copy.Path("p")}, copy.path()).out);
    };
    build(c.first, c.printed_first, false);
    build(c.second, c.printed_second, false);
    build(c.first, c.printed_first, true);
  }
}

// A compile that read a file naming the compile's time is not stored.
TEST(WmakeReadsCache, ACompileThatReadTheTimeIsNotStored) {
  TempDir dir, store;
  const std::vector<std::string> env = {"VRPRJTK_CACHE=" + store.path()};
  dir.Write("c.c", kCProgram);
  dir.Write("d.h", "#define V 1\nstatic const char *when = __DATE__;\n");
  dir.Write("Makefile", "c.o: c.c\n\tgcc -c -o c.o c.c\n");
  ASSERT_EQ(0, Wmake(dir, {}, env).exit_code);
  RunResult stats = vrtest::Run({vrtest::WmakePath(), "--cache-stats"}, dir.path(), env);
  EXPECT_TRUE(Contains(stats.out, "entries: 0\n")) << stats.out;
}

}  // namespace
