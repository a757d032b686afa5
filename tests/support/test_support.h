#pragma once
// Shared test fixtures: temporary directories, small file helpers and a
// runner for the built programs that captures their output and exit code.

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vrtest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  // path() + "/" + relative
  std::string Path(const std::string &relative) const;
  // Writes `content` to path()/relative, creating parent directories.
  std::string Write(const std::string &relative, const std::string &content) const;

 private:
  std::string path_;
};

// Whole contents of a file; empty when it cannot be read.
std::string ReadFile(const std::string &path);
bool WriteFile(const std::string &path, const std::string &content);
bool PathExists(const std::string &path);
// mkdir -p
bool MakeDirs(const std::string &path);

struct RunResult {
  int exit_code = -1;  // exit status, or 128 + signal number
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `argv` (argv[0] looked up on PATH unless it holds a slash) in
// `directory` (empty: the current one), with `env` entries NAME=VALUE added to
// (or replacing) the environment. Standard input is /dev/null.
RunResult Run(const std::vector<std::string> &argv, const std::string &directory = "",
              const std::vector<std::string> &env = {});

// A program started in the background by Start.
struct Started {
  int pid = -1;          // -1 when it could not be started
  std::string out_path;  // its standard output, as far as written
  std::string err_path;  // its standard error
};

// Starts `argv` as Run does, without waiting; standard output and error go
// to the files <output_prefix>.out and <output_prefix>.err.
Started Start(const std::vector<std::string> &argv, const std::string &directory,
              const std::vector<std::string> &env, const std::string &output_prefix);

// Waits for a started program and collects its exit code and output.
RunResult Finish(const Started &started);

// Asks `condition` every 10 ms until it holds or `seconds` have passed (a
// bound against hanging, not a time limit under test); its last answer.
bool WaitFor(const std::function<bool()> &condition, int seconds = 60);

// True when process `pid` has ended (gone, or a zombie nobody reaped yet).
bool ProcessEnded(int pid);

// Sets (value non-null) or unsets (null) an environment variable and puts
// the old state back when it goes away.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    if (const char *old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_.c_str(), old_->c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The sources named by the "Compiling <source>" progress lines of a build's
// output, in order.
std::vector<std::string> CompiledSources(const std::string &output);

// Replaces the first occurrence of `from` in the file at `path` with `to`;
// false (and nothing written) when `from` is not there or the file cannot be
// written.
bool ReplaceInFile(const std::string &path, const std::string &from, const std::string &to);

// Paths of the built programs.
std::string VrprjtkPath();
std::string WmakePath();
std::string SourceDir();

}  // namespace vrtest
