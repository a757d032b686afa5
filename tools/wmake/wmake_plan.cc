#include "wmake_plan.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "wmake_os.h"

namespace {

WmNode &NodeOf(WmPlan &plan, int32_t id) { return plan.nodes[static_cast<size_t>(id)]; }

const WmTarget &TargetOf(const WmPlan &plan, int32_t id) { return plan.mf->targets[static_cast<size_t>(id)]; }

bool Exists(const WmIdentity &identity) { return identity.size >= 0; }

// Modification time of a file target in nanoseconds; false when it does not
// exist (or is symbolic).
bool GetTime(WmPlan &plan, int32_t id, int64_t *time) {
  const WmIdentity &identity = WmGetIdentity(&plan, id);
  if (!Exists(identity)) return false;
  *time = identity.modified;
  return true;
}

bool Exists(WmPlan &plan, int32_t id) { return Exists(WmGetIdentity(&plan, id)); }

// A time in the future is reported once per file: make compares it with
// every later time and would remake its users on every run.
void WarnIfFuture(WmPlan &plan, int32_t id) {
  WmNode &node = NodeOf(plan, id);
  if (!Exists(node.identity) || node.warned_future) return;
  const timespec now = WmOsNow();
  if (node.identity.modified > static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec) {
    node.warned_future = true;
    WmSay(&plan, "Warning: File %s has modification time in the future", TargetOf(plan, id).name.c_str());
  }
}

// Whether the log's entry of a target still holds: the same dependents, each
// as it was when the commands ran (a symbolic one not out of date), and the
// target as its commands left it. Identities are those looked up already
// (no status call of its own).
bool EntryHolds(WmPlan &plan, int32_t id, const WmLogEntry &entry) {
  const WmTarget &target = TargetOf(plan, id);
  if (entry.dependents.size() != target.dependents.size()) return false;
  if (!WmSameIdentity(plan.log.identities[entry.target], WmGetIdentity(&plan, id))) return false;
  for (size_t i = 0; i < target.dependents.size(); i++) {
    int32_t dependent = target.dependents[i];
    uint32_t record = entry.dependents[i];
    if (plan.log.names[record] != TargetOf(plan, dependent).name) return false;
    if (WmIsSymbolic(&plan, dependent)) {
      if (NodeOf(plan, dependent).made) return false;
    } else if (!WmSameIdentity(plan.log.identities[record], WmGetIdentity(&plan, dependent))) {
      return false;
    }
  }
  return true;
}

// Whether the module files a logged target provides (its .EXISTSONLY
// parents, made by its commands) are as its commands last left them. A
// module file put back from elsewhere (an older copy, with its old date)
// means the compile must run again: its users would otherwise be compiled
// against a file that no compile of this source wrote. A module file with
// no entry (a log from before) or that is missing is left to the other
// rules.
bool ProductsHold(WmPlan &plan, int32_t id) {
  for (int32_t parent : NodeOf(plan, id).parents) {
    const WmTarget &product = TargetOf(plan, parent);
    if (!(product.attributes & kWmExistsOnly) || WmIsSymbolic(&plan, parent)) continue;
    auto found = plan.log.entries.find(product.name);
    if (found == plan.log.entries.end()) continue;
    const WmIdentity &now = WmGetIdentity(&plan, parent);
    if (Exists(now) && !WmSameIdentity(plan.log.identities[found->second.target], now)) return false;
  }
  return true;
}

// The targets with commands whose files the log's read record of `id`
// names (read, or looked for and missed), but its own dependents: `id` is
// decided after them, by what they leave.
void AddRecordedOrder(WmPlan &plan, int32_t id) {
  if (!plan.log_usable || !WmIsLogged(&plan, id)) return;
  auto found = plan.log.entries.find(TargetOf(plan, id).name);
  if (found == plan.log.entries.end() || !found->second.recorded) return;
  const std::vector<int32_t> &dependents = TargetOf(plan, id).dependents;
  std::vector<int32_t> &after = NodeOf(plan, id).after;
  for (uint32_t record : found->second.reads) {
    int32_t other = WmRecordTarget(&plan, record);
    if (other < 0 || other == id || TargetOf(plan, other).commands.empty()) continue;
    if (std::find(dependents.begin(), dependents.end(), other) != dependents.end()) continue;
    // A product of its own commands (a module file its compile kept as it
    // was, and thus only read) is made after it, not before.
    const std::vector<int32_t> &made_from = TargetOf(plan, other).dependents;
    if (std::find(made_from.begin(), made_from.end(), id) != made_from.end()) continue;
    if (std::find(after.begin(), after.end(), other) == after.end()) after.push_back(other);
  }
}

// Whether every file the entry's read record names is as it was: each
// read, program and shared object the same, each name looked for still
// missing. An entry without a record holds by its dependents alone.
// Every file is looked up even after one differs: the job that then runs
// finds what it reads already seen, so that a change while it runs shows.
bool RecordHolds(WmPlan &plan, const WmLogEntry &entry) {
  if (!entry.recorded) return true;
  bool holds = true;
  for (uint32_t record : entry.reads) {
    if (!WmRecordHolds(&plan, record)) holds = false;
  }
  return holds;
}

// Puts the targets reachable from `goals` in depth-first order, dependents
// left to right, and gives each its place as priority. A stack of our own
// lets a chain of any length through. Returns false (F37 reported) on a
// target that depends on itself.
bool Walk(WmPlan &plan, const std::vector<int32_t> &goals, std::vector<int32_t> *order) {
  // kWmNodeBusy: on the stack; a priority of 0 or more: walked.
  std::vector<std::pair<int32_t, size_t>> stack;
  for (int32_t goal : goals) {
    if (NodeOf(plan, goal).priority >= 0) continue;
    NodeOf(plan, goal).state = kWmNodeBusy;
    AddRecordedOrder(plan, goal);
    stack.push_back({goal, 0});
    while (!stack.empty()) {
      int32_t id = stack.back().first;
      const std::vector<int32_t> &dependents = TargetOf(plan, id).dependents;
      std::vector<int32_t> &after = NodeOf(plan, id).after;
      if (stack.back().second < dependents.size() + after.size()) {
        const size_t at = stack.back().second;
        const bool recorded = at >= dependents.size();
        int32_t dependent = recorded ? after[at - dependents.size()] : dependents[at];
        WmNode &next = NodeOf(plan, dependent);
        if (next.state == kWmNodeBusy && recorded) {  // an old record would close a circle: not waited for
          after.erase(after.begin() + static_cast<long>(at - dependents.size()));
          continue;
        }
        stack.back().second++;
        if (next.state == kWmNodeBusy) {
          WmSay(&plan, "Error(F37): Target (%s) is defined recursively", TargetOf(plan, dependent).name.c_str());
          return false;
        }
        if (next.priority < 0) {
          next.state = kWmNodeBusy;
          AddRecordedOrder(plan, dependent);
          stack.push_back({dependent, 0});
        }
        continue;
      }
      WmNode &node = NodeOf(plan, id);
      node.state = kWmNodeFresh;
      node.priority = static_cast<int64_t>(order->size());
      node.pending = static_cast<int32_t>(dependents.size() + after.size());
      order->push_back(id);
      stack.pop_back();
    }
  }
  return true;
}

// Links each walked target to its parents, and groups the targets of a rule
// line that share its command list: one run of that list writes all of them
// in many makefiles (a compile that also writes a module file), so two of
// them must never run at once.
void LinkParents(WmPlan &plan, const std::vector<int32_t> &order) {
  std::vector<int32_t> rule_users(static_cast<size_t>(plan.mf->rule_count) + 1, 0);
  auto rule_of = [&](const WmTarget &target) -> int32_t {
    bool listed = !target.commands.empty() && target.command_rule >= 0 &&
                  static_cast<size_t>(target.command_rule) < rule_users.size();
    return listed ? target.command_rule : -1;
  };
  for (int32_t id : order) {
    const WmTarget &target = TargetOf(plan, id);
    for (int32_t dependent : target.dependents) NodeOf(plan, dependent).parents.push_back(id);
    for (int32_t dependent : NodeOf(plan, id).after) NodeOf(plan, dependent).parents.push_back(id);
    if (rule_of(target) >= 0) rule_users[static_cast<size_t>(rule_of(target))]++;
  }
  for (int32_t id : order) {
    int32_t rule = rule_of(TargetOf(plan, id));
    if (rule >= 0 && rule_users[static_cast<size_t>(rule)] > 1) NodeOf(plan, id).group = rule;
  }
}

// Whether a target counts as a job: it has commands and is not a module
// file, which its object's compile makes.
bool CountsAsJob(const WmTarget &target) {
  return !target.commands.empty() && !(target.attributes & kWmExistsOnly);
}

// With more than one job, ready targets are taken longest remaining chain
// first: the number of jobs on the longest path from the target up to a goal,
// then in walk order. A deep USE chain thus starts early instead of waiting
// behind independent sources that come first in the makefile; one job keeps
// the walk order exactly. `order` is the walk order, dependents before the
// targets that name them.
void PreferLongChains(WmPlan &plan, const std::vector<int32_t> &order) {
  std::vector<int64_t> to_goal(plan.mf->targets.size(), 0);
  int64_t scale = static_cast<int64_t>(order.size()) + 1;
  for (size_t i = order.size(); i-- > 0;) {
    size_t index = static_cast<size_t>(order[i]);
    WmNode &node = plan.nodes[index];
    int64_t longest = 0;
    for (int32_t parent : node.parents) longest = std::max(longest, to_goal[static_cast<size_t>(parent)]);
    to_goal[index] = longest + (CountsAsJob(plan.mf->targets[index]) ? 1 : 0);
    node.priority = -to_goal[index] * scale + node.priority;
  }
}

// --shuffle: the walk order randomized or reversed, to find missing
// dependencies that the usual order hides.
void Shuffle(WmPlan &plan, const std::vector<int32_t> &order) {
  std::vector<int64_t> keys(order.size());
  for (size_t i = 0; i < keys.size(); i++) keys[i] = static_cast<int64_t>(i);
  if (plan.options->shuffle == kWmShuffleRandom) {
    std::mt19937_64 random(plan.options->shuffle_seed);
    std::shuffle(keys.begin(), keys.end(), random);
  } else {
    std::reverse(keys.begin(), keys.end());
  }
  for (size_t i = 0; i < order.size(); i++) NodeOf(plan, order[i]).priority = keys[i];
}

// Which jobs the run expects, for the progress count, walking `order`
// (dependents first) with the file times as they are: a target with
// commands is expected when it is .ALWAYS, missing or symbolic without
// dependents, or when a dependent is newer or expected to change (a module
// file is expected to change with its object). The command log and restat
// are left to the run: N grows when an unexpected job starts and shrinks
// when an expected one turns out up to date.
void ExpectJobs(WmPlan &plan, const std::vector<int32_t> &order) {
  std::vector<uint8_t> changes(plan.mf->targets.size(), 0);
  for (int32_t id : order) {
    const WmTarget &target = TargetOf(plan, id);
    if (target.dependents.empty() && target.commands.empty()) continue;
    int64_t own = 0;
    const bool exists = GetTime(plan, id, &own);
    const bool symbolic = WmIsSymbolic(&plan, id);
    bool change = (target.attributes & kWmAlways) || (!exists && !symbolic) ||
                  (target.dependents.empty() && symbolic);
    for (int32_t dependent : target.dependents) {
      int64_t time = 0;
      change = change || changes[static_cast<size_t>(dependent)] ||
               (GetTime(plan, dependent, &time) && exists && time > own);
    }
    changes[static_cast<size_t>(id)] = change;
    if (change && CountsAsJob(target) && !((target.attributes & kWmExistsOnly) && exists)) {
      NodeOf(plan, id).expected = true;
      plan.jobs_ahead++;
    }
  }
}

// Whether the file times (and what this run made) put a target out of date.
// Fills the dependents and the newer ones into `specials`.
bool OutdatedByTimes(WmPlan &plan, int32_t id, WmSpecials *specials) {
  const WmTarget &target = TargetOf(plan, id);
  int64_t own_time = 0;
  bool exists = GetTime(plan, id, &own_time);
  bool out_of_date = target.dependents.empty() && (!exists || WmIsSymbolic(&plan, id));
  for (int32_t dependent : target.dependents) {
    const WmTarget &d = TargetOf(plan, dependent);
    specials->dependents.push_back(d.name);
    int64_t time = 0;
    bool dependent_exists = GetTime(plan, dependent, &time);
    bool newer = dependent_exists && (!exists || time > own_time);
    if (newer) specials->newer.push_back(d.name);
    if ((d.attributes & kWmExistsOnly) && dependent_exists && exists) {
      // A module file is rewritten only when its interface changes: its date
      // alone tells whether the users must be remade.
      out_of_date = out_of_date || newer;
    } else {
      out_of_date = out_of_date || newer || NodeOf(plan, dependent).made;
    }
  }
  if (target.attributes & kWmAlways) return true;
  if ((target.attributes & kWmExistsOnly) && exists) return false;
  return out_of_date;
}

// The log decides for a logged target: made again without an entry, else
// exactly when the commands, the dependents or any of the files differ from
// the entry, whatever the times say. Sets *out_of_date and, when the
// commands are to run, what the entry made after them holds. False
// (reported) when the commands cannot be expanded.
bool OutdatedByLog(WmPlan &plan, int32_t id, WmRemake *remake, bool *out_of_date) {
  const WmTarget &target = TargetOf(plan, id);
  if (!WmHashCommands(&plan, id, remake->specials, &remake->hash)) return false;
  remake->has_hash = true;
  auto found = plan.log.entries.find(target.name);
  *out_of_date = found == plan.log.entries.end() || found->second.hash != remake->hash ||
                 !EntryHolds(plan, id, found->second) || !RecordHolds(plan, found->second) ||
                 !ProductsHold(plan, id);
  if (*out_of_date) {
    remake->dependent_identities.reserve(target.dependents.size());
    for (int32_t dependent : target.dependents)
      remake->dependent_identities.push_back(WmGetIdentity(&plan, dependent));
  }
  return true;
}

// A target with nothing to run is done if its file is there (or it is a name).
WmVerdict KeepIfPresent(WmPlan &plan, int32_t id) {
  if (!WmIsSymbolic(&plan, id) && !Exists(plan, id)) {
    WmReportNotMade(&plan, id);
    return kWmVerdictFailed;
  }
  WmMarkDone(&plan, id);
  return kWmVerdictDone;
}

// An out-of-date target without commands: a goal is taken as a name (as
// `make` does for a phony target), a name outdates its parents, and a file
// that no commands make is an error.
WmVerdict MadeWithoutCommands(WmPlan &plan, int32_t id) {
  WmNode &node = NodeOf(plan, id);
  if (node.goal) {
    node.as_symbolic = true;
  } else if (!WmIsSymbolic(&plan, id)) {
    WmSay(&plan, "Error(F41): No DEFAULT commands for making (%s)", TargetOf(plan, id).name.c_str());
    WmFail(&plan, kWmFatalFailure);
    return kWmVerdictFailed;
  }
  node.made = true;
  WmMarkDone(&plan, id);
  return kWmVerdictDone;
}

}  // namespace

