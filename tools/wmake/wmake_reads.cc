#include "wmake_reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "record/read_record.h"
#include "wmake_launch.h"
#include "wmake_plan.h"

namespace {

const char kPreloadFile[] = "libwmake_record.so";

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether an LD_PRELOAD entry names a record preload (ours, or a parent's).
bool IsRecordPreload(const std::string &entry) {
  return entry == kPreloadFile || EndsWith(entry, std::string("/") + kPreloadFile);
}

// LD_PRELOAD's list (entries parted by colons or blanks) without the
// record preload, joined by colons.
std::string OtherPreloads(const std::string &list) {
  std::string others, entry;
  for (size_t i = 0; i <= list.size(); i++) {
    if (i < list.size() && list[i] != ':' && list[i] != ' ') {
      entry += list[i];
      continue;
    }
    if (!entry.empty() && !IsRecordPreload(entry)) others += (others.empty() ? "" : ":") + entry;
    entry.clear();
  }
  return others;
}

// The preload beside the running program, else in ../lib from it; empty
// when there is none.
std::string FindPreload() {
  std::string program;
  if (!WmOsExecutablePath(&program)) return std::string();
  size_t slash = program.rfind('/');
  if (slash == std::string::npos) return std::string();
  const std::string folder = program.substr(0, slash);
  for (const std::string &candidate : {folder + "/" + kPreloadFile, folder + "/../lib/" + kPreloadFile}) {
    std::string resolved;
    if (WmOsAccess(candidate.c_str(), R_OK) == 0 && WmOsRealPath(candidate.c_str(), &resolved)) return resolved;
  }
  return std::string();
}

void SetOrUnset(const char *name, bool set, const std::string &value) {
  if (set) {
    WmOsSetEnvironment(name, value.c_str());
  } else {
    WmOsUnsetEnvironment(name);
  }
}

int64_t Nanoseconds(const timespec &time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

// Warns once per program (or fault) that left the record of `target`
// incomplete.
void WarnIncomplete(WmPlan *plan, const std::string &target, const WmReadRecord &record) {
  for (const std::string &program : record.unreported) {
    if (!plan->recording.warned.insert(program).second) continue;
    WmSay(plan,
          "Warning: (%s) ran %s, which did not report what it read; a target whose commands ran it is "
          "decided by its dependents alone",
          target.c_str(), program.c_str());
  }
  if (record.unreported.empty() && !record.faults.empty() && plan->recording.warned.insert(target).second)
    WmSay(plan, "Warning: The read record of (%s) is incomplete (%s); it is decided by its dependents alone",
          target.c_str(), record.faults.front().c_str());
}

// `name` (absolute) as messages show it: relative to the working
// directory when it lies under it.
std::string Shown(const WmRecording &rec, const std::string &name) {
  const std::string prefix = rec.directory == "/" ? "/" : rec.directory + "/";
  return name.compare(0, prefix.size(), prefix) == 0 ? name.substr(prefix.size()) : name;
}

// `name` (absolute) with its ".." steps taken back lexically: the record
// keeps them, and "p/../outside/a.inc" does not lie in p.
std::string WithoutParentSteps(const std::string &name) {
  if (name.find("/..") == std::string::npos) return name;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < name.size()) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string &part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// Whether target `name` is an object, the target of a compile.
bool IsObject(const std::string &name) { return EndsWith(name, ".o") || EndsWith(name, ".obj"); }

// Whether `name` is a Fortran source: what the scan that writes the
// makefile reads. (A C rule lists no header by design.)
bool IsFortranSource(const std::string &name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  std::string extension = name.substr(dot + 1);
  for (char &c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char *fortran : {"f", "for", "ftn", "fpp", "f77", "f90", "f95", "f03", "f08"})
    if (extension == fortran) return true;
  return false;
}

// Whether target `wanted` is among the dependents of `id`, to any depth: a
// file the makefile already orders before it (flang reads the module files
// of the modules a used module uses; gfortran does not).
bool DependsOn(const WmPlan *plan, int32_t id, int32_t wanted) {
  std::vector<int32_t> stack(plan->mf->targets[static_cast<size_t>(id)].dependents);
  std::set<int32_t> seen(stack.begin(), stack.end());
  while (!stack.empty()) {
    const int32_t next = stack.back();
    stack.pop_back();
    if (next == wanted) return true;
    for (int32_t dependent : plan->mf->targets[static_cast<size_t>(next)].dependents)
      if (seen.insert(dependent).second) stack.push_back(dependent);
  }
  return false;
}

// Whether target `product` is a file the commands of `id` make besides it:
// a module file, .EXISTSONLY, made from `id`.
bool IsProductOf(const WmPlan *plan, int32_t product, int32_t id) {
  const WmTarget &target = plan->mf->targets[static_cast<size_t>(product)];
  if (!(target.attributes & kWmExistsOnly)) return false;
  return std::find(target.dependents.begin(), target.dependents.end(), id) != target.dependents.end();
}

// The check after a Fortran compile: a file it read under the makefile's folder, or
// one another rule makes, that is not among its dependents (the scan that
// wrote the makefile did not find it) is warned about once. The record keeps
// the target exact all the same.
void CheckReads(WmPlan *plan, int32_t id, const WmReadRecord &record) {
  WmRecording &rec = plan->recording;
  const WmTarget &target = plan->mf->targets[static_cast<size_t>(id)];
  if (!IsObject(target.name) || target.dependents.empty()) return;
  std::set<std::string> listed;
  listed.insert(WmAbsoluteName(rec.directory, target.name));
  for (int32_t dependent : target.dependents)
    listed.insert(WmAbsoluteName(rec.directory, plan->mf->targets[static_cast<size_t>(dependent)].name));
  const std::string &source = plan->mf->targets[static_cast<size_t>(target.dependents[0])].name;
  if (!IsFortranSource(source)) return;
  const std::string tree = rec.project == "/" ? "/" : rec.project + "/";
  // A module file the compile wrote afresh beside the old one (gfortran
  // writes m.mod0 and compares) and then kept unchanged is its own product.
  const std::set<std::string> outputs(record.outputs.begin(), record.outputs.end());
  for (const std::string &name : record.reads) {
    if (listed.count(name) || outputs.count(name + "0")) continue;
    const int32_t made_by = WmTargetNamed(plan, name);
    if (WithoutParentSteps(name).compare(0, tree.size(), tree) != 0 && made_by < 0) continue;
    // Its own products: a module file the compile found unchanged is kept,
    // and so only read (flang compares what it would write with the file
    // there), whether or not the goal needs that file.
    if (made_by >= 0 && IsProductOf(plan, made_by, id)) continue;
    // Only looked for when there is something to say: the walk is the costly part.
    if (made_by >= 0 && DependsOn(plan, id, made_by)) continue;
    if (!rec.warned.insert(source + "\n" + name).second) continue;
    WmSay(plan, "Warning: %s read %s, which the scan did not find", source.c_str(), Shown(rec, name).c_str());
  }
}

}  // namespace

void WmStartRecording(WmPlan *plan) {
  WmRecording &rec = plan->recording;
  const char *preload = WmOsEnvironment("LD_PRELOAD");
  const char *record = WmOsEnvironment(kWmRecordVariable);
  rec.had_preload = preload != nullptr;
  rec.inherited_preload = preload ? preload : "";
  rec.had_record = record != nullptr;
  rec.inherited_record = record ? record : "";
  rec.other_preloads = OtherPreloads(rec.inherited_preload);
  if (record && *record) {
    // Started by a recorded job: nothing of this run writes into that record.
    rec.changed_environment = true;
    WmOsSetEnvironment(kWmRecordVariable, "");
    SetOrUnset("LD_PRELOAD", !rec.other_preloads.empty(), rec.other_preloads);
  }
  WmOsUnsetEnvironment(kWmRecordTokenVariable);
  if (!WmOsWorkingDirectory(&rec.directory)) return;
  // The makefile's folder: that of its log.
  std::string log = plan->options->command_log ? plan->options->command_log : "";
  const size_t slash = log.rfind('/');
  rec.project = WmAbsoluteName(rec.directory, slash == std::string::npos ? "." : log.substr(0, slash + 1));
  const char *off = WmOsEnvironment("WMAKE_NO_RECORD");
  if (off && strcmp(off, "1") == 0) return;
  rec.preload = FindPreload();
  rec.on = !rec.preload.empty();
}

void WmEndRecording(WmPlan *plan) {
  WmRecording &rec = plan->recording;
  if (!rec.folder.empty()) WmOsRemoveTree(rec.folder.c_str());
  rec.folder.clear();
  if (rec.changed_environment || rec.on) {
    SetOrUnset(kWmRecordVariable, rec.had_record, rec.inherited_record);
    SetOrUnset("LD_PRELOAD", rec.had_preload, rec.inherited_preload);
  }
}

bool WmRecordsJob(const WmPlan *plan, int32_t id) {
  const WmTarget &target = plan->mf->targets[static_cast<size_t>(id)];
  return plan->recording.on && !WmIsSymbolic(plan, id) && !(target.attributes & kWmAlways);
}

std::string WmNewRecordFile(WmPlan *plan) {
  WmRecording &rec = plan->recording;
  if (rec.folder.empty()) {
    // Launched compiles may run on other machines: their records are
    // written where the build is, which those machines see.
    const char *temporary = WmOsEnvironment("TMPDIR");
    std::string base = temporary && *temporary ? temporary : "/tmp";
    std::string here;
    if (plan->options->launcher && plan->options->launcher->on && WmOsWorkingDirectory(&here)) base = here;
    std::string folder = base + (base == here ? "/.wmake-record.XXXXXX" : "/wmake-record.XXXXXX");
    if (!WmOsMakeTemporaryDirectory(&folder)) return std::string();
    rec.folder = folder;
  }
  return rec.folder + "/" + std::to_string(++rec.files_made);
}

void WmJobEnvironment(WmPlan *plan, const char *record, const char *program) {
  WmRecording &rec = plan->recording;
  if (record) {
    WmOsSetEnvironment("LD_PRELOAD",
                       (rec.preload + (rec.other_preloads.empty() ? "" : ":" + rec.other_preloads)).c_str());
    WmOsSetEnvironment(kWmRecordVariable, record);
    std::string token = WmAnnounceExec(record, program);
    size_t equals = token.find('=');
    if (equals != std::string::npos)
      WmOsSetEnvironment(kWmRecordTokenVariable, token.c_str() + equals + 1);
    return;
  }
  WmOsUnsetEnvironment(kWmRecordTokenVariable);
  if (rec.changed_environment) {
    WmOsSetEnvironment(kWmRecordVariable, "");
    SetOrUnset("LD_PRELOAD", !rec.other_preloads.empty(), rec.other_preloads);
  } else {
    SetOrUnset(kWmRecordVariable, rec.had_record, rec.inherited_record);
    SetOrUnset("LD_PRELOAD", rec.had_preload, rec.inherited_preload);
  }
}

void WmJobStarted(WmPlan *plan, int32_t id, int64_t *started_at) {
  WmRecording &rec = plan->recording;
  if (rec.on && WmRecordsJob(plan, id)) {
    // Its dependents as the plan saw them before it started.
    for (int32_t dependent : plan->mf->targets[static_cast<size_t>(id)].dependents) {
      if (WmIsSymbolic(plan, dependent)) continue;
      WmRecording::Seen seen;
      seen.identity = WmGetIdentity(plan, dependent);
      seen.when = rec.jobs_started;
      rec.seen[WmAbsoluteName(rec.directory, plan->mf->targets[static_cast<size_t>(dependent)].name)] = seen;
    }
    WmSeenChanged(plan);
  }
  *started_at = ++rec.jobs_started;
}

bool WmTakeJobRecord(WmPlan *plan, int32_t id, const std::string &path, const std::vector<std::string> &written,
                     int64_t started_at,
                     const timespec &start_time, bool succeeded, WmRecordedFiles *files) {
  WmRecording &rec = plan->recording;
  WmReadRecord record;
  std::string error;
  bool loaded = WmLoadReadRecord(path.c_str(), &record, &error);
  WmOsRemove(path.c_str());
  if (!loaded) {
    WmForgetSeen(plan);
    return false;
  }
  // What the job wrote, as it left it: a later job that reads it sees
  // whether anything changed it since.
  for (const std::string &name : written) {
    const std::string output = WmAbsoluteName(rec.directory, name);
    record.outputs.push_back(output);
    record.reads.erase(std::remove(record.reads.begin(), record.reads.end(), output), record.reads.end());
    record.misses.erase(std::remove(record.misses.begin(), record.misses.end(), output), record.misses.end());
  }
  WmSeenChanged(plan);
  for (const std::string &output : record.outputs) {
    WmRecording::Seen left;
    left.identity = WmIdentityOf(output.c_str());
    left.when = rec.jobs_started;
    rec.seen[output] = left;
    rec.written[output] = left;
  }
  if (!succeeded) return false;
  const std::string &target = plan->mf->targets[static_cast<size_t>(id)].name;
  if (record.incomplete) {
    WarnIncomplete(plan, target, record);
    return false;
  }
  CheckReads(plan, id, record);
  // What the job read, ran and loaded, as it is now; unknown when it
  // changed while the job ran: it differs from what was seen of it before
  // the job started, or, not seen before, its time is not older than the
  // start on the coarse clock. File times follow that clock (its last tick,
  // or a later time when they were looked at meanwhile): a file written a
  // moment after the start may have a time before the fine clock's start,
  // never one before the coarse clock's. What it missed stays missing: one
  // that exists by now differs next time.
  const int64_t start = Nanoseconds(start_time);
  std::map<std::string, WmIdentity> all;
  for (const auto *names : {&record.reads, &record.programs, &record.objects}) {
    for (const std::string &name : *names) {
      if (all.count(name)) continue;
      WmIdentity now = WmIdentityOf(name.c_str());
      WmIdentity kept = now;
      const WmRecording::Seen *before = nullptr;
      auto seen = rec.seen.find(name);
      if (seen != rec.seen.end() && seen->second.when < started_at) before = &seen->second;
      auto written_before = rec.written.find(name);
      if (!before && written_before != rec.written.end() && written_before->second.when < started_at)
        before = &written_before->second;
      const bool changed = before ? !WmSameIdentity(before->identity, now)
                                  : now.size >= 0 && std::max(now.modified, now.changed) >= start;
      if (changed) {
        kept = WmIdentity();
        kept.size = kWmUnknownSize;
      }
      all.emplace(name, kept);
      WmRecording::Seen fresh;
      fresh.identity = now;
      fresh.when = rec.jobs_started;
      rec.seen[name] = fresh;
    }
  }
  for (const std::string &name : record.misses) all.emplace(name, WmIdentity());
  files->assign(all.begin(), all.end());
  return true;
}
