// fake_fc: a stand-in for gfortran and gcc in the make tool's benchmarks.
//   fake_fc [-c] -o OUT [-JDIR] [other flags] [SOURCE]
// Creates OUT (empty) and, for a Fortran compile, the module files the
// source declares in DIR (NAME.mod, PARENT@NAME.smod, and NAME.smod for a
// module with separate module procedures), as the compiler would. It never
// reads objects or links anything: the make tool's own work is what the
// benchmark times (bench/run.sh, the relink figure).
//
// For the schedule figures (bench/run.sh --schedule) two variables make it a
// job of fixed length that says when it ran:
//   FAKE_FC_SLEEP_MS=T   wait T milliseconds before writing the outputs
//   FAKE_FC_TRACE=FILE   append "START_US END_US CPU_US OUT" to FILE: start
//                        and end on CLOCK_MONOTONIC, and the processor time
//                        (user and system) the job used
// and, to trace a real compiler the same way,
//   fake_fc --run PROGRAM ARGUMENTS...
// runs PROGRAM (looked up on PATH) with the arguments, waits for it, appends
// its line to FAKE_FC_TRACE (OUT taken from its -o; CPU_US that of PROGRAM and
// the processes it waited for) and exits with its status.
//
// For the relink with a real linker (bench/run.sh --relink N --real-link):
//   FAKE_FC_OBJECT=FILE       a compile writes a copy of this object, each
//                             "vrobj_xxxxxxxxxxxx" in it replaced by a name
//                             made from OUT (same length), so that every
//                             object defines symbols of its own
//   FAKE_FC_MAIN_OBJECT=FILE  the object written for a main program source
//   FAKE_FC_LINKER=PROGRAM    a link (no -c) runs PROGRAM with our arguments

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Touch(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}

