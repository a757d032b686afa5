#include "util/input_log.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace {

struct Log {
  std::mutex mutex;
  std::atomic<bool> running{false};
  bool spoiled = false;
  std::map<std::pair<int, std::string>, std::string> answers;
  std::set<std::string> outputs;  // files the run writes
};

Log &TheLog() {
  static Log log;
  return log;
}

// Above zero while a log is asked again: the answers computed then are not
// noted.
std::atomic<int> asking_again{0};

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

void PutLength(std::string *out, size_t length) {
  uint32_t value = static_cast<uint32_t>(length);
  out->append(reinterpret_cast<const char *>(&value), sizeof value);
}

// The part at *at: its offset and size; false when the block is damaged.
bool GetPart(const char *log, size_t length, size_t *at, size_t *offset, size_t *size) {
  uint32_t part = 0;
  if (length - *at < sizeof part) return false;
  memcpy(&part, log + *at, sizeof part);
  *at += sizeof part;
  if (length - *at < part) return false;
  *offset = *at;
  *size = part;
  *at += part;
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
  if (kind > 0 && kind < INPUT_KINDS) answerers[kind] = answerer;
}

InputAnswerer FindInputAnswerer(int kind) { return kind > 0 && kind < INPUT_KINDS ? answerers[kind] : nullptr; }

void BeginAskingAgain() { asking_again++; }

void EndAskingAgain() { asking_again--; }

void StartInputLog() {
  Log &log = TheLog();
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    log.answers.clear();
    log.outputs.clear();
    log.spoiled = false;
    log.running = true;
  }
}

void StopInputLog() {
  Log &log = TheLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  log.running = false;
  log.answers.clear();
}

int InputLogRunning() { return TheLog().running.load(std::memory_order_relaxed) && asking_again.load() == 0 ? 1 : 0; }

void NoteInput(int kind, const char *argument, size_t argument_length, const char *answer,
               size_t answer_length) {
  if (!InputLogRunning()) return;
  Log &log = TheLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  if (!log.running || log.spoiled) return;
  std::string given(answer ? answer : "", answer ? answer_length : 0);
  auto key = std::make_pair(kind, std::string(argument ? argument : "", argument ? argument_length : 0));
  if (log.outputs.count(key.second)) return;
  auto found = log.answers.find(key);
  if (found == log.answers.end())
    log.answers.emplace(std::move(key), std::move(given));
  else if (found->second != given)
    log.spoiled = true;
}

void NoteOutput(const char *path) {
  if (!path || !InputLogRunning()) return;
  Log &log = TheLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  log.outputs.insert(path);
  for (auto entry = log.answers.begin(); entry != log.answers.end();)
    entry = entry->first.second == path ? log.answers.erase(entry) : std::next(entry);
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

int NextNotedInput(const char *log, size_t length, size_t *at, int *kind, const char **argument,
                   size_t *argument_length, const char **answer, size_t *answer_length) {
  if (!log || *at >= length) return 0;
  *kind = static_cast<unsigned char>(log[(*at)++]);
  size_t argument_at = 0, answer_at = 0;
  if (!GetPart(log, length, at, &argument_at, argument_length) ||
      !GetPart(log, length, at, &answer_at, answer_length) || *kind <= 0 || *kind >= INPUT_KINDS) {
    *at = length + 1;
    return 0;
  }
  *argument = log + argument_at;
  *answer = log + answer_at;
  return 1;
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
