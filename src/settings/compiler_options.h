#pragma once
// The one record of machine-wide build settings: tool commands and integer
// preferences, built at start-up from the defaults and the "Compiler"
// settings section, and stored in the global `opts` for the life of the
// process (never freed).

#include <cstdint>

struct CompilerOptions {
  char *fortran_location;
  char *c_location;
  char *ar_location;
  char *wrc_location;
  char *project_toolkit_location;
  char *make_location;
  char *mpi_executable_location;
  int32_t keep_makefile;
  int32_t fortran_project_only_include_dependencies;
  int32_t autosave_on_build;
  int32_t simple_progress;
  int32_t delete_on_disable;
  int32_t terminate_on_build;
  int32_t mpi_number_images;
  int32_t suggest_legacy_standards;
  int32_t use_target_markers;
  int32_t limit_errors;
};

// The process-wide compiler options; set once by the driver before the
// project loads and never freed.
extern CompilerOptions *opts;