std::string Lower(std::string text) {
  for (char &c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Word(const std::string &text, size_t *at) {
  while (*at < text.size() && isspace(static_cast<unsigned char>(text[*at]))) ++*at;
  size_t start = *at;
  while (*at < text.size() && (isalnum(static_cast<unsigned char>(text[*at])) || text[*at] == '_')) ++*at;
  return text.substr(start, *at - start);
}

int64_t NowUs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

int64_t Microseconds(const rusage &usage) {
  return static_cast<int64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

// Waits FAKE_FC_SLEEP_MS and appends the start and end of this run to
// FAKE_FC_TRACE, when they are set.
struct Trace {
  int64_t start = NowUs();
  const char *out = "";
  int64_t cpu = -1;  // microseconds; -1: our own
  void Sleep() const {
    const char *ms = getenv("FAKE_FC_SLEEP_MS");
    if (!ms || !*ms) return;
    long value = strtol(ms, nullptr, 10);
    timespec wait = {value / 1000, (value % 1000) * 1000000};
    while (nanosleep(&wait, &wait) != 0) {
    }
  }
  ~Trace() {
    const char *path = getenv("FAKE_FC_TRACE");
    if (!path || !*path) return;
    int64_t used = cpu;
    if (used < 0) {
      rusage usage;
      getrusage(RUSAGE_SELF, &usage);
      used = Microseconds(usage);
    }
    char line[4200];
    int length = snprintf(line, sizeof line, "%lld %lld %lld %s\n", static_cast<long long>(start),
                          static_cast<long long>(NowUs()), static_cast<long long>(used), out);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    if (length > 0) {
      ssize_t ignored = write(fd, line, static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1);
      (void)ignored;
    }
    close(fd);
  }
};

// The placeholder in FAKE_FC_OBJECT, and its replacement for `out`:
// "vrobj_" and the object's base name padded with '_' to 12 characters, or
// 12 hex digits of its hash when the name does not fit.
const char kPlaceholder[] = "vrobj_xxxxxxxxxxxx";

std::string UniqueName(const std::string &out) {
  size_t slash = out.find_last_of('/');
  std::string base = out.substr(slash == std::string::npos ? 0 : slash + 1);
  if (base.size() > 2 && base.compare(base.size() - 2, 2, ".o") == 0) base.resize(base.size() - 2);
  bool fits = !base.empty() && base.size() <= 12;
  for (char c : base) fits = fits && (islower(static_cast<unsigned char>(c)) || isdigit(static_cast<unsigned char>(c)) || c == '_');
  if (fits) return "vrobj_" + base + std::string(12 - base.size(), '_');
  uint64_t hash = 1469598103934665603ull;
  for (char c : out) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  char hex[16];
  snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(hash & 0xffffffffffffull));
  return std::string("vrobj_") + hex;
}

// Writes the object `templ` to `out`, the placeholder replaced when `rename`.
bool WriteObject(const char *templ, const std::string &out, bool rename) {
  FILE *in = fopen(templ, "rb");
  if (!in) return false;
  std::string bytes;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
  fclose(in);
  if (rename) {
    std::string name = UniqueName(out);
    for (size_t at = bytes.find(kPlaceholder); at != std::string::npos; at = bytes.find(kPlaceholder, at + 1))
      bytes.replace(at, name.size(), name);
  }
  FILE *to = fopen(out.c_str(), "wb");
  if (!to) return false;
  bool written = fwrite(bytes.data(), 1, bytes.size(), to) == bytes.size();
  return fclose(to) == 0 && written;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 2 && strcmp(argv[1], "--run") == 0) {
    Trace trace;
    for (int i = 2; i + 1 < argc; i++) {
      if (strcmp(argv[i], "-o") == 0) trace.out = argv[i + 1];
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    int status = 0;
    rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
      if (errno != EINTR) return 127;
    }
    trace.cpu = Microseconds(usage);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string out, source, module_dir = ".";
  bool compile = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (strcmp(arg, "-c") == 0) {
      compile = true;
    } else if (strcmp(arg, "-o") == 0 && i + 1 < argc) {
      out = argv[++i];
    } else if (strncmp(arg, "-J", 2) == 0) {
      module_dir = arg[2] ? arg + 2 : (i + 1 < argc ? argv[++i] : ".");
    } else if (arg[0] != '-') {
      source = arg;
    }
  }
  if (out.empty()) return 1;
  const char *linker = getenv("FAKE_FC_LINKER");
  if (!compile && linker && *linker) {
    argv[0] = const_cast<char *>(linker);
    execvp(linker, argv);
    perror(linker);
    return 127;
  }
  Trace trace;
  trace.out = out.c_str();
  trace.Sleep();
  Touch(out);
  if (!compile || source.empty()) return 0;
  const char *object = getenv("FAKE_FC_OBJECT");
  bool real_object = object && *object;
  std::string extension = source.substr(source.find_last_of('.') + 1);
  if (extension == "c") return real_object && !WriteObject(object, out, true) ? 1 : 0;
  FILE *file = fopen(source.c_str(), "r");
  if (!file) return 1;
  char line[4096];
  std::string module;
  bool separate = false, program = false;
  while (fgets(line, sizeof line, file)) {
    std::string text = Lower(line);
    if (extension == "f" && (text[0] == 'c' || text[0] == '*' || text[0] == '!')) continue;
    size_t at = 0;
    std::string first = Word(text, &at);
    if (first == "program") program = true;
    if (first == "module") {
      std::string name = Word(text, &at);
      if (name == "procedure" || name == "function" || name == "subroutine") {
        separate = true;
      } else if (!name.empty()) {
        module = name;
        Touch(module_dir + "/" + name + ".mod");
      }
    } else if (first == "submodule") {
      size_t open = text.find('('), close = text.find(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      size_t p = open + 1;
      std::string parent = Word(text, &p);
      size_t q = close + 1;
      std::string name = Word(text, &q);
      if (!parent.empty() && !name.empty()) Touch(module_dir + "/" + parent + "@" + name + ".smod");
    } else if (first == "interface" || first == "pure" || first == "elemental" || first == "recursive") {
      if (text.find("module function") != std::string::npos ||
          text.find("module subroutine") != std::string::npos)
        separate = true;
    }
  }
  fclose(file);
  if (separate && !module.empty()) Touch(module_dir + "/" + module + ".smod");
  if (real_object) {
    const char *main_object = getenv("FAKE_FC_MAIN_OBJECT");
    if (program && main_object && *main_object) return WriteObject(main_object, out, false) ? 0 : 1;
    return WriteObject(object, out, true) ? 0 : 1;
  }
  return 0;
}
