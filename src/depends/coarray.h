#pragma once
// Whether a coarray library is installed, asked of pkg-config once per
// process. The options reader consults it for "Enable Coarrays".

// 1 when "pkg-config --exists caf-mpich" succeeds, or, when that fails, when
// "pkg-config --exists caf-openmpi" does; 0 otherwise (also when pkg-config
// cannot be run). Probed on the first call only (at most two commands per
// process) and cached; safe to call from any thread.
int IsCoarraySupportAvailable();