void WmSay(const WmPlan *plan, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(plan->options->err, format, args);
  va_end(args);
  fputc('\n', plan->options->err);
  fflush(plan->options->err);
}

void WmFail(WmPlan *plan, int status) {
  if (plan->status == kWmSuccess) plan->status = status;
}

bool WmManyJobs(const WmRunOptions *options) { return options->jobs > 1 || (options->pool && options->pool->active); }

bool WmPlanGoals(WmPlan *plan, const std::vector<int32_t> &goals) {
  plan->nodes.assign(plan->mf->targets.size(), WmNode{});
  for (int32_t id : goals) NodeOf(*plan, id).goal = true;
  std::vector<int32_t> order;
  if (!Walk(*plan, goals, &order)) return false;
  LinkParents(*plan, order);
  if (plan->options->shuffle != kWmShuffleNone) {
    Shuffle(*plan, order);
  } else if (WmManyJobs(plan->options)) {
    PreferLongChains(*plan, order);
  }
  for (int32_t id : order) {
    const WmNode &node = NodeOf(*plan, id);
    if (node.pending == 0) plan->ready.push({node.priority, id});
  }
  if (plan->options->progress) ExpectJobs(*plan, order);
  return true;
}

bool WmIsSymbolic(const WmPlan *plan, int32_t id) {
  return (TargetOf(*plan, id).attributes & kWmSymbolic) || plan->nodes[static_cast<size_t>(id)].as_symbolic;
}

