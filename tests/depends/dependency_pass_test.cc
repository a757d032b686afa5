#include "depends/dependency_pass.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "depends/fortran_depends.h"
#include "depends/scan_record.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "settings/compiler_options.h"
#include "support/depends_fixture.h"
#include "support/test_support.h"

namespace {

using vrtest::AllRelations;
using vrtest::Relations;

// The names in `directory`, without . and ..
std::vector<std::string> EntriesOf(const std::string &directory) {
  std::vector<std::string> names;
  DIR *dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

class DependencyPassTest : public vrtest::DependsTest {
 protected:
  void SetUp() override {
    vrtest::DependsTest::SetUp();
    project_ = IndexingInsertProject("p", dir_.Path("p.prj").c_str());
  }

  int32_t AddFile(const std::string &name, const std::string &content, int32_t project = -1) {
    std::string path = dir_.Write(name, content);
    return IndexingInsertProjectFile(path.c_str(), project < 0 ? project_ : project, -1);
  }

  // A project larger than any batch: a module chain, a submodule, includes,
  // preprocessed sources, a C file and a file in a second project.
  void BuildProject() {
    for (int i = 0; i < 14; i++) {
      std::string body = "module m" + std::to_string(i) + "\n";
      if (i > 0) body += "use m" + std::to_string(i - 1) + "\n";
      body += "include 'common.inc'\n";
      AddFile("chain" + std::to_string(i) + (i % 3 == 0 ? ".F90" : ".f90"), body);
    }
    AddFile("impl.f90", "submodule (M3) impl\n");
    AddFile("cpp.F90", "#ifdef NEVER\nuse hidden\n#endif\nuse m13\n");
    AddFile("lib.c", "use nothing\n");
    int32_t other = IndexingInsertProject("q", dir_.Path("q.prj").c_str());
    AddFile("chain5.f90", "module m5\nuse m4\ninclude 'common.inc'\n", other);
    AddFile("solo.f90", "use m0\n", other);
  }

  std::vector<int32_t> ProjectFiles(int32_t project) {
    int count = 0;
    int32_t *ids = IndexingGetProjectFiles(project, &count);
    std::vector<int32_t> out(ids, ids + count);
    free(ids);
    return out;
  }

  vrtest::TempDir dir_;
  int32_t project_ = -1;
};

TEST_F(DependencyPassTest, ParallelPassMatchesSerialChecksAndRepeats) {
  BuildProject();
  std::vector<int32_t> files = ProjectFiles(project_);
  ASSERT_EQ(17u, files.size());

  // One file after the other on this thread, as a serial pass checks them.
  ASSERT_NE(nullptr, opts);
  for (int32_t file : files) PerformDependencyCheck(file, opts->fortran_location);
  std::string serial = AllRelations();
  EXPECT_NE(std::string::npos, serial.find("required m3"));
  EXPECT_NE(std::string::npos, serial.find("provided m3:impl"));
  EXPECT_EQ(std::string::npos, serial.find("hidden"));
  EXPECT_EQ(std::string::npos, serial.find("nothing"));

  run_dependencies(files.data(), static_cast<int32_t>(files.size()));
  EXPECT_EQ(serial, AllRelations());
  run_dependencies(files.data(), static_cast<int32_t>(files.size()));
  EXPECT_EQ(serial, AllRelations());
}

// Preprocessor runs happen outside the dependency lock and overlap between
// workers; each file's relations must still be its own, and no preprocessed
// temporary may outlive the pass, also for a source the preprocessor rejects.
TEST_F(DependencyPassTest, OverlappingPreprocessingKeepsRelationsAndRemovesTemporaries) {
  vrtest::TempDir tmp;
  const char *old_tmpdir = getenv("TMPDIR");
  std::string saved = old_tmpdir != nullptr ? old_tmpdir : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);

  std::vector<int32_t> files;
  for (int i = 0; i < 8; i++) {
    std::string n = std::to_string(i);
    files.push_back(AddFile("pp" + n + ".F90", "#define USED used" + n + "\nmodule p" + n +
                                                   "\n#ifdef NEVER\nuse hidden\n#endif\nuse USED\n"));
  }
  files.push_back(AddFile("broken.F90", "#if 1\nmodule broken\n"));  // unterminated #if

  run_dependencies(files.data(), static_cast<int32_t>(files.size()));
  if (old_tmpdir != nullptr) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");

  for (int i = 0; i < 8; i++) {
    std::string n = std::to_string(i);
    EXPECT_EQ("provided: p" + n + " | required: used" + n + " | included: ",
              Relations(files[static_cast<size_t>(i)], project_));
  }
  // The source itself is scanned when preprocessing fails.
  EXPECT_EQ("provided: broken | required:  | included: ", Relations(files.back(), project_));
  std::vector<std::string> left = EntriesOf(tmp.path());
  EXPECT_TRUE(left.empty()) << left.front();
}

// The stat of the record file: whether a pass wrote it.
std::string Written(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "missing";
  return std::to_string(info.st_size) + "@" + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec);
}

