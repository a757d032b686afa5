#pragma once
// The input log: every question a regeneration asked of the world outside
// the process, with the answer it got. A later run asks each question again
// (HostInputLogStillHolds, util/host_interface.h); when every answer is the
// same, the makefile that regeneration wrote is the one a regeneration would
// write now, and need not be written again.
//
// Questions are noted by the door they are asked through: the asking
// functions of util/host_interface.h note theirs, and a layer that asks a
// question of its own (a scan, a tool's identity) notes it and registers an
// answerer that asks it again. This unit only keeps the log: it asks
// nothing itself.
//
// Threads. StartInputLog and TakeInputLog run on the main thread while no
// worker runs; NoteInput may be called from any thread.

#include <cstddef>

// The kinds of questions, each with its argument and the answer the log
// keeps. Numbers are stored in the scan record: never reuse one.
enum InputKind {
  INPUT_ENVIRONMENT = 1,   // variable name; "=" value, or "" when unset
  INPUT_PATTERN = 2,       // wildcard pattern; "1" when something matches, else "0"
  INPUT_DIRECTORY = 3,     // path; "1" when it is a directory, else "0"
  INPUT_REGULAR = 4,       // path; "1" when it is a regular file, else "0"
  INPUT_TEXT = 5,          // path; 16-byte digest of the file's text, or "" when none was read
  INPUT_REAL_PATH = 6,     // path; "=" realpath, or "!" errno
  INPUT_EXECUTABLE = 7,    // ""; the program's own path
  INPUT_WORKING_DIRECTORY = 8,  // ""; the working directory
  INPUT_COMMAND = 9,       // a command name; the executable found for it, or ""
  INPUT_TOOL = 10,         // a preprocessor command; its identity (depends/scan_record.h)
  INPUT_SCAN = 11,         // source NUL command; digest of the scan (depends/fortran_depends.h)
  INPUT_PROBE = 12,        // a program's argument vector, NUL-separated; its status and output
  INPUT_LISTING = 13,      // directory; 16-byte digest of its entries' names and types, or ""
  INPUT_COMPILER = 14,     // a compiler command; the program found for it and its file's identity
  INPUT_KINDS = 15
};

// Recomputes the answer to `argument` (`length` bytes) of a registered
// kind into a malloc'd text (*answer, *answer_length; may hold NUL bytes).
// Returns 1, or 0 when it cannot be answered now.
typedef int (*InputAnswerer)(const char *argument, size_t length, char **answer,
                             size_t *answer_length);

// Registers the answerer of `kind`: the host registers its own kinds, the
// layers above theirs (INPUT_TOOL, INPUT_SCAN).
void RegisterInputAnswerer(int kind, InputAnswerer answerer);

// Starts a new, empty log and notes the working directory and the program.
void StartInputLog();

// 1 while the log runs (and is not being asked again): callers may skip
// working out an answer to note when it is 0.
int InputLogRunning();

// Notes that `argument` of `kind` was answered with `answer` (lengths in
// bytes; the texts may hold NUL bytes). A question answered twice with
// different answers spoils the log: something changed during the run.
void NoteInput(int kind, const char *argument, size_t argument_length, const char *answer,
               size_t answer_length);

// Declares `path` a file this run writes (its makefile): questions whose
// argument is that very text are no inputs of the run, and are dropped from
// the log, asked before or after. Its text is checked by a digest of its own.
void NoteOutput(const char *path);

// The log so far as one malloc'd block (*length bytes), the questions in a
// fixed order; null when the log is not running, is spoiled, or memory runs
// out. The log keeps running.
char *TakeInputLog(size_t *length);

// For an InputAnswerer: `length` bytes of `text` as the malloc'd answer.
// 0 when memory runs out.
int CopyInputAnswer(const char *text, size_t length, char **answer, size_t *answer_length);

// Reads the next question of a log made by TakeInputLog at *at: its kind,
// argument and noted answer. 0 at the end of the log (*at == length) or when
// the block is damaged (then *at is left past the length).
int NextNotedInput(const char *log, size_t length, size_t *at, int *kind, const char **argument,
                   size_t *argument_length, const char **answer, size_t *answer_length);

// The answerer registered for `kind`, or null.
InputAnswerer FindInputAnswerer(int kind);

// While set, the log notes nothing: the answers computed while a log is
// asked again are not questions of this run. Nests.
void BeginAskingAgain();
void EndAskingAgain();
