#include "depends/coarray.h"

#include <mutex>

#include "util/process.h"

namespace {

// Probed once for the life of the process.
std::once_flag coarray_probe_once;
int coarray_support = -1;

void ProbeCoarraySupport() {
  // Fixed commands run without a shell. Only a failing first probe (a positive
  // status) leads to the second; -1 (pkg-config could not be started) ends it.
  static const char *const caf_mpich[] = {"pkg-config", "--exists", "caf-mpich", nullptr};
  static const char *const caf_openmpi[] = {"pkg-config", "--exists", "caf-openmpi", nullptr};
  int status = RunProgram(caf_mpich, nullptr);
  if (status > 0) status = RunProgram(caf_openmpi, nullptr);
  coarray_support = (status == 0) ? 1 : 0;
}

}  // namespace

int IsCoarraySupportAvailable() {
  std::call_once(coarray_probe_once, ProbeCoarraySupport);
  return coarray_support;
}
