#pragma once
// What each job really read: the read record (record/read_record.h) in
// wmake's runs.
//
// Every job of a file target (not .SYMBOLIC, not .ALWAYS) runs its shell
// with LD_PRELOAD naming libwmake_record.so (found beside the wmake program,
// else in ../lib from it) and WMAKE_RECORD naming a fresh record file in a
// folder of the run's own under TMPDIR, removed when the run ends; the
// shell is announced (WmAnnounceExec) so that it is seen even if it never
// reports. Without the preload, or with WMAKE_NO_RECORD=1 in the
// environment, no job is recorded and targets are decided by their
// dependents alone, as before.
//
// A wmake started by a job of another wmake finds that one's WMAKE_RECORD
// in its environment: its own jobs get records of their own, and for the
// time of its run WMAKE_RECORD is set empty (the preload then notes
// nothing) and the preload is taken out of LD_PRELOAD, so that the jobs it
// does not record never write into the parent's record. The inherited
// values are put back when the run ends.
//
// When a job succeeded, its record gives the files of its log entry
// (wmake_log.h): what it read, the programs it ran and the shared objects
// they loaded, with their identities, and the names it looked for and did
// not find. Each file's identity is looked up once per run and again when
// a job of this run that wrote it ends; one that changed while the job ran
// (its identity differs from the one seen before the job started, or, not
// seen before, its modification or change time is not older than the job's
// start) is kept as unknown, so that the next run makes the target again. A record that is
// incomplete (a program that never reported: statically linked, setuid,
// started without the preload; or a note the preload could not make) is
// warned about once per program and not kept: the target is then decided
// by its dependents alone.
//
// The check after a Fortran compile (a target named *.o or *.obj whose
// first dependent is a Fortran source; a C rule lists no header): each file it
// read under the makefile's folder, or that another rule of the makefile
// makes, that is not among the target's dependents nor written by the job
// gives one warning, "<first dependent> read <file>, which the scan did not
// find" (names relative to the working directory). Reads elsewhere (system
// headers, the compiler's own module files) are kept, never warned about.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "wmake_log.h"
#include "wmake_plan.h"

// Starts the run's recording: finds the preload (none, or WMAKE_NO_RECORD=1:
// off) and hides an inherited record from the run's jobs.
void WmStartRecording(WmPlan *plan);

// Ends it: removes the run's record files and puts the inherited
// environment back.
void WmEndRecording(WmPlan *plan);

// Whether the jobs of target `id` are recorded.
bool WmRecordsJob(const WmPlan *plan, int32_t id);

// A fresh record file's name in the run's folder; empty when the folder
// cannot be made (the job is then not recorded).
std::string WmNewRecordFile(WmPlan *plan);

// Sets the environment a job's shell `program` gets to write `record`, or
// back to the run's own when `record` is null.
void WmJobEnvironment(WmPlan *plan, const char *record, const char *program);

// The job of target `id` starts: its dependents count as seen before it,
// identities seen from now on do not. *started_at is its place.
void WmJobStarted(WmPlan *plan, int32_t id, int64_t *started_at);


// Takes the record file `path` of a job of target `id` (whose built-in
// commands wrote the files `written`, outputs too) that started after
// `started_at` jobs, at `start_time` (CLOCK_REALTIME_COARSE), and removes
// it. Files the job wrote are looked up again as it left them. When the job succeeded and the record is
// complete, fills *files for its log entry and returns true; an incomplete
// record is warned about (once per program).
bool WmTakeJobRecord(WmPlan *plan, int32_t id, const std::string &path, const std::vector<std::string> &written,
                     int64_t started_at,
                     const timespec &start_time, bool succeeded, WmRecordedFiles *files);
