// schedule: what a makefile's graph allows N jobs to gain, and how close a
// run of the make tool came to it.
//
//   schedule [-j N[,N...]] [-t TRACE | -u MS | -c COSTS [-s]] MAKEFILE [GOAL]
//
// Reads MAKEFILE with the make tool's own parser and walks the targets
// reachable from GOAL (default: the first target). A target with commands
// that is not .EXISTSONLY counts as one job (an .EXISTSONLY module file is
// made by its object's compile); every other target costs nothing. Prints:
//   jobs, the critical path (the longest chain of jobs), the lower bound
//   max(critical path, work / N) for N jobs, and the length of a list
//   schedule on N slots that takes ready jobs in the make tool's walk order
//   (depth-first, dependents left to right: what `-j 1` runs) and one that
//   takes the job with the longest remaining chain to the goal first.
// Every job lasts U (-u MS, default 1 unit), or, with -t, as long as it did
// in TRACE: lines "START_US END_US CPU_US TARGET" as bench/fake_fc writes them.
// With -t it also prints the run's wall time, the processor time of the jobs
// summed, and the time slots stood idle, and for a run with one job the mean gap between the
// end of a job and the start of the next (the make tool's own work per job,
// a shell and a process start included).
//
// With -c, each job lasts what COSTS says: lines "TARGET US [INTERFACE_US]",
// microseconds; a job the file does not name is an error. With -s, every
// compile that provides module files (the object an .EXISTSONLY module-file
// rule names) is split in two: an interface job (INTERFACE_US, what
// `gfortran -fsyntax-only` takes to write the module files) that depends on
// what the compile depends on, and the compile itself, which then depends on
// the interface job too; the module files, and so the module's users, wait
// only for the interface job.
// With a list of job counts (-j 2,4,8) the figures that depend on N come as
// one table, a line per N: the lower bound, both list schedules and the
// speed-up of the longest-chain-first schedule over the work.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "wmake_model.h"
#include "wmake_parser.h"

