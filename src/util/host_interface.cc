#include "util/host_interface.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/command_search.h"
#include "util/digest.h"
#include "util/heap.h"
#include "util/input_log.h"
#include "util/owned.h"
#include "util/process.h"

namespace {

// The toolkit's own variables that steer a run and cannot change a makefile.
constexpr const char *kControlVariables[] = {
    "VRPRJTK_HELD_LOCKS",      // locks a parent run holds for this one (util/build_lock.h)
    "VRPRJTK_PROJECT_CHAIN",   // the projects nested runs are building (sub-project cycles)
    "VRPRJTK_NO_SCAN_RECORD",  // the scan record switched off
    "WMAKE_LOCK_FDS",          // locks handed to the make tool
    "VRPRJTK_CACHE",           // the compile cache the make tool uses (its makefile is the same either way)
    "VRPRJTK_CACHE_SIZE",      // the size limit of that cache
    "VRPRJTK_CACHE_READONLY",  // that cache only read (the scan's answers too)
    "VRPRJTK_CACHE_WARNED",    // the build has said that cache cannot be used
    "VRPRJTK_LAUNCHER",        // the make tool's job launcher for the compiles (the makefile is the same)
    "VRPRJTK_LAUNCHER_TIME_LIMIT",  // the time limit of a launched compile
};

void Note(int kind, const char *argument, size_t argument_length, const std::string &answer) {
  if (InputLogRunning()) NoteInput(kind, argument, argument_length, answer.data(), answer.size());
}

void Note(int kind, const char *argument, const std::string &answer) {
  if (argument) Note(kind, argument, strlen(argument), answer);
}

std::string Flag(int value) { return value ? "1" : "0"; }

std::string DigestAnswer(const void *data, size_t size) {
  unsigned char digest[16];
  DigestBytes(data, size, digest);
  return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

// --- The plain answers, asked without noting. ---

std::string EnvironmentAnswer(const char *name) {
  const char *value = getenv(name);
  return value ? std::string("=") + value : std::string();
}

int PatternMatches(const char *pattern) {
  glob_t matches;
  int result = glob(pattern, GLOB_NOSORT, nullptr, &matches);
  globfree(&matches);
  return result == GLOB_NOMATCH ? 0 : 1;
}

int HasMode(const char *path, mode_t kind) {
  struct stat info;
  return stat(path, &info) == 0 && (info.st_mode & S_IFMT) == kind ? 1 : 0;
}

std::string RealPathAnswer(const char *resolved, int error) {
  return resolved ? std::string("=") + resolved : "!" + std::to_string(error);
}

std::string RealPathAnswer(const char *path) {
  char resolved[PATH_MAX];
  const char *result = realpath(path, resolved);
  return RealPathAnswer(result, errno);
}

// The whole file `path`, as HostReadFile describes.
char *ReadWholeFile(const char *path, int use_heap, long *size) {
  *size = 0;
  FilePtr file(HostOpenRegularFile(path));
  if (!file || fseek(file.get(), 0, SEEK_END) != 0) return nullptr;
  long length = ftell(file.get());
  if (length <= 0 || fseek(file.get(), 0, SEEK_SET) != 0) return nullptr;
  size_t capacity = static_cast<size_t>(length) + 64;
  char *buffer = use_heap ? static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, capacity))
                          : static_cast<char *>(calloc(capacity, 1));
  if (!buffer) return nullptr;
  // A short read leaves zero bytes after what was read.
  size_t got = fread(buffer, 1, static_cast<size_t>(length), file.get());
  (void)got;
  *size = length;
  return buffer;
}

std::string TextAnswer(const char *path) {
  long size = 0;
  MallocText text(ReadWholeFile(path, 0, &size));
  return text ? DigestAnswer(text.get(), static_cast<size_t>(size)) : std::string();
}

struct Entry {
  std::string name;
  int type;
};

bool ListEntries(const char *path, std::vector<Entry> *entries) {
  DirPtr directory(opendir(path));
  if (!directory) return false;
  while (struct dirent *entry = readdir(directory.get())) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    entries->push_back(Entry{entry->d_name, entry->d_type});
  }
  std::sort(entries->begin(), entries->end(),
            [](const Entry &a, const Entry &b) { return a.name < b.name; });
  return true;
}

std::string ListingAnswer(const std::vector<Entry> *entries) {
  if (!entries) return std::string();
  std::string names;
  for (const Entry &entry : *entries) {
    names += entry.name;
    names.push_back('\0');
    names.push_back(static_cast<char>(entry.type));
  }
  return DigestAnswer(names.data(), names.size());
}

