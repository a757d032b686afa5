#pragma once
// Fixtures for the dependency scanner tests: a fresh index with the scanner
// initialised, a compiler command in the global options, and readable dumps
// of the relation tables.

#include <cstdint>
#include <string>

#include "index_fixture.h"

namespace vrtest {

// Compiles the scanner patterns and creates its lock (once per process).
void InitializeDependenciesOnce();

// Points the global compiler options at a zero-filled record whose Fortran
// compiler is `fortran` (null: none). Only while no worker runs.
void UseFortranCompiler(const char *fortran);

// Relations of one file under one project, names sorted, repeats kept:
// "provided: a,b | required: c | included: d" (empty lists stay empty).
std::string Relations(int32_t file, int32_t project);

// Every row of the three relation tables, one "file project table name" line
// each, sorted: for comparing whole passes.
std::string AllRelations();

// A fresh index and an initialised scanner for each test, with gfortran as
// the Fortran compiler.
class DependsTest : public IndexTest {
 protected:
  void SetUp() override;
};

}  // namespace vrtest