namespace {

// Nodes are the makefile's targets, then the interface jobs -s adds.
struct Graph {
  std::vector<int32_t> order;                 // reachable nodes, walk order
  std::vector<int64_t> walk;                  // index in `order`, or -1
  std::vector<std::vector<int32_t>> deps;     // the dependents of each node
  std::vector<std::vector<int32_t>> parents;  // reachable nodes naming this one
};

void FindParents(Graph *g) {
  g->parents.assign(g->deps.size(), {});
  for (int32_t id : g->order) {
    for (int32_t d : g->deps[static_cast<size_t>(id)]) g->parents[static_cast<size_t>(d)].push_back(id);
  }
}

// Post-order of a depth-first walk from `goal`, dependents left to right.
// False on a cycle.
bool Walk(const WmMakefile &mf, int32_t goal, Graph *g) {
  size_t n = mf.targets.size();
  g->walk.assign(n, -1);
  g->deps.assign(n, {});
  std::vector<uint8_t> on_stack(n, 0);
  std::vector<std::pair<int32_t, size_t>> stack{{goal, 0}};
  on_stack[static_cast<size_t>(goal)] = 1;
  while (!stack.empty()) {
    int32_t id = stack.back().first;
    const std::vector<int32_t> &deps = mf.targets[static_cast<size_t>(id)].dependents;
    if (stack.back().second < deps.size()) {
      int32_t d = deps[stack.back().second++];
      if (on_stack[static_cast<size_t>(d)]) return false;
      if (g->walk[static_cast<size_t>(d)] < 0) {
        on_stack[static_cast<size_t>(d)] = 1;
        stack.push_back({d, 0});
      }
      continue;
    }
    on_stack[static_cast<size_t>(id)] = 0;
    g->walk[static_cast<size_t>(id)] = static_cast<int64_t>(g->order.size());
    g->order.push_back(id);
    stack.pop_back();
  }
  for (int32_t id : g->order) g->deps[static_cast<size_t>(id)] = mf.targets[static_cast<size_t>(id)].dependents;
  FindParents(g);
  return true;
}

// Splits each compile that provides module files into an interface job and
// the compile (see the top). `cost` and `interface` are per target; the new
// nodes get their cost appended. Returns the number of interface jobs.
int64_t SplitInterfaces(const WmMakefile &mf, Graph *g, std::vector<int64_t> *cost,
                        const std::vector<int64_t> &interface) {
  size_t n = mf.targets.size();
  std::vector<std::vector<int32_t>> provides(n);  // object -> its module-file targets
  for (int32_t id : g->order) {
    const WmTarget &t = mf.targets[static_cast<size_t>(id)];
    if (!(t.attributes & kWmExistsOnly) || t.dependents.size() != 1) continue;
    int32_t object = t.dependents[0];
    if ((*cost)[static_cast<size_t>(object)] > 0) provides[static_cast<size_t>(object)].push_back(id);
  }
  std::vector<int32_t> order;
  int64_t split = 0;
  for (int32_t id : g->order) {
    if (!provides[static_cast<size_t>(id)].empty()) {
      int32_t job = static_cast<int32_t>(g->deps.size());
      g->deps.push_back(g->deps[static_cast<size_t>(id)]);
      g->deps[static_cast<size_t>(id)].push_back(job);
      for (int32_t file : provides[static_cast<size_t>(id)]) g->deps[static_cast<size_t>(file)] = {job};
      cost->push_back(interface[static_cast<size_t>(id)]);
      order.push_back(job);
      split++;
    }
    order.push_back(id);
  }
  g->order = order;
  g->walk.assign(g->deps.size(), -1);
  for (size_t i = 0; i < order.size(); i++) g->walk[static_cast<size_t>(order[i])] = static_cast<int64_t>(i);
  FindParents(g);
  return split;
}

// Length of a list schedule on `slots` slots; `key` orders ready jobs (lower first).
int64_t ListSchedule(const Graph &g, const std::vector<int64_t> &cost, const std::vector<int64_t> &key, int slots) {
  size_t n = g.deps.size();
  std::vector<int32_t> pending(n, 0);
  typedef std::pair<int64_t, int32_t> Entry;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> ready, running;  // running: by end time
  for (int32_t id : g.order) {
    pending[static_cast<size_t>(id)] = static_cast<int32_t>(g.deps[static_cast<size_t>(id)].size());
    if (pending[static_cast<size_t>(id)] == 0) ready.push({key[static_cast<size_t>(id)], id});
  }
  int64_t now = 0;
  auto done = [&](int32_t id) {
    for (int32_t p : g.parents[static_cast<size_t>(id)]) {
      if (--pending[static_cast<size_t>(p)] == 0) ready.push({key[static_cast<size_t>(p)], p});
    }
  };
  while (!ready.empty() || !running.empty()) {
    while (!ready.empty() && static_cast<int>(running.size()) < slots) {
      int32_t id = ready.top().second;
      ready.pop();
      if (cost[static_cast<size_t>(id)] == 0) {
        done(id);
      } else {
        running.push({now + cost[static_cast<size_t>(id)], id});
      }
    }
    if (running.empty()) continue;
    now = running.top().first;
    while (!running.empty() && running.top().first == now) {
      int32_t id = running.top().second;
      running.pop();
      done(id);
    }
  }
  return now;
}

struct Span {
  int64_t start, end, cpu;
};

double Seconds(int64_t us) { return static_cast<double>(us) / 1e6; }

// "2,4,8" -> {2, 4, 8}; false on anything but positive whole numbers.
bool ParseJobs(const char *text, std::vector<int> *jobs) {
  jobs->clear();
  const char *at = text;
  while (*at) {
    char *end = nullptr;
    long value = strtol(at, &end, 10);
    if (end == at || value < 1 || value > 1000000 || (*end && *end != ',')) return false;
    jobs->push_back(static_cast<int>(value));
    at = *end ? end + 1 : end;
  }
  return !jobs->empty();
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> job_counts{2};
  const char *trace_path = nullptr;
  const char *cost_path = nullptr;
  bool split = false;
  int64_t unit = 0;  // microseconds, 0: units
  bool usage = false;
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; at++) {
    if (strcmp(argv[at], "-j") == 0 && at + 1 < argc) {
      if (!ParseJobs(argv[++at], &job_counts)) usage = true;
    } else if (strcmp(argv[at], "-t") == 0 && at + 1 < argc) {
      trace_path = argv[++at];
    } else if (strcmp(argv[at], "-u") == 0 && at + 1 < argc) {
      unit = atoll(argv[++at]) * 1000;
    } else if (strcmp(argv[at], "-c") == 0 && at + 1 < argc) {
      cost_path = argv[++at];
    } else if (strcmp(argv[at], "-s") == 0) {
      split = true;
    } else {
      break;
    }
  }
  if (at >= argc || usage || (split && !cost_path) || (cost_path && (trace_path || unit))) {
    fputs("usage: schedule [-j N[,N...]] [-t TRACE | -u MS | -c COSTS [-s]] MAKEFILE [GOAL]\n", stderr);
    return 2;
  }
  int jobs = job_counts.front();
  WmMakefile mf;
  if (!WmLoadMakefile(&mf, argv[at])) {
    for (const WmDiagnostic &d : mf.diagnostics) fprintf(stderr, "%s\n", d.text.c_str());
    return 1;
  }
  int32_t goal = at + 1 < argc ? WmFindTarget(&mf, argv[at + 1]) : mf.first_target;
  if (goal < 0) {
    fputs("schedule: no such goal\n", stderr);
    return 1;
  }
  Graph g;
  if (!Walk(mf, goal, &g)) {
    fputs("schedule: the graph has a cycle\n", stderr);
    return 1;
  }
  size_t n = mf.targets.size();

