#pragma once
// The project model: one Project record per loaded project file and the
// ProjectOptions record it owns. Folders and files are not held here; they
// live in the index and the Project keeps only its row id there.
//
// Every string field is owned by its record (malloc'd unless said otherwise);
// every flag is a 32-bit integer holding 0 or 1 (tests compare with 1).

#include <cstdint>

#include "util/text_list.h"

struct FileOptions {
  char *build_directory;           // "build"
  char *module_directory;          // "modules"
  TextList library_directories;    // heap texts; "Default Library Directory"
  TextList include_directories;    // heap texts; "Default Include Directory"
};

struct CompilerFlagOptions {
  char *fortran_flags;  // ""
  char *c_flags;        // ""
  char *link_flags;     // ""
};

struct LinkerOptions {
  int32_t static_linking_mode;   // bit set: 1 Fortran, 2 GCC, 4 libstdc++
  int32_t build_import_library;  // 1
  int32_t link_lapack;           // 0
  int32_t link_mpi_library;      // 0
};

struct BuildOptions {
  char *makefile;              // "Makefile"
  int32_t auto_makefile;       // 1
  int32_t build_dependencies;  // 1
  int32_t auto_management;     // 1
};

struct LaunchOptions {
  char *executable;              // null
  char *command_line_arguments;  // ""
  char *working_directory;       // ""
  int32_t keep_console;          // 1
  int32_t build_before_launch;   // 1
  int32_t launch_using_mpi;      // 0
};

struct CodeGenerationOptions {
  char *processor;                 // "generic"
  int32_t cpu_specific;            // 0
  int32_t optimization_mode;       // 0 none, 1 size, 2 speed, 3 aggressive, 4 debugging
  int32_t aggressive_loops;        // 0
  int32_t link_time_optimization;  // 0
  int32_t debugging;               // 1
  int32_t profiling;               // 0
  const char *memory_model;        // borrowed constant text, never freed
};

struct FortranOptions {
  int32_t line_length;
  int32_t default_double_for_real;
  int32_t cray_pointers;
  int32_t runtime_diagnostics;
  int32_t use_c_preprocessor;
  int32_t enable_openmp;
  int32_t enable_coarrays;
  int32_t initialize_variables_to_zero;
  char *enforce_standard;  // null
  int32_t floating_point_exception_trap;
  int32_t disable_floating_point_exception_warnings;
};

struct ProjectOptions {
  char *target;
  char *icon;
  int32_t type;  // 0 executable, 1 shared library, 2 static library
  int32_t windows_gui;
  int32_t architecture;
  FileOptions *file_options;
  CompilerFlagOptions *compiler_flags;
  LinkerOptions *linker_options;
  BuildOptions *build_options;
  LaunchOptions *launch_options;
  CodeGenerationOptions *code_generation;
  FortranOptions *fortran_options;
};

struct Project {
  int32_t project_id;
  char *name;
  char *filename;
  ProjectOptions *options;
  int32_t modified;
};