// Identities are kept until a command runs: one status call per file serves
// the time comparison and the log. Symbolic targets are never looked up.
const WmIdentity &WmGetIdentity(WmPlan *plan, int32_t id) {
  static const WmIdentity kNone;
  if (WmIsSymbolic(plan, id)) return kNone;
  WmNode &node = NodeOf(*plan, id);
  if (node.known != plan->generation) {
    node.identity = WmIdentityOf(TargetOf(*plan, id).name.c_str());
    WarnIfFuture(*plan, id);
    node.known = plan->generation;
  }
  return node.identity;
}

void WmLookAgain(WmPlan *plan, int32_t id) {
  if (WmIsSymbolic(plan, id)) return;
  WmNode &node = NodeOf(*plan, id);
  node.identity = WmIdentityOf(TargetOf(*plan, id).name.c_str());
  node.known = plan->generation;
  plan->identity_epoch++;
}

void WmForgetTimes(WmPlan *plan) {
  plan->identity_epoch++;
  if (++plan->generation == 0) {  // wrapped: no identity may look current
    for (WmNode &node : plan->nodes) node.known = 0;
    plan->generation = 1;
  }
}

// A file target with commands that is remade for its contents, not only
// when missing or always.
bool WmIsLogged(const WmPlan *plan, int32_t id) {
  const WmTarget &target = TargetOf(*plan, id);
  return plan->log_usable && !target.commands.empty() && !WmIsSymbolic(plan, id) &&
         !(target.attributes & (kWmExistsOnly | kWmAlways));
}