  // Job lengths: from the trace, else one unit each.
  std::map<std::string, Span> spans;
  if (trace_path) {
    FILE *trace = fopen(trace_path, "r");
    if (!trace) {
      perror(trace_path);
      return 1;
    }
    long long start, end, cpu;
    char name[4096];
    while (fscanf(trace, "%lld %lld %lld %4095s", &start, &end, &cpu, name) == 4) spans[name] = {start, end, cpu};
    fclose(trace);
  }
  // Or from the cost file: the compile, and its interface job under -s.
  std::map<std::string, std::pair<int64_t, int64_t>> given;
  if (cost_path) {
    FILE *costs = fopen(cost_path, "r");
    if (!costs) {
      perror(cost_path);
      return 1;
    }
    char line[4200], name[4096];
    while (fgets(line, sizeof line, costs)) {
      long long full = 0, interface = -1;
      int fields = sscanf(line, "%4095s %lld %lld", name, &full, &interface);
      if (fields < 2 || full < 0) continue;
      given[name] = {full, fields == 3 ? interface : -1};
    }
    fclose(costs);
  }
  std::vector<int64_t> cost(n, 0), interface(n, -1);
  int64_t work = 0, job_count = 0;
  for (int32_t id : g.order) {
    const WmTarget &t = mf.targets[static_cast<size_t>(id)];
    if (t.commands.empty() || (t.attributes & kWmExistsOnly)) continue;
    int64_t c = unit ? unit : 1;
    if (trace_path) {
      auto found = spans.find(t.name);
      if (found == spans.end()) continue;  // did not run (a symbolic goal, say)
      c = found->second.end - found->second.start;
    } else if (cost_path) {
      auto found = given.find(t.name);
      if (found == given.end()) {
        if (t.attributes & kWmSymbolic) continue;
        fprintf(stderr, "schedule: %s names no time for %s\n", cost_path, t.name.c_str());
        return 1;
      }
      c = found->second.first;
      interface[static_cast<size_t>(id)] = found->second.second;
    }
    cost[static_cast<size_t>(id)] = c;
    work += c;
    job_count++;
  }
  int64_t interface_jobs = 0;
  if (split) {
    // Every module-providing compile needs its interface time.
    for (int32_t id : g.order) {
      const WmTarget &t = mf.targets[static_cast<size_t>(id)];
      if (!(t.attributes & kWmExistsOnly) || t.dependents.size() != 1) continue;
      size_t object = static_cast<size_t>(t.dependents[0]);
      if (cost[object] > 0 && interface[object] < 0) {
        fprintf(stderr, "schedule: %s names no interface time for %s\n", cost_path, mf.targets[object].name.c_str());
        return 1;
      }
    }
    size_t before = cost.size();
    interface_jobs = SplitInterfaces(mf, &g, &cost, interface);
    for (size_t i = before; i < cost.size(); i++) work += cost[i];
    job_count += interface_jobs;
  }
  size_t nodes = g.deps.size();

