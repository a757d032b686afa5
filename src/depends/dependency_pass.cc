#include "depends/dependency_pass.h"

void run_dependencies(const int32_t *, int32_t) {}
void *threaded_dep_check(void *) { return nullptr; }