// $? counts as every dependent, so that the hash does not depend on which of
// them happen to be newer.
bool WmHashCommands(WmPlan *plan, int32_t id, const WmSpecials &specials, uint64_t *hash) {
  uint64_t h = kWmHashStart;
  std::string expanded, error;
  for (const std::string &command : TargetOf(*plan, id).commands) {
    WmExpandStatus status = WmExpandAllNewer(plan->mf, command.c_str(), specials, &expanded, &error);
    if (status != kWmExpanded) {
      WmSay(plan, "%s", error.c_str());
      WmFail(plan, status == kWmExpandFatal ? kWmFatalFailure : kWmFailure);
      return false;
    }
    h = WmHash(h, expanded);
    h = WmHash(h, "\n");
  }
  *hash = h;
  return true;
}

void WmReportNotMade(WmPlan *plan, int32_t id) {
  WmSay(plan, "Error(F38): (%s) does not exist and cannot be made from existing files",
        TargetOf(*plan, id).name.c_str());
  WmFail(plan, kWmFatalFailure);
}

WmVerdict WmDecide(WmPlan *plan, int32_t id, WmRemake *remake) {
  const WmTarget &target = TargetOf(*plan, id);
  if (NodeOf(*plan, id).expected) plan->jobs_ahead--;
  // Nothing to run: a source file, or a name.
  if (target.dependents.empty() && target.commands.empty()) return KeepIfPresent(*plan, id);

  remake->specials.target = target.name;
  bool out_of_date = OutdatedByTimes(*plan, id, &remake->specials);
  if (WmIsLogged(plan, id) && !OutdatedByLog(*plan, id, remake, &out_of_date)) return kWmVerdictFailed;
  if (!out_of_date) return KeepIfPresent(*plan, id);
  if (target.commands.empty()) return MadeWithoutCommands(*plan, id);
  return kWmVerdictRemake;
}

