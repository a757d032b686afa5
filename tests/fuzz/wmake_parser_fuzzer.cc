// Fuzz target: the make tool's makefile parser (pure: text in, model out),
// followed by checks of the model's own invariants: every id in range, the
// name table and the target list in agreement, errors counted.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_util.h"
#include "wmake_parser.h"

namespace {

// A fixed environment, so that the process environment never matters.
const char *LookupEnvironment(const char *name) {
  if (strcmp(name, "HOME") == 0) return "/home/fuzz";
  if (strcmp(name, "PATH") == 0) return "/usr/bin:/bin";
  return nullptr;
}

void CheckModel(const WmMakefile &mf) {
  int32_t count = static_cast<int32_t>(mf.targets.size());
  VRFUZZ_CHECK(mf.target_ids.size() == mf.targets.size());
  for (const auto &entry : mf.target_ids) {
    VRFUZZ_CHECK(entry.second >= 0 && entry.second < count);
    VRFUZZ_CHECK(mf.targets[entry.second].name == entry.first);
  }
  for (const WmTarget &target : mf.targets) {
    for (int32_t dependent : target.dependents) VRFUZZ_CHECK(dependent >= 0 && dependent < count);
    VRFUZZ_CHECK(target.command_rule <= mf.rule_count);
  }
  VRFUZZ_CHECK(mf.first_target >= -1 && mf.first_target < count);
  int32_t errors = 0;
  for (const WmDiagnostic &diagnostic : mf.diagnostics)
    if (diagnostic.severity != kWmWarning) ++errors;
  VRFUZZ_CHECK(errors == mf.error_count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  WmMakefile mf;
  mf.lookup_environment = LookupEnvironment;
  bool parsed = WmParseText(&mf, "fuzz.mk", reinterpret_cast<const char *>(data), size);
  CheckModel(mf);
  if (parsed) VRFUZZ_CHECK(mf.error_count == 0 && !mf.fatal);
  return 0;
}
