// The built-in echo against /bin/sh: the same bytes in the same file.

#include "wmake_echo.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using vrtest::ReadFile;
using vrtest::TempDir;

// Runs `line` through /bin/sh and through the built-in, in `dir`, over a file
// that holds "old\n" first (so that appending and truncating differ); the
// output of a line without a redirection is appended to a file as well.
// Returns false when the built-in leaves the line to the shell.
bool BothWays(const TempDir &dir, const std::string &line, std::string results[2]) {
  WmEchoCommand echo;
  if (!WmParseEcho(line, &echo)) return false;
  bool to_stdout = echo.redirect == kWmEchoStdout;
  std::string file = dir.Path(to_stdout ? "stdout.txt" : echo.file);
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return false;
  for (int way = 0; way < 2; way++) {
    vrtest::WriteFile(file, "old\n");
    if (way == 0) {
      vrtest::Run({"/bin/sh", "-c", to_stdout ? line + " >> stdout.txt" : line}, dir.path());
    } else {
      int out = to_stdout ? open(file.c_str(), O_WRONLY | O_APPEND) : -1;
      if (chdir(dir.path().c_str()) != 0) return false;
      EXPECT_TRUE(WmRunEcho(echo, out));
      if (chdir(cwd) != 0) return false;
      if (out >= 0) close(out);
    }
    results[way] = ReadFile(file);
  }
  return true;
}

TEST(WmakeEcho, WritesWhatTheShellWrites) {
  const char *lines[] = {
      // The lines vrprjtk writes.
      "echo Compiling src/main.f90",
      "echo Generating calc",
      "echo Deleting build/x.o and related files",
      "echo \"build/x.o\" > \"objects.lst\"",
      "echo \"build/dir with space/x y.o\" >> \"objects.lst\"",
      "echo Compiling src/a-b_c+d,e=f@g%h:i.f90",
      // Quoting, spacing and empty words.
      "echo",
      "echo   a    b\t c",
      "echo '' \"\" x",
      "echo 'it''s' \"a\"'b'c",
      "echo \"single ' inside\" 'double \" inside'",
      "echo x >out.txt",
  };
  TempDir dir;
  for (const char *line : lines) {
    SCOPED_TRACE(line);
    std::string results[2];
    ASSERT_TRUE(BothWays(dir, line, results));
    EXPECT_EQ(results[0], results[1]);
  }
}

TEST(WmakeEcho, LeavesShellSyntaxToTheShell) {
  const char *lines[] = {
      "echo a\\nb",        "echo 'a\\tb'",      "echo \"x\\c\"",     "echo -n x",      "echo \"-e\" x",
      "echo $HOME",        "echo \"$HOME\"",    "echo `date`",       "echo $(date)",   "echo *.f90",
      "echo a?",           "echo [ab]",         "echo ~",            "echo a # b",     "echo a; rm x",
      "echo a && b",       "echo a | cat",      "echo a 2> f",       "echo a > f > g", "echo a > f b",
      "echo a > ",         "echo a < f",        "echo (a)",          "echo {a,b}",     "echo 'open",
      "echoes x",          "echo a>f",          "echo \"a\"b\"",     "echo !x",        "echo a&",
  };
  for (const char *line : lines) {
    WmEchoCommand echo;
    EXPECT_FALSE(WmParseEcho(line, &echo)) << line;
  }
}

TEST(WmakeEcho, UnwritableFileIsLeftToTheShell) {
  WmEchoCommand echo;
  ASSERT_TRUE(WmParseEcho("echo x > /nonexistent-dir/f", &echo));
  EXPECT_FALSE(WmRunEcho(echo, 1));
}

}  // namespace

namespace {

// The words /bin/sh gives the command line `line`, one per element.
std::vector<std::string> ShellWords(const std::string &line) {
  vrtest::RunResult run =
      vrtest::Run({"/bin/sh", "-c", "set -- " + line + "; for a; do printf '[%s]\\n' \"$a\"; done"});
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = run.out.find('[', at)) != std::string::npos) {
    size_t end = run.out.find("]\n", at);
    words.push_back(run.out.substr(at + 1, end - at - 1));
    at = end + 2;
  }
  return words;
}

// Command lines that run without the shell are split into the words the
// shell gives them; anything the shell gives a meaning of its own stays
// with it.
TEST(WmakePlainCommand, SplitsAsTheShellDoesOrLeavesTheLineToIt) {
  const char *plain[] = {
      // The lines vrprjtk writes.
      "\"gfortran\" -c -o \"build/m.o\"  -g -gdwarf-4  -J/tmp/x/modules \"src/main.f90\"",
      "\"gfortran\" -o \"t\" \"build/main.o\" \"-Wl,@build/objects.lst\" -L/opt/lib -lm",
      "\"ar\" rcs \"build/libx.a.tmp\" \"build/a.o\" \"build/dir with space/b.o\"",
      "mv -f \"build/libdemo.a.tmp\" \"libdemo.a\"",
      "cp \"src/a b.f90\" \"build/c,d.f90\"",
      // Quoting and empty words.
      "prog '' \"\" x", "prog 'it''s' \"a\"'b'c", "prog \"single ' inside\" 'double \" inside'",
      "prog a=b +c %d @e :f", "./tool x",
  };
  for (const char *line : plain) {
    std::vector<std::string> words;
    ASSERT_TRUE(WmSplitPlainCommand(line, &words)) << line;
    EXPECT_EQ(ShellWords(line), words) << line;
  }
  const char *shell[] = {
      "cd build", ". ./env", ": x", "exit 1", "test -f x", "true", "if x", "exec cc", "echo x",
      "FOO=1 cc -c a.c", "cc $CFLAGS", "cc \"$X\"", "cc `x`", "cc *.c", "cc a > log", "cc a 2>&1",
      "cc a | tee", "cc a; cc b", "cc a && cc b", "cc a\\ b", "cc ~/x", "cc 'open", "cc (a)",
      "cc {a,b}", "cc a # b", "cc a &", "", "   ", "\"\" x",
  };
  for (const char *line : shell) {
    std::vector<std::string> words;
    EXPECT_FALSE(WmSplitPlainCommand(line, &words)) << line;
  }
}

}  // namespace
