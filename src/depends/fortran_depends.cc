#include "depends/fortran_depends.h"

pthread_mutex_t dependency_q_mutex = PTHREAD_MUTEX_INITIALIZER;

void InitializeDependencies() {
  CompileDependencyPatterns();
  pthread_mutex_init(&dependency_q_mutex, nullptr);
}

int LockDependencies() { return pthread_mutex_lock(&dependency_q_mutex) == 0 ? 1 : 0; }

void ReleaseDependencies() { pthread_mutex_unlock(&dependency_q_mutex); }

void PerformDependencyCheck(int32_t, const char *) {}
void FortranDependencyFile(int32_t, const char *) {}
void FortranDependencyFileAndId(int32_t, int32_t, const char *) {}
void FortranCheckIncludeFile(int32_t, int32_t, const char *) {}
TextList DependsGetFileModuleDependencies(int32_t, int32_t) { return nullptr; }
TextList DependsGetFileIncludes(int32_t, Project *, int32_t) { return nullptr; }
TextList FortranGetFileModules(int32_t, Project *) { return nullptr; }
bool FortranFileUsesModule(int32_t, const char *) { return false; }
bool FortranProjectUsesModule(int32_t, const char *) { return false; }