std::string WorkingDirectoryAnswer() {
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

std::string ExecutableAnswer() {
  char target[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", target, PATH_MAX - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// The PATH search (util/command_search.h); without PATH, the directories a
// shell would search.
std::string FindCommand(const char *command) {
  const char *path = getenv("PATH");
  return FindCommandOnPath(command, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

std::string ArgumentKey(const char *const argv[]) {
  std::string key;
  for (const char *const *word = argv; *word; ++word) {
    key += *word;
    key.push_back('\0');
  }
  return key;
}

// A probe's answer: its status as text, a NUL, then its output.
std::string ProbeAnswer(const std::string &key) {
  std::vector<const char *> argv;
  for (size_t at = 0; at < key.size(); at = key.find('\0', at) + 1) argv.push_back(key.c_str() + at);
  argv.push_back(nullptr);
  char *output = nullptr;
  int status = RunProgramCapturingOutput(argv.data(), &output);
  std::string answer = std::to_string(status);
  answer.push_back('\0');
  if (output) answer += output;
  free(output);
  return answer;
}

// A compiler's identity: the program found for it, links resolved, then
// its file's status; empty when there is none.
std::string CompilerAnswer(const char *command) {
  const std::string found = FindCommand(command);
  if (found.empty()) return std::string();
  char resolved[PATH_MAX];
  if (!realpath(found.c_str(), resolved)) return std::string();
  struct stat info;
  if (stat(resolved, &info) != 0) return std::string();
  char status[160];
  snprintf(status, sizeof status, "%llu:%llu:%lld:%lld.%09ld:%lld.%09ld",
           static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
           static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
           info.st_mtim.tv_nsec, static_cast<long long>(info.st_ctim.tv_sec), info.st_ctim.tv_nsec);
  std::string answer = resolved;
  answer.push_back('\0');
  return answer + status;
}

// --- Asking again. ---

// The answer of a host kind now; false for a kind the host does not ask.
bool AnswerHere(int kind, const std::string &argument, std::string *answer) {
  const char *text = argument.c_str();
  switch (kind) {
    case INPUT_ENVIRONMENT: *answer = EnvironmentAnswer(text); return true;
    case INPUT_PATTERN: *answer = Flag(PatternMatches(text)); return true;
    case INPUT_DIRECTORY: *answer = Flag(HasMode(text, S_IFDIR)); return true;
    case INPUT_REGULAR: *answer = Flag(HasMode(text, S_IFREG)); return true;
    case INPUT_TEXT: *answer = TextAnswer(text); return true;
    case INPUT_REAL_PATH: *answer = RealPathAnswer(text); return true;
    case INPUT_EXECUTABLE: *answer = ExecutableAnswer(); return true;
    case INPUT_WORKING_DIRECTORY: *answer = WorkingDirectoryAnswer(); return true;
    case INPUT_COMMAND: *answer = FindCommand(text); return true;
    case INPUT_PROBE: *answer = ProbeAnswer(argument); return true;
    case INPUT_COMPILER: *answer = CompilerAnswer(text); return true;
    case INPUT_LISTING: {
      std::vector<Entry> entries;
      *answer = ListingAnswer(ListEntries(text, &entries) ? &entries : nullptr);
      return true;
    }
    default: return false;
  }
}

// RealPathAnswer for many paths in few directories. A path whose last
// component is an entry of its directory that is no symbolic link resolves
// to its directory resolved, joined with that component: each directory is
// resolved and listed once, instead of a status call for every path.
// Anything else (a link, an entry of unknown type, a missing one) is
// resolved on its own.
struct RealPathCache {
  struct Directory {
    std::string resolved;  // the RealPathAnswer of the directory
    bool listed = false;
    std::unordered_map<std::string, unsigned char> types;  // entry -> d_type
  };
  std::unordered_map<std::string, Directory> directories;

  const Directory &Find(const std::string &name) {
    auto found = directories.find(name);
    if (found != directories.end()) return found->second;
    Directory &directory = directories[name];
    directory.resolved = RealPathAnswer(name.c_str());
    if (directory.resolved.empty() || directory.resolved[0] != '=') return directory;
    DirPtr listing(opendir(name.c_str()));
    if (!listing) return directory;
    while (struct dirent *entry = readdir(listing.get())) directory.types[entry->d_name] = entry->d_type;
    directory.listed = true;
    return directory;
  }

  std::string Answer(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return RealPathAnswer(path.c_str());
    const Directory &directory =
        Find(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    if (!directory.listed) return RealPathAnswer(path.c_str());
    auto entry = directory.types.find(name);
    if (entry == directory.types.end() || entry->second == DT_LNK || entry->second == DT_UNKNOWN)
      return RealPathAnswer(path.c_str());
    return directory.resolved + (directory.resolved == "=/" ? "" : "/") + name;
  }
};

}  // namespace

const char *HostEnvironment(const char *name) {
  if (!name) return nullptr;
  const char *value = getenv(name);
  if (InputLogRunning()) Note(INPUT_ENVIRONMENT, name, value ? std::string("=") + value : std::string());
  return value;
}

const char *HostControlVariable(const char *name) {
  if (!name) return nullptr;
  for (const char *control : kControlVariables)
    if (strcmp(control, name) == 0) return getenv(name);
  return HostEnvironment(name);
}

int HostPatternMatches(const char *pattern) {
  if (!pattern) return 0;
  int answer = PatternMatches(pattern);
  Note(INPUT_PATTERN, pattern, Flag(answer));
  return answer;
}

int HostIsDirectory(const char *path) {
  if (!path) return 0;
  int answer = HasMode(path, S_IFDIR);
  Note(INPUT_DIRECTORY, path, Flag(answer));
  return answer;
}

int HostIsRegularFile(const char *path) {
  if (!path) return 0;
  int answer = HasMode(path, S_IFREG);
  Note(INPUT_REGULAR, path, Flag(answer));
  return answer;
}

char *HostRealPath(const char *path, char *resolved) {
  if (!path || !resolved) return nullptr;
  char *result = realpath(path, resolved);
  int error = errno;
  if (InputLogRunning()) Note(INPUT_REAL_PATH, path, RealPathAnswer(result, error));
  errno = error;
  return result;
}

char *HostRealPathUnnoted(const char *path, char *resolved) {
  return path && resolved ? realpath(path, resolved) : nullptr;
}

char *HostReadFile(const char *path, int use_heap, long *size) {
  long ignored = 0;
  if (!size) size = &ignored;
  *size = 0;
  if (!path) return nullptr;
  char *text = ReadWholeFile(path, use_heap, size);
  if (InputLogRunning())
    Note(INPUT_TEXT, path, text ? DigestAnswer(text, static_cast<size_t>(*size)) : std::string());
  return text;
}

int HostListDirectory(const char *path, void (*each)(const char *name, int type, void *context),
                      void *context) {
  if (!path) return 0;
  std::vector<Entry> entries;
  const bool listed = ListEntries(path, &entries);
  if (InputLogRunning()) Note(INPUT_LISTING, path, ListingAnswer(listed ? &entries : nullptr));
  if (!listed) return 0;
  if (each)
    for (const Entry &entry : entries) each(entry.name.c_str(), entry.type, context);
  return 1;
}

char *HostWorkingDirectory() {
  std::string answer = WorkingDirectoryAnswer();
  Note(INPUT_WORKING_DIRECTORY, "", answer);
  return answer.empty() ? nullptr : strdup(answer.c_str());
}

char *HostExecutablePath() {
  std::string answer = ExecutableAnswer();
  Note(INPUT_EXECUTABLE, "", answer);
  return answer.empty() ? nullptr : strdup(answer.c_str());
}

char *HostFindCommand(const char *command) {
  if (!command) return nullptr;
  std::string found = FindCommand(command);
  Note(INPUT_COMMAND, command, found);
  return found.empty() ? nullptr : strdup(found.c_str());
}

int HostAskProgram(const char *const argv[], char **output) {
  if (output) *output = nullptr;
  if (!argv || !argv[0]) return -1;
  const std::string key = ArgumentKey(argv);
  const std::string answer = ProbeAnswer(key);
  Note(INPUT_PROBE, key.data(), key.size(), answer);
  if (output) *output = strdup(answer.c_str() + answer.find('\0') + 1);
  return atoi(answer.c_str());
}

char *HostAskCompilerVersion(const char *command) {
  if (!command || !command[0]) return nullptr;
  Note(INPUT_COMPILER, command, CompilerAnswer(command));
  const char *argv[] = {command, "--version", nullptr};
  char *output = nullptr;
  if (RunProgramCapturingOutput(argv, &output) < 0 && (!output || !output[0])) {
    free(output);
    return nullptr;
  }
  return output;
}

int HostStatus(const char *path, struct stat *info) { return path && info ? stat(path, info) : -1; }

int HostLinkStatus(const char *path, struct stat *info) { return path && info ? lstat(path, info) : -1; }

int HostAccess(const char *path, int mode) { return path ? access(path, mode) : -1; }

FILE *HostOpenRegularFile(const char *path) {
  if (!path) return nullptr;
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE *file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

void HostStartInputLog() {
  StartInputLog();
  free(HostWorkingDirectory());
  free(HostExecutablePath());
}

int HostInputLogStillHolds(const char *log, size_t length) {
  if (!log) return 0;
  struct AskingAgain {
    AskingAgain() { BeginAskingAgain(); }
    ~AskingAgain() { EndAskingAgain(); }
  } scope;
  RealPathCache real_paths;
  std::string now;
  // The resolved paths last: a changed source, the likelier change, is
  // found before the many paths are asked about.
  for (int pass = 0; pass < 2; pass++) {
    size_t at = 0;
    int kind = 0;
    const char *argument = nullptr, *noted = nullptr;
    size_t argument_length = 0, noted_length = 0;
    while (NextNotedInput(log, length, &at, &kind, &argument, &argument_length, &noted, &noted_length)) {
      if ((kind == INPUT_REAL_PATH) != (pass == 1)) continue;
      const std::string asked(argument, argument_length);
      if (kind == INPUT_REAL_PATH) {
        now = real_paths.Answer(asked);
      } else if (!AnswerHere(kind, asked, &now)) {
        InputAnswerer answerer = FindInputAnswerer(kind);
        if (!answerer) return 0;
        char *answer = nullptr;
        size_t answer_length = 0;
        if (!answerer(argument, argument_length, &answer, &answer_length)) return 0;
        MallocText owned(answer);
        now.assign(answer ? answer : "", answer ? answer_length : 0);
      }
      if (now.size() != noted_length || memcmp(now.data(), noted, noted_length) != 0) return 0;
    }
    if (at != length) return 0;  // damaged
  }
  return 1;
}
