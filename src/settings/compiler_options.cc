#include "settings/compiler_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "format/json.h"
#include "settings/settings.h"
#include "util/files.h"
#include "util/heap.h"
#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"

CompilerOptions *opts = nullptr;

namespace {

// A default command in its own 4096-byte buffer.
char *DefaultString(const char *value) {
  char *buffer = static_cast<char *>(calloc(VR_PATH_MAX, 1));
  if (buffer) strncpy(buffer, value, VR_PATH_MAX - 1);
  return buffer;
}

// The unescaped text of a member's value as a malloc'd string; null when
// the member is missing, its value has no text, or memory runs out.
char *MemberString(const json_value *root, const char *key) {
  json_value *label = json_find_first_label(root, key);
  if (!label || !label->child || !label->child->text) return nullptr;
  char *heap = json_unescape(label->child->text);
  if (!heap) return nullptr;
  char *copy = strdup(heap);
  HeapFree(0, 0, heap);
  return copy;
}

// Base-10 conversion as the C library's atol does it, clamped to 32 bits.
int32_t ToInt32(const char *text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void ReplaceString(char **field, char *value) {
  free(*field);
  *field = value;
}

// The settings keys of the integer preferences, with their fields.
struct IntegerKey {
  const char *key;
  int32_t CompilerOptions::*field;
};
constexpr IntegerKey kIntegerKeys[] = {
    {"Simple Progress", &CompilerOptions::simple_progress},
    {"Use Target Markers", &CompilerOptions::use_target_markers},
    {"MPI Number Images", &CompilerOptions::mpi_number_images},
    {"Keep Makefile", &CompilerOptions::keep_makefile},
    {"Fortran Project Only Include Dependencies", &CompilerOptions::fortran_project_only_include_dependencies},
    {"AutoSave on Build", &CompilerOptions::autosave_on_build},
    {"Delete on Disable", &CompilerOptions::delete_on_disable},
    {"Terminate on Build", &CompilerOptions::terminate_on_build},
    {"Suggest Legacy Standards", &CompilerOptions::suggest_legacy_standards},
    {"Limit Errors", &CompilerOptions::limit_errors},
    {"Debug Paths Relative", &CompilerOptions::debug_paths_relative},
};

struct StringKey {
  const char *key;
  char *CompilerOptions::*field;
};
// Replaced whenever the section names them, by an empty text too.
constexpr StringKey kRequiredCommands[] = {
    {"Fortran Location", &CompilerOptions::fortran_location},
    {"C Location", &CompilerOptions::c_location},
    {"AR Location", &CompilerOptions::ar_location},
};
// Replaced only by a non-empty value.
constexpr StringKey kOptionalCommands[] = {
    {"WRC Location", &CompilerOptions::wrc_location},
    {"Make Location", &CompilerOptions::make_location},
    {"Project Toolkit Location", &CompilerOptions::project_toolkit_location},
    {"MPI Executable Location", &CompilerOptions::mpi_executable_location},
    // Not commands: the make tool's compile cache, handed to it in its
    // environment.
    {"Compile Cache", &CompilerOptions::compile_cache},
    {"Compile Cache Size", &CompilerOptions::compile_cache_size},
    // The make tool's job launcher for the compiles, handed to it the same way.
    {"Job Launcher", &CompilerOptions::job_launcher},
    {"Job Launcher Time Limit", &CompilerOptions::job_launcher_time_limit},
};

}  // namespace

CompilerOptions *InitializeCompilerOptions() {
  CompilerOptions *options = static_cast<CompilerOptions *>(calloc(1, sizeof(CompilerOptions)));
  if (!options) return nullptr;
  DefaultCompilerOptions(options);
  return RefreshCompilerSettings(options);
}

void DefaultCompilerOptions(CompilerOptions *options) {
  options->fortran_location = DefaultString("gfortran");
  options->c_location = DefaultString("gcc");
  options->ar_location = DefaultString("ar");
  options->wrc_location = DefaultString("windres");
  options->project_toolkit_location = DefaultString("vrprjtk");
  options->make_location = DefaultString("wmake");
  options->mpi_executable_location = DefaultString("mpiexec");
  options->compile_cache = DefaultString("");
  options->compile_cache_size = DefaultString("");
  options->job_launcher = DefaultString("");
  options->job_launcher_time_limit = DefaultString("");
  options->keep_makefile = 0;
  options->fortran_project_only_include_dependencies = 1;
  options->autosave_on_build = 0;
  options->simple_progress = 1;
  options->delete_on_disable = 1;
  options->terminate_on_build = 1;
  int processors = GetNumberProcessors();
  options->mpi_number_images = processors < 2 ? 2 : processors;
  options->suggest_legacy_standards = 1;
  options->use_target_markers = 0;
  options->limit_errors = -30;
  options->debug_paths_relative = 0;
}

CompilerOptions *RefreshCompilerSettings(CompilerOptions *options) {
  char *text = GetCompilerSettings();
  if (text && text[0] != '\0') {
    CompilerOptionsFromString(options, text);
  } else {
    // The record owns its strings; the defaults replace them.
    for (const StringKey &entry : kRequiredCommands) free(options->*entry.field);
    for (const StringKey &entry : kOptionalCommands) free(options->*entry.field);
    DefaultCompilerOptions(options);
  }
  free(text);
  return options;
}

int CompilerOptionsFromString(CompilerOptions *options, const char *text) {
  if (!options || !text) return 0;
  json_value *root = nullptr;
  if (json_parse_document(&root, text) != JSON_PARSE_SUCCESS) return 0;

  for (const IntegerKey &entry : kIntegerKeys) {
    json_value *label = json_find_first_label(root, entry.key);
    if (label && label->child && label->child->text) options->*entry.field = ToInt32(label->child->text);
  }
  // A member that is named replaces its command (one without text empties
  // it); a section that does not name one keeps what it was.
  for (const StringKey &entry : kRequiredCommands) {
    if (!json_find_first_label(root, entry.key)) continue;
    char *value = MemberString(root, entry.key);
    ReplaceString(&(options->*entry.field), value ? value : strdup(""));
  }
  for (const StringKey &entry : kOptionalCommands) {
    char *value = MemberString(root, entry.key);
    if (value && value[0] != '\0')
      ReplaceString(&(options->*entry.field), value);
    else
      free(value);
  }
  json_free_value(&root);
  return 1;
}

char *GetCompilerBasePathFromExePath(const char *command) {
  if (!command) return nullptr;
  char *directory = GetPathFromFilename(command);
  if (!directory) return nullptr;
  size_t length = strlen(directory);
  if (length > 6 && StringEndsWith(directory, "\\bin\\")) directory[length - 5] = '\0';
  if (strcmp(directory, command) != 0) return directory;

  MallocText found(HostFindCommand(command));
  if (!found || found.get()[0] != '/') return directory;
  free(directory);
  return GetPathFromFilename(found.get());
}

char *GetCompilerBasePath(const CompilerOptions *options) {
  return options ? GetCompilerBasePathFromExePath(options->fortran_location) : nullptr;
}
