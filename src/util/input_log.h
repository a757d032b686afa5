#pragma once
// The input log: every question a regeneration asked of the world outside
// the process (environment variables, the file system, file contents, the
// scans of sources) with the answer it got. A later run asks each question
// again; when every answer is the same, the makefile that regeneration wrote
// is the one a regeneration would write now, and need not be written again.
//
// Questions are asked through the functions of this layer and the layers
// above (FileExists, DirectoryExists, IsRegularFile, the path resolution of
// util/paths.h, LoadTextFile, GetExecutableDirectory, GetEnvironmentValue),
// which note them here while the log runs. A layer whose questions the
// functions here cannot ask again registers its own answerer for its kinds.
//
// Threads. StartInputLog, TakeInputLog and StopInputLog run on the main
// thread while no worker runs; NoteInput may be called from any thread.

#include <cstddef>

// Kinds of questions. The argument and answer texts of each kind:
enum InputKind {
  INPUT_ENVIRONMENT = 1,   // variable name; "=" value, or "" when unset
  INPUT_PATTERN = 2,       // FileExists pattern; "0" or "1"
  INPUT_DIRECTORY = 3,     // DirectoryExists path; "0" or "1"
  INPUT_REGULAR = 4,       // IsRegularFile path; "0" or "1"
  INPUT_TEXT = 5,          // LoadTextFile path; digest of the text, or ""
  INPUT_REAL_PATH = 6,     // realpath argument; "=" result, or "!" errno
  INPUT_EXECUTABLE = 7,    // ""; the program's own path
  INPUT_WORKING_DIRECTORY = 8,  // ""; the working directory
  INPUT_COMMAND = 9,       // a command searched on PATH; what was found
  INPUT_TOOL = 10,         // a preprocessor command; its identity
  INPUT_SCAN = 11,         // source NUL command; digest of the scan
  INPUT_PROBE = 12,        // a probe program's command; its output, or ""
  INPUT_KINDS = 13
};

// Recomputes the answer to `argument` (`length` bytes) of a registered
// kind into a malloc'd text (*answer, *answer_length; may hold NUL bytes).
// Returns 1, or 0 when it cannot be answered now.
typedef int (*InputAnswerer)(const char *argument, size_t length, char **answer,
                             size_t *answer_length);

// Registers the answerer of `kind` (one of the kinds from INPUT_COMMAND on).
void RegisterInputAnswerer(int kind, InputAnswerer answerer);

// Starts a new, empty log and notes the working directory and the program.
void StartInputLog();

// Stops noting; the log is dropped.
void StopInputLog();

// 1 while the log runs (and is not being asked again): callers may skip
// working out an answer to note when it is 0.
int InputLogRunning();

// Notes that `argument` of `kind` was answered with `answer` (lengths in
// bytes; the texts may hold NUL bytes). A question answered twice with
// different answers spoils the log: something changed during the run.
void NoteInput(int kind, const char *argument, size_t argument_length, const char *answer,
               size_t answer_length);

// The log so far as one malloc'd block (*length bytes), the questions in a
// fixed order; null when the log is not running, is spoiled, or memory runs
// out. The log keeps running.
char *TakeInputLog(size_t *length);

// NoteInput for the questions of this layer, each answer in the form its
// asking again gives: a yes or no about `argument` (INPUT_PATTERN,
// INPUT_DIRECTORY, INPUT_REGULAR); the text of `size` bytes read from `path`
// (null: none could be read); realpath of `path`, with `resolved` its result
// or null when it failed with `error`.
void NoteFlagInput(int kind, const char *argument, int answer);
void NoteTextInput(const char *path, const void *text, size_t size);
void NoteRealPathInput(const char *path, const char *resolved, int error);

// For an InputAnswerer: `length` bytes of `text` as the malloc'd answer.
// 0 when memory runs out.
int CopyInputAnswer(const char *text, size_t length, char **answer, size_t *answer_length);

// Asks every question of a log made by TakeInputLog again. 1 when every
// answer is the one noted; 0 at the first that differs, cannot be asked or
// when the block is damaged.
int InputLogStillHolds(const char *log, size_t length);

// A 128-bit digest of `length` bytes at `data`, as 16 bytes at `out`. Not for
// secrets: it tells texts apart.
void DigestBytes(const void *data, size_t length, unsigned char out[16]);

// The same digest of a text given in parts: Add the parts in order, then
// Finish.
struct Digester {
  unsigned long long h1 = 0, h2 = 0, length = 0;
  unsigned char pending[16];
  size_t pending_length = 0;
  void Add(const void *data, size_t size);
  void Finish(unsigned char out[16]);
};

// getenv, noted in the log.
const char *GetEnvironmentValue(const char *name);
