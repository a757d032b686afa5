/*
 * Keeps one process-wide log that maps each question, a kind with its argument bytes, to the first
 * answer noted for it. NoteInput and NoteOutput change it only while InputLogRunning holds, that
 * is after StartInputLog and outside any BeginAskingAgain/EndAskingAgain span. A later, different
 * answer to the same question spoils the log, and TakeInputLog then gives nothing. Otherwise
 * TakeInputLog writes the map in key order as number, text, text records, which NextNotedInput
 * reads back one record at a time.
 */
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

#include "util/blob.h"

namespace {

// running is atomic so InputLogRunning can test it without the mutex; the mutex guards the other
// fields.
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

}  // namespace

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

int InputLogRunning() { return TheLog().running.load(std::memory_order_relaxed) && asking_again.load() == 0 ? 1 : 0; }

void NoteInput(int kind, const char *argument, size_t argument_length, const char *answer,
               size_t answer_length) {
  // This test runs without the lock; running is read again under it.
  if (!InputLogRunning()) return;
  Log &log = TheLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  if (!log.running || log.spoiled) return;
  std::string given(answer ? answer : "", answer ? answer_length : 0);
  auto key = std::make_pair(kind, std::string(argument ? argument : "", argument ? argument_length : 0));
  // A question about a declared output is no input: NoteOutput already erased earlier answers, and
  // later ones stop here.
  if (log.outputs.count(key.second)) return;
  auto found = log.answers.find(key);
  // The first answer wins: INPUT_DIRECTORY "src" noted "1" twice keeps one entry, while "1" then
  // "0" spoils the log.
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
  // Drops earlier answers of every kind with that exact argument, so an output may be declared
  // before or after the questions about it.
  for (auto entry = log.answers.begin(); entry != log.answers.end();)
    entry = entry->first.second == path ? log.answers.erase(entry) : std::next(entry);
}

char *TakeInputLog(size_t *length) {
  Log &log = TheLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  if (!log.running || log.spoiled || !length) return nullptr;
  std::string out;
  for (const auto &entry : log.answers) {
    BlobPutNumber(&out, static_cast<uint64_t>(entry.first.first));
    BlobPutText(&out, entry.first.second);
    BlobPutText(&out, entry.second);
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
  BlobReader reader{log, length, *at};
  const uint64_t noted_kind = reader.Number();
  if (!reader.Text(argument, argument_length) || !reader.Text(answer, answer_length) || noted_kind == 0 ||
      noted_kind >= INPUT_KINDS) {
    *at = length + 1;
    return 0;
  }
  *kind = static_cast<int>(noted_kind);
  *at = reader.at;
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
