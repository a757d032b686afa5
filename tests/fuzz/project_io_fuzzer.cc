// Fuzz target: the project loader on document text, as LoadProject runs it on
// a file read from a project directory: LoadProjectFromJson (with its one
// repair attempt), the automatic makefile name, and LoadProjectOptionsOnly.
//
// Each input gets a fresh in-memory index and an empty temporary directory,
// and the project is released afterwards (the toolkit itself keeps it for
// the whole run), so that inputs do not see each other and every leak is
// the loader's own. The project directory holds a few real files, so that
// file names are canonicalised against existing entries too.

#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_util.h"
#include "index/index_db.h"
#include "project/project.h"
#include "project/project_io.h"
#include "util/heap.h"

namespace {

std::string project_file;
std::string temporary_directory;

void ResetIndex() {
  if (index_db) sqlite3_close_v2(index_db);
  index_db = nullptr;
  pthread_mutex_destroy(&freeze_module_tables_mutex);
  InitializeIndexing();
  VRFUZZ_CHECK(index_db != nullptr);
}

void ReleaseProject(Project *project) {
  if (!project) return;
  FreeProjectOptions(project->options);
  free(project->name);
  free(project->filename);
  free(project);
}

void MakeDirectory(const std::string &path) { VRFUZZ_CHECK(mkdir(path.c_str(), 0700) == 0); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  InitializeHeapMemory();
  VRFUZZ_CHECK(sqlite3_config(SQLITE_CONFIG_SERIALIZED) == SQLITE_OK);
  sqlite3_initialize();
  InitializeIndexing();

  const std::string &scratch = vrfuzz::ScratchDirectory();
  MakeDirectory(scratch + "/home");
  MakeDirectory(scratch + "/tmp");
  MakeDirectory(scratch + "/project");
  MakeDirectory(scratch + "/project/src");
  setenv("HOME", (scratch + "/home").c_str(), 1);
  setenv("TMPDIR", (scratch + "/tmp").c_str(), 1);
  temporary_directory = scratch + "/tmp";
  VRFUZZ_CHECK(vrfuzz::WriteWholeFile(scratch + "/project/main.f90", "program main\nend program\n"));
  VRFUZZ_CHECK(vrfuzz::WriteWholeFile(scratch + "/project/src/mathmod.f90", "module mathmod\nend module\n"));
  project_file = scratch + "/project/fuzz.prj";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text = vrfuzz::AsText(data, size);
  ResetIndex();

  Project *project = LoadProjectFromJson(text.c_str(), project_file.c_str(), 0, nullptr);
  if (project) {
    VRFUZZ_CHECK(project->options != nullptr && project->name != nullptr);
    UpdateProjectMakefileName(project);
    VRFUZZ_CHECK(project->options->build_options->makefile != nullptr);
    free(GetProjectDir(project));
    free(GetProjectAbsBuildDir(project));
  }
  ReleaseProject(project);

  FreeProjectOptions(LoadProjectOptionsOnly(text.c_str()));
  vrfuzz::EmptyDirectory(temporary_directory);
  return 0;
}