  // Longest chain of job time from each target up to the goal (itself included).
  std::vector<int64_t> to_goal(nodes, 0);
  for (size_t i = g.order.size(); i-- > 0;) {
    int32_t id = g.order[i];
    int64_t longest = 0;
    for (int32_t p : g.parents[static_cast<size_t>(id)]) longest = std::max(longest, to_goal[static_cast<size_t>(p)]);
    to_goal[static_cast<size_t>(id)] = longest + cost[static_cast<size_t>(id)];
  }
  int64_t critical = 0;
  for (int32_t id : g.order) critical = std::max(critical, to_goal[static_cast<size_t>(id)]);

  std::vector<int64_t> walk_key(nodes, 0), path_key(nodes, 0);
  int64_t count = static_cast<int64_t>(g.order.size());
  for (int32_t id : g.order) {
    size_t i = static_cast<size_t>(id);
    walk_key[i] = g.walk[i];
    path_key[i] = -to_goal[i] * (count + 1) + g.walk[i];  // longest first, then walk order
  }

  bool timed = trace_path || unit || cost_path;
  auto show = [&](const char *label, int64_t value) {
    if (timed) {
      printf("  %-46s %10.2f s  %5.2f of the work\n", label, Seconds(value), static_cast<double>(value) / static_cast<double>(work));
    } else {
      printf("  %-46s %10" PRId64 " jobs  %5.2f of the work\n", label, value, static_cast<double>(value) / static_cast<double>(work));
    }
  };
  printf("  %-46s %10zu\n", "targets reachable from the goal", static_cast<size_t>(count) - static_cast<size_t>(interface_jobs));
  printf("  %-46s %10" PRId64 "\n", "jobs", job_count);
  if (split) printf("  %-46s %10" PRId64 "\n", "of which interface jobs", interface_jobs);
  show("work (all jobs one after another)", work);
  show("critical path", critical);

  if (job_counts.size() > 1) {
    // One line per job count; times in seconds (or jobs, without times).
    const char *unit_name = timed ? "s" : "jobs";
    printf("\n  %6s  %17s  %17s  %17s  %8s\n", "N", "lower bound", "longest first", "walk order", "speed-up");
    for (int slots : job_counts) {
      int64_t bound = std::max(critical, (work + slots - 1) / slots);
      int64_t by_path = ListSchedule(g, cost, path_key, slots);
      int64_t by_walk = ListSchedule(g, cost, walk_key, slots);
      auto value = [&](int64_t v) { return timed ? Seconds(v) : static_cast<double>(v); };
      int digits = timed ? 2 : 0;
      printf("  %6d  %12.*f %-4s %12.*f %-4s %12.*f %-4s %8.2f\n", slots, digits, value(bound), unit_name, digits,
             value(by_path), unit_name, digits, value(by_walk), unit_name,
             static_cast<double>(work) / static_cast<double>(by_path));
    }
    return 0;
  }

  int64_t by_walk = ListSchedule(g, cost, walk_key, jobs);
  int64_t by_path = ListSchedule(g, cost, path_key, jobs);
  int64_t bound = std::max(critical, (work + jobs - 1) / jobs);
  char label[80];
  snprintf(label, sizeof label, "lower bound with %d jobs", jobs);
  show(label, bound);
  snprintf(label, sizeof label, "list schedule, %d jobs, walk order", jobs);
  show(label, by_walk);
  snprintf(label, sizeof label, "list schedule, %d jobs, longest chain first", jobs);
  show(label, by_path);

  if (trace_path && !spans.empty()) {
    std::vector<Span> all;
    for (const auto &s : spans) all.push_back(s.second);
    std::sort(all.begin(), all.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    int64_t first = all.front().start, last = 0, busy = 0, gaps = 0, cpu = 0;
    for (const Span &s : all) {
      last = std::max(last, s.end);
      busy += s.end - s.start;
      cpu += s.cpu;
    }
    for (size_t i = 1; i < all.size(); i++) gaps += all[i].start - all[i - 1].end;
    int64_t wall = last - first;
    show("traced run: first start to last end", wall);
    printf("  %-46s %10.2f s\n", "traced run: slot time left idle", Seconds(wall * jobs - busy));
    show("traced run: processor time of the jobs", cpu);
    if (jobs == 1 && all.size() > 1)
      printf("  %-46s %10.2f ms\n", "traced run: mean gap between jobs",
             static_cast<double>(gaps) / 1e3 / static_cast<double>(all.size() - 1));
  }
  return 0;
}
