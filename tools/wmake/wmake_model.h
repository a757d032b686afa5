#pragma once
// The in-memory makefile of wmake: targets with their dependents, attributes
// and command lists, the macro table, and the diagnostics raised while the
// makefiles were read. The parser fills it (wmake_parser.h), the updater reads
// it (wmake_update.h). Everything is owned by the WmMakefile value itself.
//
// Diagnostics use the shape of the Open Watcom tool:
//   [file(line): ]Error(Enn): text    Error(Fnn): text (fatal)    Warning(Wnn): text
// Messages about features this tool leaves out carry no number.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Attributes given by dot-names after the colon of a rule line; they belong to
// the target and accumulate over every rule that names it.
enum WmAttribute : uint32_t {
  kWmSymbolic = 1u << 0,    // a name, not a file; never looked up on disk
  kWmExistsOnly = 1u << 1,  // an existing file is not remade from newer dependents
  kWmAlways = 1u << 2,      // out of date every time it is updated
  kWmPrecious = 1u << 3,    // never deleted after a failing command
};

struct WmTarget {
  std::string name;                   // without quotes, exactly as written
  std::vector<int32_t> dependents;    // target ids, in file order over all rules
  std::vector<std::string> commands;  // trimmed, unexpanded command lines
  uint32_t attributes = 0;            // WmAttribute bits
  int32_t command_rule = -1;          // serial of the rule line that gave the commands
};

enum WmSeverity { kWmWarning, kWmError, kWmFatal };

struct WmDiagnostic {
  WmSeverity severity;
  std::string text;  // one formatted line without its line end
};

struct WmMacro {
  std::string value;       // stored unexpanded, white space collapsed
  bool read_only = false;  // defined on the command line: the makefile cannot change it
};

// Looks up a process environment variable; null when unset.
typedef const char *(*WmEnvironmentLookup)(const char *name);

// Hash of a target's name that looks up a C string without making a
// std::string of it (a makefile of 2,000 sources names 25,000 dependents).
struct WmNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

struct WmMakefile {
  std::vector<WmTarget> targets;
  std::unordered_map<std::string, int32_t, WmNameHash, std::equal_to<>> target_ids;  // name -> index into targets
  std::map<std::string, WmMacro> macros;             // upper-cased names
  std::map<std::string, std::string> environment;    // %NAME definitions, upper-cased names
  int32_t first_target = -1;                         // first target of the first rule
  int32_t rule_count = 0;                            // rule lines read so far
  std::vector<WmDiagnostic> diagnostics;
  int32_t error_count = 0;  // errors and fatal errors among the diagnostics
  int32_t warning_count = 0;  // warnings reported, also those not kept
  bool fatal = false;       // a fatal error stopped the reading
  WmEnvironmentLookup lookup_environment = nullptr;  // null: getenv
};

// Id of the target called `name`, or -1 when no makefile mentions it.
int32_t WmFindTarget(const WmMakefile *mf, const char *name);

// Id of the target called `name`, created without rule when it is new.
int32_t WmGetTarget(WmMakefile *mf, const char *name);

// Warnings kept in the diagnostics; after them one line says that more were
// left out. A makefile line expanding to megabytes of stray characters would
// otherwise keep a warning for every one of them.
constexpr int32_t kWmMaxWarnings = 1000;

// Appends a diagnostic, printf style; `file` null leaves out the location
// part. Counts errors and marks fatal errors. Warnings beyond kWmMaxWarnings
// are counted but not kept.
void WmReport(WmMakefile *mf, WmSeverity severity, const char *file, int line, const char *format,
              ...) __attribute__((format(printf, 5, 6)));

// printf into a std::string.
std::string WmFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Value of an environment variable as the makefile sees it: a %NAME
// definition of the makefile first, then the process environment; null when
// unset. `name` must already be upper-cased.
const char *WmGetEnvironment(const WmMakefile *mf, const char *name);

// The ASCII upper-case form of `text`.
std::string WmUpper(const std::string &text);
