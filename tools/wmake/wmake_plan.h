#pragma once
// Deciding what to remake: the order in which targets are looked at and,
// for each, whether it is out of date (wmake_update.h gives the rules).
//
// Every target has one WmNode, indexed by its id, holding what the update
// knows of it: its place in the walk, the dependents it still waits for, its
// file's identity as last looked up, whether it was made in this run. The
// runner (wmake_run.h) takes ready targets from the plan, asks WmDecide about
// each, runs the commands of those it must remake and reports back with
// WmMarkDone; a target that fails is never marked done, so that nothing
// that depends on it is looked at.

#include <cstdint>
#include <functional>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wmake_log.h"
#include "wmake_macros.h"
#include "wmake_model.h"
#include "wmake_options.h"

enum WmNodeState : uint8_t {
  kWmNodeFresh,  // not looked at yet
  kWmNodeBusy,   // on the stack of the walk
  kWmNodeDone,   // up to date, or made
};

// What the update knows about one target.
struct WmNode {
  WmNodeState state = kWmNodeFresh;
  bool goal = false;           // named on the command line, or the default target
  bool as_symbolic = false;    // a goal without commands, taken as a name
  bool made = false;           // its commands changed its file, or a symbolic target was out of date
  bool warned_future = false;  // its time in the future was reported
  bool expected = false;       // counted in WmPlan::jobs_ahead
  int32_t pending = 0;         // dependents not done yet
  int32_t group = -1;          // rule serial of a command list shared with other targets, or -1
  int64_t priority = -1;       // lower is taken first; -1 until the walk reaches it
  uint32_t known = 0;          // `identity` holds while this equals WmPlan::generation
  WmIdentity identity;         // the file as last looked up
  std::vector<int32_t> parents;  // targets that name this one as a dependent, or wait for it
  // Targets of the makefile whose files its commands read (or looked for)
  // when they last ran, by the log's read record: it waits for them too.
  std::vector<int32_t> after;
};

// What the read records (wmake_reads.h) need of one run: the jobs'
// environment, the identities of the files they read, the targets by
// absolute name.
struct WmRecording {
  bool on = false;        // jobs of file targets are recorded
  std::string preload;    // the preload library
  std::string folder;     // the run's folder of record files; empty until the first is made
  std::string directory;  // the working directory: record names are compared with it
  std::string project;    // the makefile's folder: the tree the check after a compile looks at
  int64_t files_made = 0;
  // The environment as the run found it, put back at its end.
  bool changed_environment = false;
  bool had_preload = false, had_record = false;
  std::string inherited_preload, inherited_record;
  std::string other_preloads;  // LD_PRELOAD as inherited, without ours
  // Identities of recorded files looked up this run, with the number of
  // jobs started when each was taken.
  struct Seen {
    WmIdentity identity;
    int64_t when = 0;
  };
  std::unordered_map<std::string, Seen> seen;
  // The files recorded jobs wrote, as each job left them: kept when the
  // identities above are forgotten (a job not recorded ended), so that a
  // job that reads one knows it from before it started.
  std::unordered_map<std::string, Seen> written;
  int64_t jobs_started = 0;
  // Absolute names of the makefile's file targets, made on first use.
  bool targets_named = false;
  std::unordered_map<std::string, int32_t> targets;
  std::set<std::string> warned;  // programs said to have left a record incomplete, reads said to be unlisted
};

// (priority, target id), lowest first.
typedef std::priority_queue<std::pair<int64_t, int32_t>, std::vector<std::pair<int64_t, int32_t>>,
                            std::greater<std::pair<int64_t, int32_t>>>
    WmReadyQueue;

struct WmPlan {
  WmMakefile *mf = nullptr;
  const WmRunOptions *options = nullptr;
  std::vector<WmNode> nodes;  // indexed by target id
  WmReadyQueue ready;         // targets whose dependents are all done
  // File identities looked up are valid while a node's `known` equals
  // `generation`. Any command may write any file (a compile also writes the
  // module files), so each finished command starts a new generation. An
  // up-to-date tree is thus looked at once per file rather than once per
  // rule that names it (measured by bench/run.sh: the no-op build).
  uint32_t generation = 1;
  int status = kWmSuccess;  // the first failure of the update
  WmCommandLog log;
  bool log_usable = false;  // entries decide; else times alone
  bool log_warned = false;  // the log's trouble was said
  int64_t jobs_ahead = 0;   // expected jobs among the targets not looked at yet
  WmRecording recording;    // what the jobs read (wmake_reads.h)
  // Bumped whenever an identity looked up may have changed since: a new
  // generation, a file looked up again, a change to what the read records
  // have seen.
  uint64_t identity_epoch = 1;
  // By record number of the log. Entries share records (the compiles of a
  // tree read the same programs, libraries and module files), so a run that
  // finds everything up to date looks at each record once, not once per
  // entry that names it: the makefile's file target of the record's name
  // (-1: none, -2: not looked for yet), and whether the record still is the
  // identity of its file (`record_same`) as of `record_checked`, valid while
  // that equals `identity_epoch`.
  std::vector<int32_t> record_targets;
  std::vector<uint64_t> record_checked;
  std::vector<uint8_t> record_same;
};

