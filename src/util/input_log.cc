#include "util/input_log.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/files.h"  // upward: the log asks again through the functions that asked
#include "util/owned.h"
#include "util/paths.h"  // upward: the log asks again through the functions that asked

namespace {

struct Log {
  std::mutex mutex;
  std::atomic<bool> running{false};
  bool spoiled = false;
  std::map<std::pair<int, std::string>, std::string> answers;
};

Log &TheLog() {
  static Log log;
  return log;
}

// Set while a log is asked again: the answers computed then are not noted.
std::atomic<bool> replaying{false};

InputAnswerer answerers[INPUT_KINDS] = {};

uint64_t Rotate(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

uint64_t Mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// The answers in the form the log keeps them.
std::string FlagAnswer(int value) { return value ? "1" : "0"; }

std::string TextAnswer(const void *text, size_t size) {
  if (!text) return std::string();
  unsigned char digest[16];
  DigestBytes(text, size, digest);
  return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

std::string RealPathAnswerOf(const char *resolved, int error) {
  return resolved ? std::string("=") + resolved : "!" + std::to_string(error);
}

std::string EnvironmentAnswer(const char *value) {
  return value ? std::string("=") + value : std::string();
}

std::string TextDigest(const char *path) {
  long size = GetTextFileSize(path);
  MallocText text(size > 0 ? LoadTextFile(path) : nullptr);
  return TextAnswer(text.get(), static_cast<size_t>(size));
}

std::string RealPathAnswer(const char *path) {
  char resolved[VR_PATH_MAX];
  const char *result = realpath(path, resolved);
  return RealPathAnswerOf(result, errno);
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

std::string ExecutableAnswer() {
  MallocText path(GetExecutablePath());
  return path ? std::string(path.get()) : std::string();
}

std::string WorkingDirectoryAnswer() {
  char cwd[VR_PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

// The answer the functions of this layer would give now; false for a kind
// they do not ask.
bool AnswerHere(int kind, const std::string &argument, std::string *answer) {
  const char *text = argument.c_str();
  switch (kind) {
    case INPUT_ENVIRONMENT: *answer = EnvironmentAnswer(getenv(text)); return true;
    case INPUT_PATTERN: *answer = FlagAnswer(FileExists(text)); return true;
    case INPUT_DIRECTORY: *answer = FlagAnswer(DirectoryExists(text)); return true;
    case INPUT_REGULAR: *answer = FlagAnswer(IsRegularFile(text)); return true;
    case INPUT_TEXT: *answer = TextDigest(text); return true;
    case INPUT_REAL_PATH: *answer = RealPathAnswer(text); return true;
    case INPUT_EXECUTABLE: *answer = ExecutableAnswer(); return true;
    case INPUT_WORKING_DIRECTORY: *answer = WorkingDirectoryAnswer(); return true;
    default: return false;
  }
}

void PutLength(std::string *out, size_t length) {
  uint32_t value = static_cast<uint32_t>(length);
  out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

bool GetPart(const char *log, size_t length, size_t *at, std::string *part) {
  uint32_t size = 0;
  if (length - *at < sizeof size) return false;
  memcpy(&size, log + *at, sizeof size);
  *at += sizeof size;
  if (length - *at < size) return false;
  part->assign(log + *at, size);
  *at += size;
  return true;
}

}  // namespace

void Digester::Add(const void *data, size_t size) {
  // MurmurHash3, x64 128-bit variant, seed 0, over 16-byte blocks.
  const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  length += size;
  uint64_t a = h1, b = h2;
  auto block = [&](const unsigned char *at) {
    uint64_t k1, k2;
    memcpy(&k1, at, 8);
    memcpy(&k2, at + 8, 8);
    k1 *= c1, k1 = Rotate(k1, 31), k1 *= c2, a ^= k1;
    a = Rotate(a, 27), a += b, a = a * 5 + 0x52dce729;
    k2 *= c2, k2 = Rotate(k2, 33), k2 *= c1, b ^= k2;
    b = Rotate(b, 31), b += a, b = b * 5 + 0x38495ab5;
  };
  if (pending_length > 0) {
    size_t take = 16 - pending_length < size ? 16 - pending_length : size;
    memcpy(pending + pending_length, bytes, take);
    pending_length += take, bytes += take, size -= take;
    if (pending_length < 16) {
      h1 = a, h2 = b;
      return;
    }
    block(pending);
    pending_length = 0;
  }
  for (; size >= 16; bytes += 16, size -= 16) block(bytes);
  memcpy(pending, bytes, size);
  pending_length = size;
  h1 = a, h2 = b;
}

void Digester::Finish(unsigned char out[16]) {
  const uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
  uint64_t a = h1, b = h2, k1 = 0, k2 = 0;
  size_t rest = pending_length;
  for (size_t i = rest; i > 8; i--) k2 |= static_cast<uint64_t>(pending[i - 1]) << (8 * (i - 9));
  if (rest > 8) k2 *= c2, k2 = Rotate(k2, 33), k2 *= c1, b ^= k2;
  for (size_t i = rest < 8 ? rest : 8; i > 0; i--) k1 |= static_cast<uint64_t>(pending[i - 1]) << (8 * (i - 1));
  if (rest > 0) k1 *= c1, k1 = Rotate(k1, 31), k1 *= c2, a ^= k1;
  a ^= length, b ^= length;
  a += b, b += a;
  a = Mix(a), b = Mix(b);
  a += b, b += a;
  memcpy(out, &a, 8);
  memcpy(out + 8, &b, 8);
}

void DigestBytes(const void *data, size_t length, unsigned char out[16]) {
  Digester digester;
  digester.Add(data, length);
  digester.Finish(out);
}

void RegisterInputAnswerer(int kind, InputAnswerer answerer) {
  if (kind >= INPUT_COMMAND && kind < INPUT_KINDS) answerers[kind] = answerer;
}

void StartInputLog() {
  Log &log = TheLog();
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    log.answers.clear();
    log.spoiled = false;
    log.running = true;
  }
  std::string cwd = WorkingDirectoryAnswer(), program = ExecutableAnswer();
  NoteInput(INPUT_WORKING_DIRECTORY, "", 0, cwd.data(), cwd.size());
  NoteInput(INPUT_EXECUTABLE, "", 0, program.data(), program.size());
}

void StopInputLog() {
  Log &log = TheLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  log.running = false;
  log.answers.clear();
}

int InputLogRunning() { return TheLog().running.load(std::memory_order_relaxed) && !replaying ? 1 : 0; }

void NoteInput(int kind, const char *argument, size_t argument_length, const char *answer,
               size_t answer_length) {
  if (!InputLogRunning()) return;
  Log &log = TheLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  if (!log.running || log.spoiled) return;
  std::string given(answer ? answer : "", answer ? answer_length : 0);
  auto key = std::make_pair(kind, std::string(argument ? argument : "", argument ? argument_length : 0));
  auto found = log.answers.find(key);
  if (found == log.answers.end())
    log.answers.emplace(std::move(key), std::move(given));
  else if (found->second != given)
    log.spoiled = true;
}

char *TakeInputLog(size_t *length) {
  Log &log = TheLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  if (!log.running || log.spoiled || !length) return nullptr;
  std::string out;
  for (const auto &entry : log.answers) {
    out.push_back(static_cast<char>(entry.first.first));
    PutLength(&out, entry.first.second.size());
    out += entry.first.second;
    PutLength(&out, entry.second.size());
    out += entry.second;
  }
  char *block = static_cast<char *>(malloc(out.size() + 1));
  if (!block) return nullptr;
  memcpy(block, out.data(), out.size());
  *length = out.size();
  return block;
}

int InputLogStillHolds(const char *log, size_t length) {
  if (!log) return 0;
  struct Replaying {
    Replaying() { replaying = true; }
    ~Replaying() { replaying = false; }
  } scope;
  RealPathCache real_paths;
  std::string argument, noted, now;
  // The resolved paths last: a changed source, the likelier change, is
  // found before the many paths are asked about.
  for (int pass = 0; pass < 2; pass++) {
    for (size_t at = 0; at < length;) {
      int kind = static_cast<unsigned char>(log[at++]);
      if (!GetPart(log, length, &at, &argument) || !GetPart(log, length, &at, &noted)) return 0;
      if (kind <= 0 || kind >= INPUT_KINDS) return 0;
      if ((kind == INPUT_REAL_PATH) != (pass == 1)) continue;
      if (kind == INPUT_REAL_PATH) {
        now = real_paths.Answer(argument);
      } else if (!AnswerHere(kind, argument, &now)) {
        if (!answerers[kind]) return 0;
        char *answer = nullptr;
        size_t answer_length = 0;
        if (!answerers[kind](argument.data(), argument.size(), &answer, &answer_length)) return 0;
        MallocText owned(answer);
        now.assign(answer ? answer : "", answer ? answer_length : 0);
      }
      if (now != noted) return 0;
    }
  }
  return 1;
}

const char *GetEnvironmentValue(const char *name) {
  if (!name) return nullptr;
  const char *value = getenv(name);
  if (!InputLogRunning()) return value;
  std::string answer = EnvironmentAnswer(value);
  NoteInput(INPUT_ENVIRONMENT, name, strlen(name), answer.data(), answer.size());
  return value;
}

void NoteFlagInput(int kind, const char *argument, int answer) {
  if (!InputLogRunning() || !argument) return;
  NoteInput(kind, argument, strlen(argument), answer ? "1" : "0", 1);
}

void NoteTextInput(const char *path, const void *text, size_t size) {
  if (!InputLogRunning() || !path) return;
  std::string answer = TextAnswer(text, size);
  NoteInput(INPUT_TEXT, path, strlen(path), answer.data(), answer.size());
}

void NoteRealPathInput(const char *path, const char *resolved, int error) {
  if (!InputLogRunning() || !path) return;
  std::string answer = RealPathAnswerOf(resolved, error);
  NoteInput(INPUT_REAL_PATH, path, strlen(path), answer.data(), answer.size());
}

int CopyInputAnswer(const char *text, size_t length, char **answer, size_t *answer_length) {
  char *copy = static_cast<char *>(malloc(length + 1));
  if (!copy) return 0;
  memcpy(copy, text, length);
  copy[length] = '\0';
  *answer = copy;
  *answer_length = length;
  return 1;
}
