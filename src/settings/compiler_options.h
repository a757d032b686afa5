#pragma once
#include <cstddef>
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
  char *compile_cache;       // "Compile Cache": the make tool's compile cache, "" for none
  char *compile_cache_size;  // "Compile Cache Size": its size limit, "" for the default
  char *job_launcher;        // "Job Launcher": words before each compile (srun: Slurm), "" for none
  char *job_launcher_time_limit;  // "Job Launcher Time Limit": seconds a launched compile may take, "" for the default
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
  // "Debug Paths Relative": non-zero writes the debugging information of the
  // compiles relative to the project directory (the family's
  // debug_map_flags), so that checkouts at other paths share the compile
  // cache's entries. Off by default: it changes what a build writes.
  int32_t debug_paths_relative;
};

// The process-wide compiler options; set once by the driver before the
// project loads and never freed.
extern CompilerOptions *opts;

// A new zero-filled record (malloc) with the defaults, then the "Compiler"
// settings section applied; null when it cannot be allocated. Called once by
// the driver, which stores the result in `opts`.
CompilerOptions *InitializeCompilerOptions();

// Sets every field to its built-in default (gfortran, gcc, ar, windres,
// vrprjtk, wmake, mpiexec; limit_errors -30, mpi_number_images the processor
// count but at least 2, ...). Strings are new 4096-byte malloc'd buffers;
// the replaced strings are not released.
void DefaultCompilerOptions(CompilerOptions *options);

// Applies the "Compiler" settings section when there is a non-empty one,
// otherwise resets the record to the defaults. Returns `options`.
CompilerOptions *RefreshCompilerSettings(CompilerOptions *options);

// Applies the settings text `text` (a JSON document) to the record. Returns
// 1 when the text parsed, 0 otherwise (the record is then unchanged).
// "Fortran Location", "C Location" and "AR Location" always replace their
// field (with "" when missing); the other commands only when given and not
// empty; integers only when the member's value has a text. "Compile Cache",
// "Compile Cache Size", "Job Launcher" and "Job Launcher Time Limit" as the
// optional commands (a number is taken as its text).
int CompilerOptionsFromString(CompilerOptions *options, const char *text);

// The directory part of `command` (GetPathFromFilename): "/usr/bin/" for
// "/usr/bin/gfortran", "." for a bare name such as "gfortran". Only when that
// directory part is the whole command text is the command looked up on PATH
// (in the process, no shell); an absolute hit gives its directory. malloc'd;
// null for null or when memory runs out.
char *GetCompilerBasePathFromExePath(const char *command);

// GetCompilerBasePathFromExePath of the record's fortran_location.
char *GetCompilerBasePath(const CompilerOptions *options);