// What the commands of a target to remake need when they start.
struct WmRemake {
  WmSpecials specials;     // $@, $< and $? of its commands
  bool has_hash = false;   // logged: `hash` and the dependents' identities are set
  uint64_t hash = 0;       // of the expanded command list
  std::vector<WmIdentity> dependent_identities;  // as they are before the commands run
};

enum WmVerdict {
  kWmVerdictDone,    // nothing to run: marked done
  kWmVerdictFailed,  // cannot be made: reported, status set
  kWmVerdictRemake,  // its commands are to run
};

// Writes one diagnostic line, printf style, to the update's error stream.
void WmSay(const WmPlan *plan, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Keeps `status` as the update's outcome unless an earlier failure was kept.
void WmFail(WmPlan *plan, int status);

// Whether more than one job may run at once: their output is then collected.
bool WmManyJobs(const WmRunOptions *options);

// Makes one node per target of `plan->mf` (whose goals are `goals`), walks
// the graph from the goals and puts the targets without dependents in the
// ready queue, in the order the options ask for. A target whose log entry
// records a read of a file that another target of the makefile names waits
// for that target as for a dependent (unless that would close a circle).
// False (F37 reported) on a target that depends on itself: nothing may run
// then. The log is opened before.
bool WmPlanGoals(WmPlan *plan, const std::vector<int32_t> &goals);

// Whether a target is a name rather than a file.
bool WmIsSymbolic(const WmPlan *plan, int32_t id);

// The identity of a file target (size -1 when it does not exist or is
// symbolic), looked up at most once per generation.
const WmIdentity &WmGetIdentity(WmPlan *plan, int32_t id);

// Looks a target's file up again now (its commands ended).
void WmLookAgain(WmPlan *plan, int32_t id);

// Forgets every file identity looked up so far.
void WmForgetTimes(WmPlan *plan);

// Whether the command log speaks for a target.
bool WmIsLogged(const WmPlan *plan, int32_t id);

// Hash of a target's expanded command list, with `specials`. False (reported,
// status set) when a command cannot be expanded.
bool WmHashCommands(WmPlan *plan, int32_t id, const WmSpecials &specials, uint64_t *hash);

// Reports F38 for a target that is missing and that nothing makes.
void WmReportNotMade(WmPlan *plan, int32_t id);

// Looks at a target whose dependents are all done: decides whether it is
// out of date and, when its commands are to run, fills *remake.
WmVerdict WmDecide(WmPlan *plan, int32_t id, WmRemake *remake);

// Marks a target done: parents left waiting for nothing else become ready.
void WmMarkDone(WmPlan *plan, int32_t id);

// `name` made absolute against `directory`, without "." components and
// repeated slashes (as the read record's preload writes names).
std::string WmAbsoluteName(const std::string &directory, const std::string &name);

// The makefile's file target whose absolute name is `name`, or -1.
int32_t WmTargetNamed(WmPlan *plan, const std::string &name);

// The identity of the recorded file `name` (absolute): a target's as the
// plan knows it, else looked up once per run (and again once forgotten).
WmIdentity WmRecordedIdentity(WmPlan *plan, const std::string &name);

// A job that may have written any file ended (one not recorded): every
// recorded file is looked up again.
void WmForgetSeen(WmPlan *plan);

// What the read records have seen changed (wmake_reads.h): comparisons of
// log records made so far no longer hold.
void WmSeenChanged(WmPlan *plan);

// The makefile's file target named by log record `record`, or -1.
int32_t WmRecordTarget(WmPlan *plan, uint32_t record);

// Whether log record `record` is the identity its file has now, by
// WmRecordedIdentity: compared once until an identity may have changed.
bool WmRecordHolds(WmPlan *plan, uint32_t record);