void WmMarkDone(WmPlan *plan, int32_t id) {
  NodeOf(*plan, id).state = kWmNodeDone;
  for (int32_t parent : NodeOf(*plan, id).parents) {
    WmNode &waiting = NodeOf(*plan, parent);
    if (--waiting.pending == 0) plan->ready.push({waiting.priority, parent});
  }
}

std::string WmAbsoluteName(const std::string &directory, const std::string &name) {
  const std::string whole = !name.empty() && name[0] == '/' ? name : directory + "/" + name;
  std::string out;
  size_t at = 0;
  while (at < whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const size_t length = end - at;
    if (length > 0 && !(length == 1 && whole[at] == '.')) {
      out += '/';
      out.append(whole, at, length);
    }
    at = end + 1;
  }
  return out.empty() ? "/" : out;
}

int32_t WmTargetNamed(WmPlan *plan, const std::string &name) {
  WmRecording &rec = plan->recording;
  if (!rec.targets_named) {
    rec.targets_named = true;
    const std::vector<WmTarget> &targets = plan->mf->targets;
    rec.targets.reserve(targets.size());
    for (size_t id = 0; id < targets.size(); id++) {
      if (targets[id].attributes & kWmSymbolic) continue;
      rec.targets.emplace(WmAbsoluteName(rec.directory, targets[id].name), static_cast<int32_t>(id));
    }
  }
  auto found = rec.targets.find(name);
  return found == rec.targets.end() ? -1 : found->second;
}

