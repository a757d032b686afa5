#pragma once
// A project's options: the record with its defaults and the operations on it
// alone; reading the options object of a project file (also the format of the
// user's default project options and of the options text the index may hold
// for a project), and the four ways of reading a member of a JSON object.
// Nothing here needs the project or the index.
//
// All of this keeps no state between calls and may run on several threads at
// once, each on its own tree and options record.

#include <cstdint>
#include <memory>

#include "util/text_list.h"

struct json_value;

// ---------------------------------------------------------------------------
// The options record. Every string field is owned by its record (malloc'd
// unless said otherwise); every flag is a 32-bit integer holding 0 or 1
// (tests compare with 1).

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
  int32_t test;                  // 0; 1: "vrprjtk test" runs the program as a test
  int32_t test_time_limit;       // 300: seconds a test may run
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

// ---------------------------------------------------------------------------
// Operations on the record alone. Every returned string is a malloc'd copy
// owned by the caller.

// A new options record with the built-in defaults; `target` is a copy of
// `seed` ("target" when null). Every string default is its own copy and each
// directory list holds its one placeholder entry. Null when memory runs out.
// Release with FreeProjectOptions.
ProjectOptions *InitializeProjectOptions(const char *seed);

// Releases the record, its sub-records, their strings and both directory
// lists; `memory_model` is borrowed and left alone. Null is ignored.
void FreeProjectOptions(ProjectOptions *options);

// Enforces the target-name invariant: an empty or missing target becomes
// "target"; for a shared library (type 1) the target is made to end in ".so"
// (a "dll", "dylib" or "exe" extension is replaced, anything else but "so"
// gets ".so" appended). Null is ignored.
void EnsureProjectOptionsTargetName(ProjectOptions *options);

// Appends a heap copy of `directory` to `list` unless it is null or already
// present; returns the (possibly new) head.
TextList AddBuildDirectory(TextList list, const char *directory);

// Empties whichever directory list of `options` has `list` as its head
// (identity decides); any other list is left alone.
void RemoveAllBuildDirectories(ProjectOptions *options, TextList list);

// Merges two space-separated flag texts: the first text's words in order,
// a word shared with the second emitted where the second text has it, then
// the rest of the second text. Null when both are empty (or on failure).
char *MergeOneProjectFlagSet(const char *first, const char *second);

// Owns an options record and frees it with FreeProjectOptions.
struct ProjectOptionsDeleter {
  void operator()(ProjectOptions *options) const { FreeProjectOptions(options); }
};
using OwnedOptions = std::unique_ptr<ProjectOptions, ProjectOptionsDeleter>;

// ---------------------------------------------------------------------------
// Reading an options object. A member is found by its exact label (the first
// one when it occurs twice); its text is the text of its value node: a
// string's characters with escapes in place, or a number's digits. Objects,
// arrays, true, false and null have no text and read like an absent member.

// Fills `options` from the options object `object`: "Revision" 1 (flat) or 2
// (grouped, ending with the coarray rule); any other revision reads nothing
// else. The target-name invariant is enforced last in every case. Returns the
// revision (1 or 2), or -1 for any other revision. A null object or options
// record returns -1 and changes nothing.
int LoadProjectOptions(json_value *object, ProjectOptions *options);

// The member's text as stored in the tree (not owned, escapes in place), or
// null when absent or without text. `object` may be null (gives null) or must
// be a JSON object.
const char *GetJsonString(const char *label, json_value *object);

// The member's text with its escapes decoded, as a malloc'd string the
// caller frees; an empty string when absent or without text. Null only when
// memory runs out.
char *GetStringCopy(const char *label, json_value *object);

// The member's text as a base-10 integer (strtol rules, truncated to 32
// bits); `default_value` when absent or without text.
int32_t GetNumber(const char *label, json_value *object, int32_t default_value);

// 1 for the text "true", 0 for "false" (any case); `default_value` for any
// other text and for an absent member.
int32_t GetBooleanAsOneZero(const char *label, json_value *object, int32_t default_value);

// The value of a member whose value is a JSON object, or null (absent, or
// not an object). `object` may be null.
json_value *GetJsonObject(const char *label, json_value *object);

// Whether a coarray library is installed: 1 when "pkg-config --exists
// caf-mpich" succeeds, or, when that fails, when "pkg-config --exists
// caf-openmpi" does; 0 otherwise (also when pkg-config cannot be run). Asked
// through the door (HostAskProgram) once per process, on the first call,
// and noted in the input log then. Safe to call from any thread.
int IsCoarraySupportAvailable();
