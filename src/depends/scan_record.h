#pragma once
// The scan record: what the dependency scanner found in each source on an
// earlier run, kept in an SQLite database file in the project's build
// directory (<build directory>/<project file name>.scan), together with the
// evidence the scan was made from. A source whose evidence all still holds is
// neither read nor preprocessed: its statements come from the record.
//
// A recorded scan is keyed by the source's path and its command: empty for a
// source read as it is, else the identity of the preprocessor run (working
// directory, the compiler's resolved path and stat, the environment that
// steers its include search, and every argument). Its evidence is the stat
// (device, inode, size, modification and change time in nanoseconds, type)
// of the source and, for a preprocessed source, of every file the
// preprocessor read and every directory its include search looked in. A scan
// is only kept when no file of its evidence changed at or after a moment
// two seconds before the record was opened ("racily clean": a change within
// the time stamp granularity could otherwise go unseen). The scans of a
// record written by another build of the toolkit (its executable's path,
// size or time differ) are all dropped, since its scanner may differ.
//
// The record is a cache and never a reason for a failure: a record that
// cannot be created or written costs speed only; a corrupt, foreign or
// unreadable one is deleted and built anew with one line saying so; one
// that another run holds locked past the busy timeout is left alone for this
// run. Deleting the file is always safe.
//
// Threads. OpenScanRecord and CloseScanRecord run on the main thread while
// no dependency worker runs; the other functions may be called from any
// number of workers at once in between.

#include <cstddef>

#include "depends/line_scanner.h"

// Set to a value other than "" or "0", this environment variable switches
// the record off: every source is scanned and nothing is written.
#define SCAN_RECORD_OFF_VARIABLE "VRPRJTK_NO_SCAN_RECORD"

// 1 when the variable above switches the record off.
int ScanRecordSwitchedOff();

// Loads the record at `path` for the passes that follow, creating the file
// when it does not exist and its directory does. Prints one line when an
// existing record had to be set aside or could not be used. A null path, the
// switch above, or a record that cannot be opened leave the record off.
void OpenScanRecord(const char *path);

// Writes the scans kept since OpenScanRecord and drops the recorded scans no
// lookup asked for (sources gone, commands changed), in one transaction, then
// closes the record. Nothing is written when nothing changed; a failed write
// is ignored. Does nothing when the record is off.
void CloseScanRecord();

// 1 while a record is open, else 0.
int ScanRecordIsOpen();

// The identity of the preprocessor run by `compiler` as this process would
// run it: working directory, resolved path and stat of the compiler, and the
// environment variables that steer its include search, separated by NUL
// bytes. Computed once per compiler while the record is open; the text is
// owned by the record and stays valid until CloseScanRecord. Null when the
// record is off or `compiler` is null.
const char *ScanRecordToolIdentity(const char *compiler, size_t *length);

// Looks up the scan of `source` made with `command` (`length` bytes, may hold
// NUL bytes; length 0 for a source read as it is). When one is recorded and
// every file of its evidence is unchanged, returns 1 and sets `*statements`
// to a malloc'd array of `*count` statements in the order of the scan (the
// caller releases each with ClearStatementInfo and the array with free; null
// when the count is 0). Else 0, and the outputs are left alone.
int FindRecordedScan(const char *source, const char *command, size_t length,
                     StatementInfo **statements, int *count);

// The digest the input log (util/input_log.h) notes for a scan: its
// `count` statements and whether the text could be opened at all.
void ScanDigest(const StatementInfo *statements, int count, int opened, unsigned char out[16]);

// FindRecordedScan, giving only the ScanDigest of the recorded statements
// (the scan counts as asked for, as there). 1 when found, else 0.
int FindRecordedScanDigest(const char *source, const char *command, size_t length,
                           unsigned char out[16]);

// Answers an INPUT_TOOL question of the input log again: the identity
// ScanRecordToolIdentity gives the compiler now. 0 while the record is off.
int AnswerToolInput(const char *argument, size_t length, char **answer, size_t *answer_length);

// The regeneration recorded under `key` (`key_length` bytes) by
// KeepRegeneration: its input log and its outputs, owned by the record and
// valid until CloseScanRecord. 1 when one is recorded, else 0.
int FindRecordedRegeneration(const char *key, size_t key_length, const char **inputs,
                             size_t *inputs_length, const char **outputs, size_t *outputs_length);

// Keeps a regeneration for CloseScanRecord, which writes it in place of any
// other: the run under `key` asked the questions of the input log `inputs`
// and wrote `outputs`. Copies the bytes. Nothing when the record is off.
void KeepRegeneration(const char *key, size_t key_length, const char *inputs, size_t inputs_length,
                      const char *outputs, size_t outputs_length);

// Keeps the scan of `source` with `command` for CloseScanRecord: its
// `statement_count` statements and the stat, taken now, of the `file_count`
// evidence paths (the source first). Not kept when the record is off, when a
// path cannot be stat'ed, or when a time stamp of one is not older than the
// racily-clean limit.
void StoreScan(const char *source, const char *command, size_t length,
               const char *const *files, int file_count, const StatementInfo *statements,
               int statement_count);