// Workers share the scan record: a pass served from it writes the relations
// of a full scan, asks nothing of the record's file, and a changed header
// of a preprocessed source is scanned again.
TEST_F(DependencyPassTest, ScanRecordServesTheNextPassWithTheSameRelations) {
  BuildProject();
  dir_.Write("feature.h", "use from_header\n");
  int32_t host = AddFile("host.F90", "module host\n#include \"feature.h\"\n");
  std::vector<int32_t> files = ProjectFiles(project_);
  // Beside the sources, its writes would change their directory.
  const std::string record = dir_.Path("build/build.scan");
  dir_.Write("build/placeholder", "");
  // Files are recorded once their time stamps are two seconds old.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  run_dependencies(files.data(), static_cast<int32_t>(files.size()));
  const std::string full = AllRelations();
  EXPECT_NE(std::string::npos, Relations(host, project_).find("required: from_header"));

  for (int pass = 0; pass < 2; pass++) {
    OpenScanRecord(record.c_str());
    ASSERT_EQ(1, ScanRecordIsOpen());
    run_dependencies(files.data(), static_cast<int32_t>(files.size()));
    CloseScanRecord();
    EXPECT_EQ(full, AllRelations()) << "pass " << pass;
  }
  const std::string written = Written(record);
  ASSERT_NE("missing", written);
  OpenScanRecord(record.c_str());
  run_dependencies(files.data(), static_cast<int32_t>(files.size()));
  CloseScanRecord();
  EXPECT_EQ(full, AllRelations());
  EXPECT_EQ(written, Written(record)) << "a pass without changes rewrote the record";

  dir_.Write("feature.h", "use other_from_header\n");
  OpenScanRecord(record.c_str());
  run_dependencies(files.data(), static_cast<int32_t>(files.size()));
  CloseScanRecord();
  EXPECT_NE(std::string::npos, Relations(host, project_).find("required: other_from_header"));
  const std::string with_record = AllRelations();
  run_dependencies(files.data(), static_cast<int32_t>(files.size()));
  EXPECT_EQ(AllRelations(), with_record);
}

TEST_F(DependencyPassTest, FilesEnabledNowhereArePurged) {
  int32_t disabled = AddFile("off.f90", "module off\n");
  IndexingSetFileEnabled(disabled, project_, 0);
  std::string loose_path = dir_.Write("loose.f90", "module loose\n");
  int32_t loose = IndexingInsertFile(loose_path.c_str());  // belongs to no project
  int32_t on = AddFile("on.f90", "module on\n");
  for (int32_t file : {disabled, loose, on}) {
    IndexingInsertProvidedModule(file, project_, "stale");
    IndexingInsertIncludedFile(file, project_, "stale.inc");
  }

  std::vector<int32_t> files = {disabled, loose, on};
  run_dependencies(files.data(), 3);
  EXPECT_EQ("provided:  | required:  | included: ", Relations(disabled, project_));
  EXPECT_EQ("provided:  | required:  | included: ", Relations(loose, project_));
  EXPECT_EQ("provided: on | required:  | included: ", Relations(on, project_));
  EXPECT_EQ(0, vrtest::QueryInt("SELECT COUNT(*) FROM modules_provided WHERE name='loose'"));
}

TEST_F(DependencyPassTest, NothingToDoStartsNothing) {
  int32_t file = AddFile("a.f90", "module a\n");
  IndexingInsertProvidedModule(file, project_, "stale");
  std::string before = AllRelations();
  run_dependencies(nullptr, 5);
  run_dependencies(&file, 0);
  run_dependencies(&file, -3);
  EXPECT_EQ(before, AllRelations());
}

}  // namespace
