// Fuzz target: the settings readers. The input is applied as a "Compiler"
// settings text to a record holding the defaults (CompilerOptionsFromString),
// and is then written as the user's "Default Project Options" section and
// read back through ApplyDefaultOptions, the path every new project takes.
// HOME points at a private scratch directory, so real settings never mix in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>
#include <string>

#include "fuzz_util.h"
#include "project/project.h"
#include "settings/compiler_options.h"
#include "util/heap.h"

namespace {

std::string default_options_file;

void FreeCompilerStrings(CompilerOptions *options) {
  char **fields[] = {&options->fortran_location,         &options->c_location,
                     &options->ar_location,              &options->wrc_location,
                     &options->project_toolkit_location, &options->make_location,
                     &options->mpi_executable_location,  &options->compile_cache,
                     &options->compile_cache_size,       &options->job_launcher,
                     &options->job_launcher_time_limit};
  for (char **field : fields) {
    free(*field);
    *field = nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  InitializeHeapMemory();
  const std::string &home = vrfuzz::ScratchDirectory();
  setenv("HOME", home.c_str(), 1);
  std::string directory = home + "/.vendrel";
  VRFUZZ_CHECK(mkdir(directory.c_str(), 0700) == 0);
  default_options_file = directory + "/Default Project Options.3.json";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = vrfuzz::AsText(data, size);

  CompilerOptions options = {};
  DefaultCompilerOptions(&options);
  CompilerOptionsFromString(&options, text.c_str());
  free(GetCompilerBasePath(&options));
  FreeCompilerStrings(&options);

  if (!vrfuzz::WriteWholeFile(default_options_file, text)) return 0;
  ProjectOptions *project_options = InitializeProjectOptions(nullptr);
  VRFUZZ_CHECK(project_options != nullptr);
  ApplyDefaultOptions(project_options);
  VRFUZZ_CHECK(project_options->target != nullptr && project_options->target[0] != '\0');
  FreeProjectOptions(project_options);
  return 0;
}
