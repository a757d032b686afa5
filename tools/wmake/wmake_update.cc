#include "wmake_update.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "wmake_os.h"
#include "wmake_plan.h"
#include "wmake_reads.h"
#include "wmake_run.h"

namespace {

// The target ids of the goals: those named, else the first target of the
// makefile. A goal no makefile mentions is warned about and becomes a
// target without rule. False (reported) when there is nothing to make.
bool FindGoals(WmPlan &plan, const char *const *goals, int count, std::vector<int32_t> *ids) {
  if (count <= 0) {
    if (plan.mf->first_target < 0) {
      WmSay(&plan, "Error: No targets to make");
      return false;
    }
    ids->push_back(plan.mf->first_target);
  }
  for (int i = 0; i < count; i++) {
    int32_t id = WmFindTarget(plan.mf, goals[i]);
    if (id < 0) {
      WmSay(&plan, "Warning(W39): Target (%s) not mentioned in any makefile", goals[i]);
      id = WmGetTarget(plan.mf, goals[i]);
    }
    ids->push_back(id);
  }
  return true;
}

}  // namespace

int WmRunShell(const char *command) {
  fflush(nullptr);
  return WmOsRunShell(command);
}

int WmMakeGoals(WmMakefile *mf, const char *const *goals, int count, const WmRunOptions *options) {
  for (const auto &variable : mf->environment) WmOsSetEnvironment(variable.first.c_str(), variable.second.c_str());

  WmPlan plan;
  plan.mf = mf;
  plan.options = options;
  std::vector<int32_t> ids;
  if (!FindGoals(plan, goals, count, &ids)) return kWmFailure;
  // The log's read records add to the order of the walk.
  WmOpenCommandLog(&plan);
  WmStartRecording(&plan);
  // A target that depends on itself is reported before anything runs.
  if (!WmPlanGoals(&plan, ids)) {
    WmEndRecording(&plan);
    WmCloseLog(&plan.log);
    return kWmFatalFailure;
  }
  WmRunPlan(&plan);
  WmEndRecording(&plan);
  WmCloseLog(&plan.log);
  if (plan.status != kWmSuccess && options->shuffle == kWmShuffleRandom)
    WmSay(&plan, "Note: the targets were taken in the order of --shuffle=%llu",
          static_cast<unsigned long long>(options->shuffle_seed));
  return plan.status;
}
