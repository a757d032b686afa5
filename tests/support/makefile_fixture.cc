/*
 * Implements MakefileTest. SetUp gives each test a fresh index, a canonical temporary directory
 * that becomes the working directory, a demo project registered in the index, and compiler options
 * naming fixed tools. TearDown restores the old working directory and frees the project's strings.
 * AddSource, Provides, Requires and Includes write file and relation rows under
 * project_.project_id. Rules reads those rows back into a BuildView and captures what WriteRules
 * writes.
 */
#include "makefile_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "depends/fortran_depends.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "index/index_projects.h"
#include "view/build_view.h"
#include "makefile/rules.h"

namespace vrtest {

namespace {

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

}  // namespace

void MakefileTest::SetUp() {
  // Only the first test runs InitializeDependencies, against a freshly reset index; the ResetIndex
  // below then runs for every test, so each test starts with an empty index.
  static bool initialized = [] {
    ResetIndex();
    InitializeDependencies();
    return true;
  }();
  (void)initialized;
  ResetIndex();

  char resolved[PATH_MAX];
  // realpath resolves symbolic links in the temporary path, so the paths Path() builds from dir_
  // are canonical, like the working directory set by the chdir below.
  ASSERT_NE(nullptr, realpath(tmp_.path().c_str(), resolved));
  dir_ = resolved;
  previous_cwd_ = CurrentDirectory();
  ASSERT_EQ(0, chdir(dir_.c_str()));

  const std::string filename = Path("demo.prj");
  project_.filename = strdup(filename.c_str());
  project_.options = InitializeProjectOptions("demo");
  ASSERT_NE(nullptr, project_.options);
  project_.project_id = IndexingInsertProject("demo", filename.c_str());
  // Project ids in a fresh index start at 101, so a smaller value means the insert failed.
  ASSERT_GE(project_.project_id, 101);

  // The static arrays give the options writable char pointers that last for the whole process;
  // TearDown never frees them.
  static char fortran[] = "gfortran", c[] = "gcc", ar[] = "ar", wrc[] = "windres",
              toolkit[] = "vrprjtk", make[] = "wmake", mpi[] = "mpiexec";
  options_.fortran_location = fortran;
  options_.c_location = c;
  options_.ar_location = ar;
  options_.wrc_location = wrc;
  options_.project_toolkit_location = toolkit;
  options_.make_location = make;
  options_.mpi_executable_location = mpi;
  options_.simple_progress = 1;
  options_.use_target_markers = 0;
  options_.limit_errors = -30;
  options_.fortran_project_only_include_dependencies = 0;
}

void MakefileTest::TearDown() {
  if (!previous_cwd_.empty()) {
    EXPECT_EQ(0, chdir(previous_cwd_.c_str()));
  }
  FreeProjectOptions(project_.options);
  free(project_.filename);
  project_ = {};
}

int32_t MakefileTest::AddSource(const std::string &relative, bool enabled, bool write,
                                const std::string &content) {
  const std::string path = Path(relative);
  // The file is written before it is registered, so it already holds its content when the index
  // records it.
  if (write) tmp_.Write(relative, content);
  int32_t file = IndexingInsertProjectFile(path.c_str(), project_.project_id, -1);
  EXPECT_GT(file, 0) << relative;
  IndexingSetRelativeFileName(file, relative.c_str());
  // The flag is passed to the index as 1 or 0.
  IndexingSetFileEnabled(file, project_.project_id, enabled ? 1 : 0);
  return file;
}

void MakefileTest::Provides(int32_t file, const char *module) {
  IndexingInsertProvidedModule(file, project_.project_id, module);
}

void MakefileTest::Requires(int32_t file, const char *module) {
  IndexingInsertRequiredModule(file, project_.project_id, module);
}

void MakefileTest::Includes(int32_t file, const char *name) {
  IndexingInsertIncludedFile(file, project_.project_id, name);
}

void MakefileTest::SetText(char **field, const char *text) {
  free(*field);
  *field = text != nullptr ? strdup(text) : nullptr;
}

std::string MakefileTest::Capture(const std::function<void(FILE *)> &write) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  if (stream == nullptr) return "<no stream>";
  write(stream);
  // fclose flushes the stream and fixes buffer and size, so reading them before this point could
  // miss buffered text.
  fclose(stream);
  // The text is built from size rather than read up to a terminator, so it keeps any embedded zero
  // bytes.
  std::string text(buffer, size);
  free(buffer);
  return text;
}

std::string MakefileTest::Rules(int *accepted) {
  BuildView view;
  ReadBuildView(&project_, &options_, &view);
  int count = 0;
  // WriteRules returns the number of accepted files; the lambda stores it in count while the text
  // goes to the memory stream.
  std::string text = Capture([&](FILE *f) { count = WriteRules(view, f); });
  if (accepted != nullptr) *accepted = count;
  return text;
}

}  // namespace vrtest