WmIdentity WmRecordedIdentity(WmPlan *plan, const std::string &name) {
  int32_t target = WmTargetNamed(plan, name);
  if (target >= 0) return WmGetIdentity(plan, target);
  WmRecording &rec = plan->recording;
  auto found = rec.seen.find(name);
  if (found != rec.seen.end()) return found->second.identity;
  WmRecording::Seen seen;
  seen.identity = WmIdentityOf(name.c_str());
  seen.when = rec.jobs_started;
  rec.seen.emplace(name, seen);
  return seen.identity;
}

void WmForgetSeen(WmPlan *plan) {
  plan->recording.seen.clear();
  WmSeenChanged(plan);
}

void WmSeenChanged(WmPlan *plan) { plan->identity_epoch++; }

int32_t WmRecordTarget(WmPlan *plan, uint32_t record) {
  std::vector<int32_t> &targets = plan->record_targets;
  // Records are only ever added (those of this run, or other runs').
  if (record >= targets.size()) targets.resize(plan->log.names.size(), -2);
  if (targets[record] == -2) targets[record] = WmTargetNamed(plan, plan->log.names[record]);
  return targets[record];
}

bool WmRecordHolds(WmPlan *plan, uint32_t record) {
  if (record >= plan->record_checked.size()) {
    plan->record_checked.resize(plan->log.names.size(), 0);
    plan->record_same.resize(plan->log.names.size(), 0);
  }
  if (plan->record_checked[record] == plan->identity_epoch) return plan->record_same[record] != 0;
  const int32_t target = WmRecordTarget(plan, record);
  const WmIdentity now =
      target >= 0 ? WmGetIdentity(plan, target) : WmRecordedIdentity(plan, plan->log.names[record]);
  const bool same = WmSameIdentity(plan->log.identities[record], now);
  plan->record_checked[record] = plan->identity_epoch;
  plan->record_same[record] = same;
  return same;
}
