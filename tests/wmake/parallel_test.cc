// The wmake program running several jobs: stand-in commands that record when
// they start and end (an event file), never timed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vrtest::ReadFile;
using vrtest::RunResult;
using vrtest::TempDir;

// job.sh NAME [PEER]: records "start NAME", prints "NAME 1", waits (at most
// two seconds) until PEER has started, prints "NAME 2" and "NAME err" (to
// standard error), records "end NAME" and creates the file NAME.
const char kJob[] =
    "echo \"start $1\" >> events\n"
    "touch \"$1.started\"\n"
    "echo \"$1 1\"\n"
    "i=0\n"
    "while [ -n \"$2\" ] && [ ! -f \"$2.started\" ] && [ $i -lt 40 ]; do sleep 0.05; i=$((i+1)); done\n"
    "echo \"$1 2\"\n"
    "echo \"$1 err\" >&2\n"
    "echo \"end $1\" >> events\n"
    "touch \"$1\"\n";

RunResult Wmake(const TempDir &dir, std::vector<std::string> args, const std::vector<std::string> &env = {}) {
  args.insert(args.begin(), vrtest::WmakePath());
  return vrtest::Run(args, dir.path(), env);
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Whether two jobs ran at once: a second start before the first end.
bool Overlapped(const std::string &events) {
  std::vector<std::string> lines = Lines(events);
  return lines.size() >= 2 && lines[0].compare(0, 6, "start ") == 0 && lines[1].compare(0, 6, "start ") == 0;
}

TEST(WmakeParallel, JobsRunAtOnceOnlyWhenAllowed) {
  const char *makefile = "all: a b .SYMBOLIC\na:\n\t@sh job.sh a b\nb:\n\t@sh job.sh b a\n";
  struct JobsCase {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool overlapped;
  } cases[] = {
      {"-j 2", {"-j", "2"}, {}, true},
      {"-j2 and a shuffled order", {"-j2", "--shuffle=7"}, {}, true},
      {"WMAKE_JOBS", {}, {"WMAKE_JOBS=2"}, true},
      {"-j 1 keeps one at a time", {"-j", "1"}, {}, false},
      {"-j 1 wins over WMAKE_JOBS", {"-j1"}, {"WMAKE_JOBS=2"}, false},
  };
  for (const JobsCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("job.sh", kJob);
    dir.Write("Makefile", makefile);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-h", "all"});
    RunResult r = Wmake(dir, args, c.env);
    ASSERT_EQ(0, r.exit_code) << r.err;
    std::string events = ReadFile(dir.Path("events"));
    EXPECT_EQ(c.overlapped, Overlapped(events)) << events;
    if (!c.overlapped) {
      EXPECT_EQ("start a\nend a\nstart b\nend b\n", events);
      EXPECT_EQ("a 1\na 2\nb 1\nb 2\n", r.out);
    } else {
      // Each job's output in one piece, whichever ended first, its standard
      // error among its standard output as written.
      EXPECT_TRUE(r.out == "a 1\na 2\na err\nb 1\nb 2\nb err\n" || r.out == "b 1\nb 2\nb err\na 1\na 2\na err\n")
          << r.out;
      EXPECT_EQ("", r.err);
    }
  }
}

TEST(WmakeParallel, EchoedLinesStayWithTheirJob) {
  TempDir dir;
  dir.Write("job.sh", kJob);
  dir.Write("Makefile", "all: a b .SYMBOLIC\na:\n\techo first of a\n\t@sh job.sh a b\n\t@echo last of a\n"
                        "b:\n\techo first of b\n\t@sh job.sh b a\n\t@echo last of b\n");
  RunResult r = Wmake(dir, {"-j2", "-h", "all"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  const std::string a = "echo first of a\nfirst of a\na 1\na 2\na err\nlast of a\n";
  const std::string b = "echo first of b\nfirst of b\nb 1\nb 2\nb err\nlast of b\n";
  EXPECT_TRUE(r.out == a + b || r.out == b + a) << r.out;
}

TEST(WmakeParallel, AFailureStartsNoNewJob) {
  TempDir dir;
  dir.Write("job.sh", kJob);
  // `bad` fails at once while `a` waits (for a file that never comes).
  dir.Write("Makefile", "all: bad a b c .SYMBOLIC\nbad:\n\t@sh job.sh bad\n\t@exit 1\n"
                        "a:\n\t@sh job.sh a never\nb:\n\t@sh job.sh b\nc:\n\t@sh job.sh c\n");
  RunResult r = Wmake(dir, {"-j2", "-h", "-e", "all"});
  EXPECT_EQ(2, r.exit_code);
  std::vector<std::string> events = Lines(ReadFile(dir.Path("events")));
  std::sort(events.begin(), events.end());
  // The job running beside the failing one was waited for; nothing else started.
  EXPECT_EQ((std::vector<std::string>{"end a", "end bad", "start a", "start bad"}), events);
  EXPECT_NE(std::string::npos, r.err.find("Error(E42): Last command making (bad) returned a bad status\n"))
      << r.err;
  EXPECT_EQ(r.err.size() - 38, r.err.find("Error(E02): Make execution terminated\n")) << r.err;
  EXPECT_FALSE(vrtest::PathExists(dir.Path("bad")));  // -e
}

// Which ready target starts first. rec.sh NAME [FILE...] records "start NAME"
// and "end NAME" and creates NAME and the other files (a compile writes its
// object and its module file). The events are compared by their order alone:
// with two jobs, s2 cannot start before one of the first two jobs ended.
TEST(WmakeParallel, LongChainsStartFirst) {
  const char *rec = "echo \"start $1\" >> events\necho \"end $1\" >> events\ntouch \"$@\"\n";
  // Three short independent targets first in the makefile, then a chain of three.
  const char *plain =
      "all: s1 s2 s3 c1 .SYMBOLIC\n"
      "s1:\n\t@sh rec.sh s1\ns2:\n\t@sh rec.sh s2\ns3:\n\t@sh rec.sh s3\n"
      "c1: c2\n\t@sh rec.sh c1\nc2: c3\n\t@sh rec.sh c2\nc3:\n\t@sh rec.sh c3\n";
  // The same chain as vrprjtk writes a USE chain: through module files.
  const char *modules =
      "all: s1 s2 s3 c1 .SYMBOLIC\n"
      "s1:\n\t@sh rec.sh s1\ns2:\n\t@sh rec.sh s2\ns3:\n\t@sh rec.sh s3\n"
      "c1: c2.mod\n\t@sh rec.sh c1\n"
      "c2.o: c3.mod\n\t@sh rec.sh c2.o c2.mod\n\"c2.mod\": c2.o .EXISTSONLY\n\t@sh rec.sh c2.o c2.mod\n"
      "c3.o:\n\t@sh rec.sh c3.o c3.mod\n\"c3.mod\": c3.o .EXISTSONLY\n\t@sh rec.sh c3.o c3.mod\n";
  struct OrderCase {
    const char *what;
    const char *makefile;
    const char *jobs;
    std::vector<std::string> order;  // starts of the first jobs (-j 2) or every event (-j 1)
  } cases[] = {
      {"-j 2: the chain's first target before the second short one", plain, "-j2", {"start c3"}},
      {"-j 2: a chain through module files", modules, "-j2", {"start c3.o"}},
      {"-j 1: the makefile's order", plain, "-j1",
       {"start s1", "end s1", "start s2", "end s2", "start s3", "end s3", "start c3", "end c3", "start c2",
        "end c2", "start c1", "end c1"}},
      {"-j 1 through module files", modules, "-j1",
       {"start s1", "end s1", "start s2", "end s2", "start s3", "end s3", "start c3.o", "end c3.o",
        "start c2.o", "end c2.o", "start c1", "end c1"}},
  };
  for (const OrderCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("rec.sh", rec);
    dir.Write("Makefile", c.makefile);
    RunResult r = Wmake(dir, {c.jobs, "-h", "all"});
    ASSERT_EQ(0, r.exit_code) << r.err;
    std::vector<std::string> events = Lines(ReadFile(dir.Path("events")));
    ASSERT_EQ(12u, events.size());
    if (std::string(c.jobs) == "-j1") {
      EXPECT_EQ(c.order, events);
      continue;
    }
    auto at = [&](const std::string &line) { return std::find(events.begin(), events.end(), line) - events.begin(); };
    EXPECT_LT(at(c.order[0]), at("start s2")) << ReadFile(dir.Path("events"));
    EXPECT_LT(at(c.order[0]), at("start s3")) << ReadFile(dir.Path("events"));
  }
}

// A parent with N jobs runs nested make tools that share its pool: never more
// than N commands at once, counted by the commands themselves.
TEST(WmakeParallel, NestedBuildsShareTheJobPool) {
  TempDir dir;
  dir.Write("count.sh",
            "mkdir -p running\ntouch \"running/$1\"\nls running | wc -l >> counts\nsleep 0.2\n"
            "rm \"running/$1\"\necho \"$1\" >> done\n");
  dir.Write("sub.mk", "all: t1 t2 t3 .SYMBOLIC\nt1: .SYMBOLIC\n\t@sh count.sh $(P)t1\n"
                      "t2: .SYMBOLIC\n\t@sh count.sh $(P)t2\nt3: .SYMBOLIC\n\t@sh count.sh $(P)t3\n");
  dir.Write("Makefile", "all: s1 s2 s3 .SYMBOLIC\ns1: .SYMBOLIC\n\t@$(W) -h -f sub.mk P=s1\n"
                        "s2: .SYMBOLIC\n\t@$(W) -h -f sub.mk P=s2\ns3: .SYMBOLIC\n\t@$(W) -h -f sub.mk P=s3\n");
  // Without the pool each nested tool would take 8 jobs of its own.
  RunResult r = Wmake(dir, {"-j3", "-h", "W=" + vrtest::WmakePath(), "all"}, {"WMAKE_JOBS=8"});
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ(9u, Lines(ReadFile(dir.Path("done"))).size());
  for (const std::string &count : Lines(ReadFile(dir.Path("counts")))) EXPECT_GE(3, std::stoi(count));
}

// A wmake started by GNU make -j joins its pool.
TEST(WmakeParallel, JoinsTheJobPoolOfGnuMake) {
  TempDir dir;
  dir.Write("count.sh",
            "mkdir -p running\ntouch \"running/$1\"\nls running | wc -l >> counts\nsleep 0.2\n"
            "rm \"running/$1\"\necho \"$1\" >> done\n");
  dir.Write("sub.mk", "all: t1 t2 t3 t4 .SYMBOLIC\nt1: .SYMBOLIC\n\t@sh count.sh $(P)t1\n"
                      "t2: .SYMBOLIC\n\t@sh count.sh $(P)t2\nt3: .SYMBOLIC\n\t@sh count.sh $(P)t3\n"
                      "t4: .SYMBOLIC\n\t@sh count.sh $(P)t4\n");
  dir.Write("GNUmakefile", "all: s1 s2\ns1:\n\t+@$(W) -h -f sub.mk P=s1\ns2:\n\t+@$(W) -h -f sub.mk P=s2\n");
  RunResult r = vrtest::Run({"make", "-s", "-j2", "W=" + vrtest::WmakePath(), "all"}, dir.path(), {"WMAKE_JOBS=8"});
  if (r.exit_code == 127 || r.exit_code == -1) GTEST_SKIP() << "no GNU make";
  ASSERT_EQ(0, r.exit_code) << r.err;
  EXPECT_EQ(8u, Lines(ReadFile(dir.Path("done"))).size());
  for (const std::string &count : Lines(ReadFile(dir.Path("counts")))) EXPECT_GE(2, std::stoi(count));
}

// SIGINT, SIGTERM or SIGHUP while a target's commands run: they are stopped,
// the target is deleted when they changed it, the status is 2, and the next
// build makes it again.
TEST(WmakeParallel, InterruptedTargetsAreDeleted) {
  const char *makefile =
      "all: prog .SYMBOLIC\n"
      "prog: build/x.o\n"
      "\t@echo Generating prog\n"
      "\t@printf partial > prog && touch linking && if [ -f slow-link ]; then sleep 30; fi\n"
      "\t@echo linked > prog\n"
      "build/x.o: x.f\n"
      "\t@echo Compiling x.f\n"
      "\t@mkdir -p build && printf partial > build/x.o && touch compiling && if [ -f slow-compile ]; then sleep 30; fi\n"
      "\t@echo compiled > build/x.o\n"
      "kept: x.f .PRECIOUS\n"
      "\t@printf partial > kept && touch keeping && sleep 30\n"
      "untouched: x.f\n"
      "\t@touch waiting && sleep 30\n";
  struct InterruptCase {
    const char *what;
    const char *signal;
    const char *slow;           // file that makes a command wait
    const char *goal;
    const char *marker;         // the file a command of the goal creates when it starts
    const char *deleted;        // the target deleted, or null
    std::vector<std::string> remain;  // files that stay
  } cases[] = {
      {"during a link", "INT", "slow-link", "all", "linking", "prog", {"build/x.o"}},
      {"during a compile", "TERM", "slow-compile", "all", "compiling", "build/x.o", {}},
      {"a precious target stays", "HUP", "", "kept", "keeping", nullptr, {"kept"}},
      {"a target the commands did not change stays", "INT", "", "untouched", "waiting", nullptr, {"untouched"}},
  };
  for (const InterruptCase &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("Makefile", makefile);
    dir.Write("x.f", "");
    dir.Write("untouched", "");
    vrtest::Run({"touch", "-d", "2000-01-01", dir.Path("untouched")});
    if (*c.slow) dir.Write(c.slow, "");
    // wmake in the background, the signal once a command of the goal started.
    RunResult r = vrtest::Run({"/bin/sh", "-c",
                       "\"$1\" -h -e -j2 \"$2\" > out.txt 2> err.txt & pid=$!; i=0; "
                       "while [ ! -f \"$3\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done; "
                       "kill -" + std::string(c.signal) + " $pid; wait $pid; echo $?",
                       "sh", vrtest::WmakePath(), c.goal, c.marker},
                      dir.path());
    EXPECT_EQ("2\n", r.out);
    std::string err = ReadFile(dir.Path("err.txt"));
    if (c.deleted) {
      EXPECT_FALSE(vrtest::PathExists(dir.Path(c.deleted)));
      EXPECT_NE(std::string::npos, err.find("Deleted (" + std::string(c.deleted) + ")")) << err;
    } else {
      EXPECT_EQ(std::string::npos, err.find("Deleted")) << err;
    }
    for (const std::string &name : c.remain) EXPECT_TRUE(vrtest::PathExists(dir.Path(name))) << name;
    EXPECT_NE(std::string::npos, err.find("Error(E02): Make execution terminated")) << err;
    if (std::string(c.goal) != "all") continue;
    // The next build finishes what was interrupted.
    unlink(dir.Path(c.slow).c_str());
    RunResult again = Wmake(dir, {"-h", "-e", "all"});
    ASSERT_EQ(0, again.exit_code) << again.err;
    EXPECT_EQ("compiled\n", ReadFile(dir.Path("build/x.o")));
    EXPECT_EQ("linked\n", ReadFile(dir.Path("prog")));
  }
}

}  // namespace
