/*
 * Provides the process and file plumbing the suites share. TempDir creates a directory with
 * mkdtemp and, on destruction, makes its tree writable again before removing it. Run forks a
 * program with its output on a pipe and its error in an unlinked temporary file, then waits for
 * it. Start sends both streams to files under a caller's prefix and returns at once; Finish later
 * reaps the process and reads the files, and ProcessEnded and WaitFor let callers poll in between.
 * Both launchers build argv and the environment before fork, so the child only opens descriptors,
 * redirects them and execs.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

extern char **environ;

namespace vrtest {

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so it needs a writable
  // null-terminated buffer.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vrtest.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // On failure path_ stays empty, which the destructor treats as nothing to remove.
  if (mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Make everything writable again so that tests of unreadable files clean up.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks are skipped so that chmod never follows one out of the tree; skip_permission_denied
    // and the ignored error code keep the walk going past unreadable subdirectories.
    if (!it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
  }
  // The root gets 0700 last, after its contents, in case a test removed its own permissions.
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(const std::string &relative) const { return path_ + "/" + relative; }

std::string TempDir::Write(const std::string &relative, const std::string &content) const {
  std::string full = Path(relative);
  std::filesystem::path parent = std::filesystem::path(full).parent_path();
  std::error_code ignored;
  std::filesystem::create_directories(parent, ignored);
  WriteFile(full, content);
  return full;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << content;
  return static_cast<bool>(out);
}

bool PathExists(const std::string &path) {
  struct stat info;
  // lstat counts a dangling symlink as existing.
  return lstat(path.c_str(), &info) == 0;
}

bool MakeDirs(const std::string &path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return !error;
}

namespace {

std::string Drain(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    // A return of 0 (end of file) or any error other than EINTR ends the loop; on a pipe, end of
    // file comes only when every write end is closed.
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return text;
}

// The current environment with `env` entries NAME=VALUE added or replacing.
std::vector<std::string> Environment(const std::vector<std::string> &env) {
  std::vector<std::string> environment;
  for (char **entry = environ; *entry; ++entry) {
    std::string item = *entry;
    bool replaced = false;
    for (const std::string &extra : env)
      if (item.substr(0, item.find('=') + 1) == extra.substr(0, extra.find('=') + 1)) replaced = true;
    if (!replaced) environment.push_back(item);
  }
  for (const std::string &extra : env) environment.push_back(extra);
  return environment;
}

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal is reported the way shells report it, e.g. SIGKILL (9) gives 137; -1 is
  // returned for a status that is neither an exit nor a signal.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The null-terminated vectors execve takes, pointing into `argv` and
// `environment`, which must outlive them.
struct ExecVectors {
  std::vector<char *> args, envp;
  ExecVectors(const std::vector<std::string> &argv, std::vector<std::string> &environment) {
    for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    for (std::string &item : environment) envp.push_back(item.data());
    envp.push_back(nullptr);
  }
};

// In a forked child: standard input (when `in_fd` is open), output and
// error from the three descriptors, which are then closed, and the program
// run in `directory`. Never returns: 126 when the directory cannot be
// entered, 127 when the program cannot be run.
[[noreturn]] void ExecChild(int in_fd, int out_fd, int err_fd, const std::string &directory,
                            char **args, char **envp) {
  if (in_fd >= 0) dup2(in_fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // Descriptors 0 to 2 stay open after dup2, and only originals above 2 are closed; an extra copy
  // of the pipe's write end would keep Drain from seeing end of file.
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd > 2) close(fd);
  if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
  // Setting environ before execvp gives the program the prepared environment, and the PATH lookup
  // also uses the new PATH.
  environ = envp;
  execvp(args[0], args);
  _exit(127);
}

}  // namespace

Started Start(const std::vector<std::string> &argv, const std::string &directory,
              const std::vector<std::string> &env, const std::string &output_prefix) {
  Started started;
  if (argv.empty()) return started;
  started.out_path = output_prefix + ".out";
  started.err_path = output_prefix + ".err";
  std::vector<std::string> environment = Environment(env);
  ExecVectors vectors(argv, environment);
  char **args = vectors.args.data(), **envp = vectors.envp.data();
  // Flushing stdio before fork keeps buffered output from being written twice, once by each
  // process.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    int out_fd = open(started.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(started.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened only in the child, so the parent holds no descriptors for them; failure
    // to open any of them shows as exit 126.
    if (null_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
    ExecChild(null_fd, out_fd, err_fd, directory, args, envp);
  }
  // A failed fork gives -1, which Finish and RedisServer treat as not started.
  started.pid = pid;
  return started;
}

RunResult Finish(const Started &started) {
  RunResult result;
  if (started.pid <= 0) return result;
  int status = 0;
  while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = ExitCode(status);
  result.out = ReadFile(started.out_path);
  result.err = ReadFile(started.err_path);
  return result;
}

bool ProcessEnded(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // An empty read means there is no /proc entry, so the process is gone.
  if (text.empty()) return true;
  const size_t paren = text.rfind(')');
  // The state letter comes two characters after the last ')', since the command name in
  // parentheses may itself contain spaces or ')'; e.g. "123 (redis-server) Z ..." is a zombie.
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

bool WaitFor(const std::function<bool()> &condition, int seconds) {
  // Polls seconds*100 times at 10 ms each; the condition is asked once more after the deadline, so
  // a condition that becomes true at the end still counts.
  for (int waited = 0; waited < seconds * 100; waited++) {
    if (condition()) return true;
    usleep(10000);
  }
  return condition();
}

RunResult Run(const std::vector<std::string> &argv, const std::string &directory,
              const std::vector<std::string> &env) {
  RunResult result;
  if (argv.empty()) return result;
  // Standard error goes to a temporary file so that neither pipe can fill up
  // while the other is read.
  char err_name[] = "/tmp/vrtest-err.XXXXXX";
  // Unlinking at once leaves the file reachable only through err_fd, and it disappears when that
  // descriptor closes.
  int err_fd = mkstemp(err_name);
  if (err_fd < 0) return result;
  unlink(err_name);
  int out_pipe[2];
  if (pipe(out_pipe) != 0) {
    close(err_fd);
    return result;
  }
  std::vector<std::string> environment = Environment(env);
  ExecVectors vectors(argv, environment);
  char **args = vectors.args.data(), **envp = vectors.envp.data();

  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(out_pipe[0]);
    ExecChild(open("/dev/null", O_RDONLY), out_pipe[1], err_fd, directory, args, envp);
  }
  // The parent must close its write end before reading, or Drain would never see end of file.
  close(out_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_fd);
    return result;
  }
  // Output is read to the end before waitpid, so a child writing more than the pipe holds does not
  // block forever.
  result.out = Drain(out_pipe[0]);
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = ExitCode(status);
  // The child wrote through the same open file description, so the offset sits at the end;
  // rewinding reads the error text from the start.
  lseek(err_fd, 0, SEEK_SET);
  result.err = Drain(err_fd);
  close(err_fd);
  return result;
}

// VR_BIN_DIR and VR_SOURCE_DIR must be defined at compile time as string literals.
std::string VrprjtkPath() { return std::string(VR_BIN_DIR) + "/vrprjtk"; }
std::string WmakePath() { return std::string(VR_BIN_DIR) + "/wmake"; }
std::string SourceDir() { return VR_SOURCE_DIR; }

std::vector<std::string> CompiledSources(const std::string &output) {
  std::vector<std::string> sources;
  std::istringstream lines(output);
  std::string line;
  const std::string prefix = "Compiling ";
  while (std::getline(lines, line))
    if (line.rfind(prefix, 0) == 0) sources.push_back(line.substr(prefix.size()));
  return sources;
}

bool ReplaceInFile(const std::string &path, const std::string &from, const std::string &to) {
  std::string text = ReadFile(path);
  size_t at = text.find(from);
  // An empty from matches at offset 0, so to is inserted at the start of the file.
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return WriteFile(path, text);
}

}  // namespace vrtest
