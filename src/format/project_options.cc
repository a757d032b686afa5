/*
 * Fills a ProjectOptions record from a parsed JSON project object, and builds and frees that
 * record. InitializeProjectOptions makes a record of defaults, LoadProjectOptions overwrites
 * fields from the object, and FreeProjectOptions releases it. LoadProjectOptions picks a flat
 * reader or a grouped reader by the "Revision" member. The Get* helpers look a label up and fall
 * back to a default, and the Read* helpers add the rule for each kind of field: whether an absent
 * or empty member keeps, empties or replaces it. Strings in the record come from malloc and go
 * through ReplaceText. The directory lists hold HeapAlloc copies, and MergeOneProjectFlagSet and
 * IsCoarraySupportAvailable stand apart from the reading.
 */
#include "format/project_options.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>

#include "format/json.h"
#include "util/heap.h"
#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"
#include "util/text_list.h"

// The four memory models; `memory_model` always points at one of these.
static const char *const kMemoryModelSmall = "small";
static const char *const kMemoryModelMedium = "medium";
static const char *const kMemoryModelLarge = "large";

namespace {

// The member's label node in `object`, or null (also when `object` is not an
// object).
json_value *FindMember(const char *label, json_value *object) {
  // Checking the type here lets callers pass the value of any member, such as a group that turned
  // out to be an array, and get null back.
  if (object == nullptr || label == nullptr || object->type != JSON_OBJECT) return nullptr;
  return json_find_first_label(object, label);
}

// Decodes a node's text into a malloc'd string; null when it has no text or
// memory runs out.
char *DecodeText(const char *text) {
  if (text == nullptr) return nullptr;
  char *decoded = json_unescape(text);
  if (decoded == nullptr) return nullptr;
  // json_unescape's result belongs to HeapAlloc. Copying it to malloc lets every caller release
  // strings with free(). If strdup fails, the heap string is still freed and null is returned.
  char *copy = strdup(decoded);
  HeapFree(0, 0, decoded);
  return copy;
}

// Kind "path": a non-empty string replaces the field, with slashes.
void ReadPath(const char *label, json_value *object, char **field) {
  // GetStringCopy returns an empty malloc'd string for an absent member. So absent and empty both
  // end at the check below and leave the field alone, and null means only that memory ran out.
  char *value = GetStringCopy(label, object);
  if (value == nullptr) return;
  if (value[0] == '\0') {
    free(value);
    return;
  }
  BackSlashToSlash(value);
  ReplaceText(field, value);
}

// Kind "text": a non-empty string replaces the field unchanged.
void ReadText(const char *label, json_value *object, char **field) {
  char *value = GetStringCopy(label, object);
  if (value == nullptr) return;
  if (value[0] == '\0') {
    free(value);
    return;
  }
  ReplaceText(field, value);
}

// Kind "flags": a present text replaces the field, even when empty.
void ReadFlags(const char *label, json_value *object, char **field) {
  // This uses the raw lookup rather than GetStringCopy so that an absent member can be told from
  // an empty one. "C Flags": "" clears the field, while a missing "C Flags" keeps it.
  const char *raw = GetJsonString(label, object);
  if (raw == nullptr) return;
  char *value = DecodeText(raw);
  if (value != nullptr) ReplaceText(field, value);
}

// A string that always replaces the field (empty when absent), optionally
// with slashes.
void ReadAlways(const char *label, json_value *object, char **field, bool slashes) {
  // An absent member comes back as an empty string, so the field is emptied rather than kept. That
  // is the difference from ReadText.
  char *value = GetStringCopy(label, object);
  if (value == nullptr) return;
  if (slashes) BackSlashToSlash(value);
  ReplaceText(field, value);
}

// The current value is the default, so an absent member or text other than true/false leaves the
// field as it was.
void ReadBool(const char *label, json_value *object, int32_t *field) {
  *field = GetBooleanAsOneZero(label, object, *field);
}

// The current value is the default. Present text goes through strtol, so "Architecture": "64"
// gives 64 and "x" gives 0.
void ReadNumber(const char *label, json_value *object, int32_t *field) {
  *field = GetNumber(label, object, *field);
}

// A zero-filled heap copy of `text`; null when memory runs out.
char *HeapTextCopy(const char *text) {
  size_t size = strlen(text) + 1;
  // HeapAlloc is used rather than malloc to match AddBuildDirectory, which releases a copy with
  // HeapFree when AddNode adds no node.
  char *copy = static_cast<char *>(HeapAlloc(0, HEAP_ZERO_MEMORY, size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

// Kind "list": a present member empties the list, then each array element
// with text is decoded, given slashes and appended unless already there.
// Elements without text (objects, arrays, literals) are skipped.
void ReadDirectoryList(const char *label, json_value *object, ProjectOptions *options,
                       TextList *list) {
  json_value *member = FindMember(label, object);
  if (member == nullptr) return;
  // A present member always drops the old list, even when its value turns out not to be an array.
  // Any other value leaves the list null.
  RemoveAllBuildDirectories(options, *list);
  *list = nullptr;
  json_value *array = member->child;
  if (array == nullptr || array->type != JSON_ARRAY) return;
  TextListBuilder directories(true);
  for (json_value *element = array->child; element != nullptr; element = element->next) {
    // Elements with no text add nothing and do not stop the loop. Later elements are still read.
    if (element->text == nullptr) continue;
    HeapText decoded(json_unescape(element->text));
    if (decoded == nullptr) continue;
    BackSlashToSlash(decoded.get());
    // The duplicate test runs after BackSlashToSlash, so two spellings that convert to the same
    // text are kept once.
    if (TextListContains(directories.head, decoded.get())) continue;
    // If the copy fails, that one element is dropped and the loop goes on.
    if (char *copy = HeapTextCopy(decoded.get())) directories.Append(copy);
  }
  *list = directories.Release();
}

// Revision 1 keeps every member on the root object, with no groups.
void ReadRevision1(json_value *object, ProjectOptions *options) {
  FileOptions *files = options->file_options;
  BuildOptions *build = options->build_options;
  LaunchOptions *launch = options->launch_options;
  LinkerOptions *linker = options->linker_options;
  CompilerFlagOptions *flags = options->compiler_flags;

  // Unlike the ReadNumber calls, these lines assign their own defaults. A missing "Build
  // Dependencies" turns the initial 1 into 0, and a missing "Type" sets the type to 1.
  options->type = GetNumber("Type", object, 1);
  build->build_dependencies = GetNumber("Build Dependencies", object, 0);
  ReadNumber("Auto Makefile", object, &build->auto_makefile);
  ReadNumber("Windows GUI", object, &options->windows_gui);
  ReadPath("Target", object, &options->target);
  ReadPath("Makefile", object, &build->makefile);
  ReadPath("Working Directory", object, &launch->working_directory);
  ReadPath("Build Directory", object, &files->build_directory);
  ReadPath("Module Directory", object, &files->module_directory);
  ReadText("Command Line Arguments", object, &launch->command_line_arguments);
  ReadBool("Keep Console", object, &launch->keep_console);
  ReadBool("Build Before Launch", object, &launch->build_before_launch);
  ReadNumber("Architecture", object, &options->architecture);
  ReadBool("Build Import Library", object, &linker->build_import_library);
  linker->static_linking_mode = GetNumber("Static Linking Mode", object, 0);

  // The icon is kept exactly as written; an empty one means none.
  char *icon = GetStringCopy("Icon", object);
  // An absent or empty "Icon" both come back as "", and either one clears the icon to null.
  if (icon != nullptr && icon[0] == '\0') {
    free(icon);
    icon = nullptr;
  }
  ReplaceText(&options->icon, icon);
  if (icon != nullptr) SlashToBackSlash(icon);

  ReadDirectoryList("Library Directories", object, options, &files->library_directories);
  ReadDirectoryList("Include Directories", object, options, &files->include_directories);
  // Flag members follow the ReadFlags rule: an explicit empty string clears the flags.
  ReadFlags("Fortran Flags", object, &flags->fortran_flags);
  ReadFlags("C Flags", object, &flags->c_flags);
  ReadFlags("Link Flags", object, &flags->link_flags);
}

// Matching is by case-sensitive substring, tried as medium, then large, then small. "small or
// large" picks large, and "Large" matches nothing and leaves the model unchanged.
void ReadMemoryModel(json_value *object, CodeGenerationOptions *codegen) {
  char *value = GetStringCopy("Memory Model", object);
  if (value == nullptr) return;
  if (value[0] != '\0') {
    if (strstr(value, "medium") != nullptr)
      codegen->memory_model = kMemoryModelMedium;
    else if (strstr(value, "large") != nullptr)
      codegen->memory_model = kMemoryModelLarge;
    else if (strstr(value, "small") != nullptr)
      codegen->memory_model = kMemoryModelSmall;
  }
  // Only the heap text is freed. The field now points at one of the static constants.
  free(value);
}

// In revision 2 the type, architecture, GUI flag, target and icon sit on the root, and everything
// else sits in named group objects. A group that is missing, or is not an object, leaves all of
// its fields unchanged.
void ReadRevision2(json_value *object, ProjectOptions *options) {
  // The default type here is 0, not the 1 that revision 1 uses.
  options->type = GetNumber("Type", object, 0);
  ReadNumber("Architecture", object, &options->architecture);
  // The GUI flag is assigned before the icon test on the next line reads it. When it is not 1, the
  // icon keeps its previous value.
  options->windows_gui = GetNumber("Windows GUI", object, 0);
  ReadPath("Target", object, &options->target);
  if (options->windows_gui == 1) ReadPath("Icon", object, &options->icon);

  // GetJsonObject returns null unless the member's value is an object.
  if (json_value *group = GetJsonObject("File Options", object)) {
    FileOptions *files = options->file_options;
    ReadPath("Build Directory", group, &files->build_directory);
    ReadPath("Module Directory", group, &files->module_directory);
    ReadDirectoryList("Library Directories", group, options, &files->library_directories);
    ReadDirectoryList("Include Directories", group, options, &files->include_directories);
  }

  if (json_value *group = GetJsonObject("Compiler Options", object)) {
    CompilerFlagOptions *flags = options->compiler_flags;
    ReadFlags("Fortran Flags", group, &flags->fortran_flags);
    ReadFlags("C Flags", group, &flags->c_flags);
    ReadFlags("Link Flags", group, &flags->link_flags);
  }

  if (json_value *group = GetJsonObject("Linker Options", object)) {
    LinkerOptions *linker = options->linker_options;
    ReadNumber("Static Linking Mode", group, &linker->static_linking_mode);
    ReadBool("Build Import Library", group, &linker->build_import_library);
    ReadNumber("Link LAPACK", group, &linker->link_lapack);
    ReadBool("Link MPI Library", group, &linker->link_mpi_library);
  }

  if (json_value *group = GetJsonObject("Build Options", object)) {
    BuildOptions *build = options->build_options;
    ReadPath("Makefile", group, &build->makefile);
    ReadBool("Auto Makefile", group, &build->auto_makefile);
    ReadBool("Auto Management", group, &build->auto_management);
  }

  if (json_value *group = GetJsonObject("Launch Options", object)) {
    LaunchOptions *launch = options->launch_options;
    // These three use ReadAlways, so inside a present "Launch Options" group a missing member
    // empties the field.
    ReadAlways("Command Line Arguments", group, &launch->command_line_arguments, false);
    ReadAlways("Working Directory", group, &launch->working_directory, true);
    // The type read at the top decides this. Type 0 always clears the executable to null, whatever
    // the group holds.
    if (options->type != 0)
      ReadAlways("Executable", group, &launch->executable, true);
    else
      ReplaceText(&launch->executable, nullptr);
    ReadBool("Keep Console", group, &launch->keep_console);
    ReadBool("Build Before Launch", group, &launch->build_before_launch);
    ReadBool("Launch Using MPI", group, &launch->launch_using_mpi);
    ReadBool("Test", group, &launch->test);
    ReadNumber("Test Time Limit", group, &launch->test_time_limit);
  }

  if (json_value *group = GetJsonObject("Code Generation Options", object)) {
    CodeGenerationOptions *codegen = options->code_generation;
    ReadText("Processor", group, &codegen->processor);
    ReadBool("CPU Specific", group, &codegen->cpu_specific);
    ReadBool("Debugging", group, &codegen->debugging);
    ReadBool("Profiling", group, &codegen->profiling);
    ReadBool("Aggressive Loops", group, &codegen->aggressive_loops);
    ReadBool("Link Time Optimization", group, &codegen->link_time_optimization);
    ReadNumber("Optimization Mode", group, &codegen->optimization_mode);
    ReadMemoryModel(group, codegen);
  }

  FortranOptions *fortran = options->fortran_options;
  if (json_value *group = GetJsonObject("Fortran Options", object)) {
    // An absent or empty "Enforce Standard" leaves the field null.
    char *standard = GetStringCopy("Enforce Standard", group);
    if (standard != nullptr && standard[0] == '\0') {
      free(standard);
      standard = nullptr;
    }
    ReplaceText(&fortran->enforce_standard, standard);
    ReadNumber("Line Length", group, &fortran->line_length);
    ReadBool("Default Double for Real", group, &fortran->default_double_for_real);
    ReadBool("Cray Pointers", group, &fortran->cray_pointers);
    ReadBool("Runtime Diagnostics", group, &fortran->runtime_diagnostics);
    ReadBool("Use C Preprocessor", group, &fortran->use_c_preprocessor);
    ReadBool("Enable OpenMP", group, &fortran->enable_openmp);
    ReadBool("Enable Coarrays", group, &fortran->enable_coarrays);
    ReadBool("Initialize Variables to Zero", group, &fortran->initialize_variables_to_zero);
    ReadNumber("Floating Point Exception Trap", group, &fortran->floating_point_exception_trap);
    ReadNumber("Disable Floating Point Exception Warnings", group,
               &fortran->disable_floating_point_exception_warnings);
    // This runs after both members are read, so a zero-initialization setting of 1 turns coarrays
    // off no matter how the object orders its members.
    if (fortran->initialize_variables_to_zero == 1) fortran->enable_coarrays = 0;
  }

  // Coarrays need an installed coarray library, and then run through MPI.
  // The library is asked about only when coarrays are asked for: without
  // them its answer changes nothing.
  LaunchOptions *launch = options->launch_options;
  LinkerOptions *linker = options->linker_options;
  // This block also runs when "Fortran Options" is absent, using whatever enable_coarrays already
  // held (0 from calloc at first). Zero returns before any probe.
  if (fortran->enable_coarrays == 0) return;
  if (IsCoarraySupportAvailable() == 1) {
    // Only the value 1 switches MPI on or off. With enable_coarrays 2 and no library, the MPI
    // fields stay as read and coarrays still drop to 0.
    if (fortran->enable_coarrays == 1) {
      launch->launch_using_mpi = 1;
      linker->link_mpi_library = 1;
    }
  } else {
    if (fortran->enable_coarrays == 1) {
      launch->launch_using_mpi = 0;
      linker->link_mpi_library = 0;
    }
    fortran->enable_coarrays = 0;
  }
}

}  // namespace

// Each sub-record is allocated separately and then filled with its defaults. Any allocation that
// fails frees the partly built record and returns null. A null seed names the target "target".
ProjectOptions *InitializeProjectOptions(const char *seed) {
  ProjectOptions *options = static_cast<ProjectOptions *>(calloc(1, sizeof(ProjectOptions)));
  if (options == nullptr) return nullptr;
  options->file_options = static_cast<FileOptions *>(calloc(1, sizeof(FileOptions)));
  options->compiler_flags = static_cast<CompilerFlagOptions *>(calloc(1, sizeof(CompilerFlagOptions)));
  options->linker_options = static_cast<LinkerOptions *>(calloc(1, sizeof(LinkerOptions)));
  options->build_options = static_cast<BuildOptions *>(calloc(1, sizeof(BuildOptions)));
  options->launch_options = static_cast<LaunchOptions *>(calloc(1, sizeof(LaunchOptions)));
  options->code_generation =
      static_cast<CodeGenerationOptions *>(calloc(1, sizeof(CodeGenerationOptions)));
  options->fortran_options = static_cast<FortranOptions *>(calloc(1, sizeof(FortranOptions)));
  // FreeProjectOptions skips null sub-records, so it can release a record where only some callocs
  // succeeded.
  if (options->file_options == nullptr || options->compiler_flags == nullptr ||
      options->linker_options == nullptr || options->build_options == nullptr ||
      options->launch_options == nullptr || options->code_generation == nullptr ||
      options->fortran_options == nullptr) {
    FreeProjectOptions(options);
    return nullptr;
  }

  // The defaults; the rest of the record (type, icon, the FortranOptions)
  // stays zero or null from calloc.
  options->target = strdup(seed != nullptr ? seed : "target");
  // Assigning a designated-initializer aggregate replaces the whole sub-record. Any member not
  // named becomes zero or null.
  FileOptions *files = options->file_options;
  *files = {.build_directory = strdup("build"),
            .module_directory = strdup("modules"),
            .library_directories = AddBuildDirectory(nullptr, "Default Library Directory"),
            .include_directories = AddBuildDirectory(nullptr, "Default Include Directory")};
  CompilerFlagOptions *flags = options->compiler_flags;
  *flags = {.fortran_flags = strdup(""), .c_flags = strdup(""), .link_flags = strdup("")};
  *options->linker_options = {.static_linking_mode = 0, .build_import_library = 1,
                              .link_lapack = 0, .link_mpi_library = 0};
  BuildOptions *build = options->build_options;
  *build = {.makefile = strdup("Makefile"), .auto_makefile = 1, .build_dependencies = 1,
            .auto_management = 1};
  LaunchOptions *launch = options->launch_options;
  *launch = {.executable = nullptr, .command_line_arguments = strdup(""),
             .working_directory = strdup(""), .keep_console = 1, .build_before_launch = 1,
             .launch_using_mpi = 0, .test = 0, .test_time_limit = 300};
  CodeGenerationOptions *codegen = options->code_generation;
  *codegen = {.processor = strdup("generic"), .cpu_specific = 0, .optimization_mode = 0,
              .aggressive_loops = 0, .link_time_optimization = 0, .debugging = 1, .profiling = 0,
              .memory_model = "Default (small)"};

  // All string copies are checked together after they are assigned. FreeProjectOptions frees the
  // ones that succeeded, and free ignores the null ones. memory_model is a literal, so it needs no
  // check.
  if (options->target == nullptr || files->build_directory == nullptr ||
      files->module_directory == nullptr || files->library_directories == nullptr ||
      files->include_directories == nullptr || flags->fortran_flags == nullptr ||
      flags->c_flags == nullptr || flags->link_flags == nullptr || build->makefile == nullptr ||
      launch->command_line_arguments == nullptr || launch->working_directory == nullptr ||
      codegen->processor == nullptr) {
    FreeProjectOptions(options);
    return nullptr;
  }
  return options;
}

// This works on a record at any stage of InitializeProjectOptions. Each sub-record is tested
// before its strings are released, and free(nullptr) does nothing.
void FreeProjectOptions(ProjectOptions *options) {
  if (options == nullptr) return;
  free(options->target);
  free(options->icon);
  if (FileOptions *files = options->file_options) {
    free(files->build_directory);
    free(files->module_directory);
    ClearSimpleHeapNodes(files->library_directories);
    ClearSimpleHeapNodes(files->include_directories);
    free(files);
  }
  if (CompilerFlagOptions *flags = options->compiler_flags) {
    free(flags->fortran_flags);
    free(flags->c_flags);
    free(flags->link_flags);
    free(flags);
  }
  free(options->linker_options);
  if (BuildOptions *build = options->build_options) {
    free(build->makefile);
    free(build);
  }
  if (LaunchOptions *launch = options->launch_options) {
    free(launch->executable);
    free(launch->command_line_arguments);
    free(launch->working_directory);
    free(launch);
  }
  if (CodeGenerationOptions *codegen = options->code_generation) {
    free(codegen->processor);  // memory_model is a borrowed constant
    free(codegen);
  }
  if (FortranOptions *fortran = options->fortran_options) {
    free(fortran->enforce_standard);
    free(fortran);
  }
  free(options);
}

// First gives a null or empty target the name "target". Then, for type 1 only, makes the target
// end in ".so": "lib/foo.dll" becomes "lib/foo.so", "foo" becomes "foo.so", and "foo.SO" is left
// as it is.
void EnsureProjectOptionsTargetName(ProjectOptions *options) {
  if (options == nullptr) return;
  if (options->target == nullptr || options->target[0] == '\0') {
    char *fallback = strdup("target");
    if (fallback == nullptr) return;
    ReplaceText(&options->target, fallback);
  }
  if (options->type != 1) return;

  char *target = options->target;
  const char *extension = GetExtension(target);
  // "so" is compared without case, but "dylib" and "exe" below are compared with case. So
  // "foo.EXE" becomes "foo.EXE.so", while "foo.DLL" becomes "foo.so".
  if (strcasecmp(extension, "so") == 0) return;

  size_t keep = strlen(target);
  // Only a real extension (one that follows a dot) is replaced; a target such
  // as "dir/exe" or "exe" has no dot to cut at and gets ".so" appended.
  bool dotted = extension > target && extension[-1] == '.';
  if (dotted && (strcasecmp(extension, "dll") == 0 || strcmp(extension, "dylib") == 0 ||
                 strcmp(extension, "exe") == 0))
    keep = static_cast<size_t>(extension - 1 - target);

  // The 4 extra bytes hold ".so" and its terminating NUL, which the 4-byte memcpy below copies.
  char *renamed = static_cast<char *>(malloc(keep + 4));
  if (renamed == nullptr) return;
  memcpy(renamed, target, keep);
  memcpy(renamed + keep, ".so", 4);
  ReplaceText(&options->target, renamed);
}

TextList AddBuildDirectory(TextList list, const char *directory) {
  // The result must be stored by the caller. A null directory, a duplicate, or a failed copy
  // returns the list unchanged, which is null when starting from nullptr, as
  // InitializeProjectOptions checks.
  if (directory == nullptr || TextListContains(list, directory)) return list;
  char *copy = HeapTextCopy(directory);
  if (copy == nullptr) return list;
  TextList head = AddNode(list, copy);
  // AddNode's success is judged by whether the directory is now in the list. On failure the copy
  // is freed here so it does not leak.
  if (!TextListContains(head, directory)) HeapFree(0, 0, copy);  // node not allocated
  return head;
}

void RemoveAllBuildDirectories(ProjectOptions *options, TextList list) {
  if (options == nullptr || options->file_options == nullptr) return;
  FileOptions *files = options->file_options;
  // The list is matched by pointer against the two fields. A list that matches neither is neither
  // freed nor changed.
  if (list == files->library_directories) {
    ClearSimpleHeapNodes(files->library_directories);
    files->library_directories = nullptr;
  } else if (list == files->include_directories) {
    ClearSimpleHeapNodes(files->include_directories);
    files->include_directories = nullptr;
  }
}

// Merges two space-separated flag texts so that shared words appear once and each text keeps its
// own order. Example: "-a -b" and "-x -b -y" give "-a -x -b -y". Two empty texts give null.
char *MergeOneProjectFlagSet(const char *first, const char *second) {
  TextList a = StringToHeapList(first, " ");
  TextList b = StringToHeapList(second, " ");
  std::string merged;
  auto emit = [&merged](const char *word) {
    if (!merged.empty()) merged += ' ';
    merged += word;
  };
  TextNode *rest = b;  // the second text's words not yet emitted
  for (TextNode *word = a; word != nullptr; word = word->next) {
    // Each word is looked for only among the second text's words not yet emitted. A repeated word
    // in the first text, as in "-g -g" merged with "-g", is therefore emitted twice.
    if (!TextListContains(rest, word->text)) {
      emit(word->text);
      continue;
    }
    // Emit the second text's words up to and including this shared word.
    for (bool shared = false; !shared; rest = rest->next) {
      emit(rest->text);
      shared = strcmp(rest->text, word->text) == 0;
    }
  }
  // Second-text words that come after the last shared word are appended at the end.
  for (; rest != nullptr; rest = rest->next) emit(rest->text);
  ClearSimpleHeapNodes(a);
  ClearSimpleHeapNodes(b);
  return merged.empty() ? nullptr : strdup(merged.c_str());
}

// Returns the value's undecoded text, which points into the tree and lives only as long as the
// tree. It returns null when the label is absent, has no value, or the value has no text.
const char *GetJsonString(const char *label, json_value *object) {
  json_value *member = FindMember(label, object);
  if (member == nullptr || member->child == nullptr) return nullptr;
  return member->child->text;
}

// Absence yields a malloc'd "", so callers cannot tell absent from empty. Null means only that
// memory ran out.
char *GetStringCopy(const char *label, json_value *object) {
  const char *raw = GetJsonString(label, object);
  if (raw == nullptr) return strdup("");
  return DecodeText(raw);
}

int32_t GetNumber(const char *label, json_value *object, int32_t default_value) {
  const char *raw = GetJsonString(label, object);
  if (raw == nullptr) return default_value;
  // Any value with text is accepted, including a JSON string. "3.5" gives 3, and text with no
  // leading digits gives 0.
  return static_cast<int32_t>(strtol(raw, nullptr, 10));
}

int32_t GetBooleanAsOneZero(const char *label, json_value *object, int32_t default_value) {
  const char *raw = GetJsonString(label, object);
  if (raw == nullptr) return default_value;
  // Matching ignores case and applies to any value's text, so the string "TRUE" gives 1. Text such
  // as "1" falls back to the default.
  if (strcasecmp(raw, "true") == 0) return 1;
  if (strcasecmp(raw, "false") == 0) return 0;
  return default_value;
}

json_value *GetJsonObject(const char *label, json_value *object) {
  json_value *member = FindMember(label, object);
  if (member == nullptr || member->child == nullptr || member->child->type != JSON_OBJECT)
    return nullptr;
  return member->child;
}

// Returns -1 and leaves the record untouched for a non-object or an incomplete record. A missing
// "Revision" counts as 1.
int LoadProjectOptions(json_value *object, ProjectOptions *options) {
  if (object == nullptr || object->type != JSON_OBJECT || options == nullptr ||
      options->file_options == nullptr)
    return -1;
  int revision = GetNumber("Revision", object, 1);
  if (revision == 1)
    ReadRevision1(object, options);
  else if (revision == 2)
    ReadRevision2(object, options);
  // This still runs for an unknown revision such as 3, which reads no fields. The target is
  // normalized and -1 is returned.
  EnsureProjectOptionsTargetName(options);
  return (revision == 1 || revision == 2) ? revision : -1;
}

int IsCoarraySupportAvailable() {
  // Fixed commands, run without a shell, once per process. Only a failing
  // first probe (a positive status) leads to the second; -1 (pkg-config
  // could not be started) ends it.
  static std::once_flag probed;
  static int available = 0;
  // std::call_once makes concurrent first callers wait for a single probe. Every later call
  // returns the cached result, even if the libraries are installed afterwards.
  std::call_once(probed, [] {
    static const char *const caf_mpich[] = {"pkg-config", "--exists", "caf-mpich", nullptr};
    static const char *const caf_openmpi[] = {"pkg-config", "--exists", "caf-openmpi", nullptr};
    int status = HostAskProgram(caf_mpich, nullptr);
    if (status > 0) status = HostAskProgram(caf_openmpi, nullptr);
    // Support is reported only when one probe returned exactly 0.
    available = status == 0 ? 1 : 0;
  });
  return available;
}
