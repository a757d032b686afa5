// schedule: what a makefile's graph allows N jobs to gain, and how close a
// run of the make tool came to it.
//
//   schedule [-j N] [-t TRACE] [-u MS] MAKEFILE [GOAL]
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

struct Graph {
  std::vector<int32_t> order;                 // reachable targets, walk order
  std::vector<int64_t> walk;                  // index in `order`, or -1
  std::vector<std::vector<int32_t>> parents;  // reachable targets naming this one
};

// Post-order of a depth-first walk from `goal`, dependents left to right.
// False on a cycle.
bool Walk(const WmMakefile &mf, int32_t goal, Graph *g) {
  size_t n = mf.targets.size();
  g->walk.assign(n, -1);
  g->parents.assign(n, {});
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
  for (int32_t id : g->order) {
    for (int32_t d : mf.targets[static_cast<size_t>(id)].dependents) g->parents[static_cast<size_t>(d)].push_back(id);
  }
  return true;
}

// Length of a list schedule on `slots` slots; `key` orders ready jobs (lower first).
int64_t ListSchedule(const WmMakefile &mf, const Graph &g, const std::vector<int64_t> &cost,
                     const std::vector<int64_t> &key, int slots) {
  size_t n = mf.targets.size();
  std::vector<int32_t> pending(n, 0);
  typedef std::pair<int64_t, int32_t> Entry;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> ready, running;  // running: by end time
  for (int32_t id : g.order) {
    pending[static_cast<size_t>(id)] = static_cast<int32_t>(mf.targets[static_cast<size_t>(id)].dependents.size());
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

}  // namespace

int main(int argc, char **argv) {
  int jobs = 2;
  const char *trace_path = nullptr;
  int64_t unit = 0;  // microseconds, 0: units
  int at = 1;
  for (; at < argc && argv[at][0] == '-'; at++) {
    if (strcmp(argv[at], "-j") == 0 && at + 1 < argc) {
      jobs = atoi(argv[++at]);
    } else if (strcmp(argv[at], "-t") == 0 && at + 1 < argc) {
      trace_path = argv[++at];
    } else if (strcmp(argv[at], "-u") == 0 && at + 1 < argc) {
      unit = atoll(argv[++at]) * 1000;
    } else {
      break;
    }
  }
  if (at >= argc || jobs < 1) {
    fputs("usage: schedule [-j N] [-t TRACE] [-u MS] MAKEFILE [GOAL]\n", stderr);
    return 2;
  }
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
  std::vector<int64_t> cost(n, 0);
  int64_t work = 0, job_count = 0;
  for (int32_t id : g.order) {
    const WmTarget &t = mf.targets[static_cast<size_t>(id)];
    if (t.commands.empty() || (t.attributes & kWmExistsOnly)) continue;
    auto found = spans.find(t.name);
    int64_t c = trace_path ? (found == spans.end() ? 0 : found->second.end - found->second.start) : (unit ? unit : 1);
    if (trace_path && found == spans.end()) continue;  // did not run (a symbolic goal, say)
    cost[static_cast<size_t>(id)] = c;
    work += c;
    job_count++;
  }

  // Longest chain of job time from each target up to the goal (itself included).
  std::vector<int64_t> to_goal(n, 0);
  for (size_t i = g.order.size(); i-- > 0;) {
    int32_t id = g.order[i];
    int64_t longest = 0;
    for (int32_t p : g.parents[static_cast<size_t>(id)]) longest = std::max(longest, to_goal[static_cast<size_t>(p)]);
    to_goal[static_cast<size_t>(id)] = longest + cost[static_cast<size_t>(id)];
  }
  int64_t critical = 0;
  for (int32_t id : g.order) critical = std::max(critical, to_goal[static_cast<size_t>(id)]);

  std::vector<int64_t> walk_key(n, 0), path_key(n, 0);
  int64_t count = static_cast<int64_t>(g.order.size());
  for (int32_t id : g.order) {
    size_t i = static_cast<size_t>(id);
    walk_key[i] = g.walk[i];
    path_key[i] = -to_goal[i] * (count + 1) + g.walk[i];  // longest first, then walk order
  }
  int64_t by_walk = ListSchedule(mf, g, cost, walk_key, jobs);
  int64_t by_path = ListSchedule(mf, g, cost, path_key, jobs);
  int64_t bound = std::max(critical, (work + jobs - 1) / jobs);

  bool timed = trace_path || unit;
  auto show = [&](const char *label, int64_t value) {
    if (timed) {
      printf("  %-46s %10.2f s  %5.2f of the work\n", label, Seconds(value), static_cast<double>(value) / static_cast<double>(work));
    } else {
      printf("  %-46s %10" PRId64 " jobs  %5.2f of the work\n", label, value, static_cast<double>(value) / static_cast<double>(work));
    }
  };
  printf("  %-46s %10zu\n", "targets reachable from the goal", g.order.size());
  printf("  %-46s %10" PRId64 "\n", "jobs", job_count);
  show("work (all jobs one after another)", work);
  show("critical path", critical);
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
