/*
 * Tests the Fortran dependency scan. PerformDependencyCheck reads one indexed source and writes
 * that file's provided-module, required-module and include rows, which Relations prints as one
 * line. Each test writes sources into a temporary directory and adds them to project p, sometimes
 * also to q. It then scans them with the compiler "gfortran", either with defaults or with a
 * ScanOptions filled by SetScanProject from ProjectOptions. The options decide preprocessing,
 * source form and OpenMP lines. The query functions the makefile writer calls are then checked
 * against the rows so written.
 */
#include "depends/fortran_depends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/depends_fixture.h"
#include "index/index_db.h"
#include "index/index_files.h"
#include "index/index_modules.h"
#include "project/project.h"
#include "support/test_support.h"
#include "util/heap.h"

namespace {

using vrtest::Relations;

// Every test starts with project p, registered in the index under p.prj in its own temporary
// directory.
class FortranDependsTest : public vrtest::DependsTest {
 protected:
  void SetUp() override {
    vrtest::DependsTest::SetUp();
    project_ = IndexingInsertProject("p", dir_.Path("p.prj").c_str());
  }

  // Writes `content` to `name` in the temporary directory, makes it a file
  // of `project` (default: the test's project) and returns its id.
  int32_t AddFile(const std::string &name, const std::string &content, int32_t project = -1) {
    std::string path = dir_.Write(name, content);
    return IndexingInsertProjectFile(path.c_str(), project < 0 ? project_ : project, -1);
  }

  // The texts of a module list, "<null>" for a null node; releases the list.
  static std::vector<std::string> Take(TextList list, bool heap) {
    std::vector<std::string> out;
    for (TextNode *n = list; n; n = n->next) out.push_back(n->text ? n->text : "<null>");
    // Lists from the module queries are released as heap nodes, and the include lists from
    // DependsGetFileIncludes as plain nodes; the callers below pass the matching flag.
    heap ? ClearSimpleHeapNodes(list) : ClearSimpleNodes(list);
    return out;
  }

  vrtest::TempDir dir_;
  int32_t project_ = -1;
};

// One source text and the Relations line expected after a single scan of it.
struct ScanCase {
  const char *content;
  const char *relations;
};

TEST_F(FortranDependsTest, RecordsEachStatementFormAsWritten) {
  // The statement begins after DEPENDS_LINE_PIECE blanks, past the first DEPENDS_LINE_PIECE
  // characters of the line, yet the case expects it to be found.
  const std::string long_line = std::string(DEPENDS_LINE_PIECE, ' ') + "use piece\n";
  // Module names are lowered and kept once. "USE, INTRINSIC ::" still names its module, and
  // "module procedure" provides nothing. A submodule provides "parent:name" and requires its
  // parent; with "(a:b)" it provides a:c and requires a:b. Statements after ";" count, and text
  // after "!" does not. "#include" in a plain .f90 is not read. An INCLUDE is recorded each time,
  // in either quote form. A last line without a newline, CRLF line ends and an empty file are all
  // read.
  const ScanCase cases[] = {
      {"use foo\nUSE, INTRINSIC :: ISO_C_BINDING\nuse foo\nUse Foo\n",
       "provided:  | required: foo,iso_c_binding | included: "},
      {"module Foo\n  module procedure bar\nend module Foo\n",
       "provided: foo | required:  | included: "},
      {"submodule (Base) Impl\nend submodule Impl\n",
       "provided: base:impl | required: base | included: "},
      {"submodule (a:b) c\n", "provided: a:c | required: a:b | included: "},
      {"a = 1; use m\n", "provided:  | required: m | included: "},
      {"use m ! use n\n", "provided:  | required: m | included: "},
      {"use a; use b;module c\nuse b; use a\n", "provided: c | required: a,b | included: "},
      {"\n   \nab\n! use x\n  ! module y\n", "provided:  | required:  | included: "},
      {"#include \"defs.h\"\n", "provided:  | required:  | included: "},
      {"include 'defs.inc'\ninclude \"defs.inc\"\nx = 1 ! include 'no.inc'\n",
       "provided:  | required:  | included: defs.inc,defs.inc"},
      {"use first\nuse last", "provided:  | required: first,last | included: "},
      {"module crlf\r\nuse other\r\ninclude 'w.inc'\r\nuse tail", 
       "provided: crlf | required: other,tail | included: w.inc"},
      {long_line.c_str(), "provided:  | required: piece | included: "},
      {"", "provided:  | required:  | included: "},
  };
  // Each case gets a file of its own name, so no two cases share rows.
  int number = 0;
  for (const ScanCase &c : cases) {
    int32_t file = AddFile("case" + std::to_string(number++) + ".f90", c.content);
    PerformDependencyCheck(file, "gfortran");
    EXPECT_EQ(c.relations, Relations(file, project_)) << "content: " << c.content;
  }
}

// Parent names are lowered whatever their case. circle needs shapes. detail, whose parent is
// Shapes:Circle, needs shapes:circle and is itself shapes:detail, which deeper then needs. A plain
// module with no uses gets an empty list.
TEST_F(FortranDependsTest, SubmodulesDependOnMixedCaseParents) {
  int32_t shapes = AddFile("shapes.f90", "module Shapes\nend module Shapes\n");
  int32_t circle = AddFile("circle.f90", "submodule (Shapes) circle\nend submodule circle\n");
  int32_t detail = AddFile("detail.f90", "SUBMODULE (Shapes:Circle) Detail\nend submodule\n");
  int32_t deeper = AddFile("deeper.f90", "submodule (shapes:detail) deeper\nend submodule\n");
  for (int32_t file : {shapes, circle, detail, deeper}) PerformDependencyCheck(file, "gfortran");

  EXPECT_EQ(std::vector<std::string>{"shapes"},
            Take(DependsGetFileModuleDependencies(circle, project_), true));
  EXPECT_EQ(std::vector<std::string>{"shapes:circle"},
            Take(DependsGetFileModuleDependencies(detail, project_), true));
  // A grandchild is known by its first ancestor: shapes:detail, which the
  // next level down requires.
  EXPECT_EQ("provided: shapes:detail | required: shapes:circle | included: ",
            Relations(detail, project_));
  EXPECT_EQ(std::vector<std::string>{"shapes:detail"},
            Take(DependsGetFileModuleDependencies(deeper, project_), true));
  EXPECT_TRUE(Take(DependsGetFileModuleDependencies(shapes, project_), true).empty());
}

// A .F90 source goes through the C preprocessor, so only the #else branch's use counts. The same
// text in .f90 is read as written, and both uses count. An #if the preprocessor rejects falls back
// to the raw source.
TEST_F(FortranDependsTest, CapitalFSourcesArePreprocessedFirst) {
  const char *text = "#ifdef NEVER\nuse hidden\n#else\nuse shown\n#endif\n";
  int32_t preprocessed = AddFile("prog.F90", text);
  int32_t direct = AddFile("plain.f90", text);
  int32_t broken = AddFile("broken.F90", "#if\nuse fallback\n");
  for (int32_t file : {preprocessed, direct, broken}) PerformDependencyCheck(file, "gfortran");

  EXPECT_EQ("provided:  | required: shown | included: ", Relations(preprocessed, project_));
  EXPECT_EQ("provided:  | required: hidden,shown | included: ", Relations(direct, project_));
  // The preprocessor fails on it, so the source itself is scanned.
  EXPECT_EQ("provided:  | required: fallback | included: ", Relations(broken, project_));
}

TEST_F(FortranDependsTest, LoadedProjectOptionsReachThePreprocessor) {
  dir_.Write("hdr/defs.h", "use from_header\n");
  const char *text = "#ifdef USE_STATS\nuse stats\n#else\nuse missing\n#endif\n#include \"defs.h\"\n";
  int32_t report = AddFile("report.F90", text);
  int32_t plain = AddFile("plain.f90", "#ifdef USE_STATS\nuse stats\n#else\nuse missing\n#endif\n");

  // Defaults only: defs.h is not found, so the source itself is scanned.
  PerformDependencyCheck(report, "gfortran");
  EXPECT_EQ("provided:  | required: missing,stats | included: ", Relations(report, project_));

  // Default options for p, changed so that -DUSE_STATS defines the macro, hdr becomes an include
  // directory and use_c_preprocessor turns preprocessing on. That last switch also reaches
  // plain.f90, which then requires only stats.
  ProjectOptions *options = InitializeProjectOptions("p");
  ASSERT_NE(nullptr, options);
  // The flags field holds a heap string, so the old one is freed before the strdup copy takes its
  // place.
  free(options->compiler_flags->fortran_flags);
  options->compiler_flags->fortran_flags = strdup("-DUSE_STATS");
  TextList *directories = &options->file_options->include_directories;
  *directories = AddBuildDirectory(*directories, dir_.Path("hdr").c_str());
  options->fortran_options->use_c_preprocessor = 1;
  ScanOptions scan;
  SetScanProject(&scan, project_, options);
  for (int32_t file : {report, plain}) PerformDependencyCheck(file, "gfortran", &scan);
  // The header the preprocessor read is an include of the source, recorded
  // by its absolute name.
  EXPECT_EQ("provided:  | required: from_header,stats | included: " + dir_.Path("hdr/defs.h"),
            Relations(report, project_));
  EXPECT_EQ("provided:  | required: stats | included: ", Relations(plain, project_));

  // With no options set for p, the next check reads plain.f90 unpreprocessed again, so both
  // branches count once more.
  SetScanProject(&scan, project_, nullptr);
  FreeProjectOptions(options);
  PerformDependencyCheck(plain, "gfortran", &scan);
  EXPECT_EQ("provided:  | required: missing,stats | included: ", Relations(plain, project_));
}

// The project's compile flags decide how a source is read, as they decide
// how the compiler reads it: preprocessed or not, free or fixed form, OpenMP
// conditional lines or comments. Each row is scanned with the loaded options
// and with the defaults.
TEST_F(FortranDependsTest, CompileFlagsDecideHowASourceIsRead) {
  // flags and the two switches configure one row. with_flags is expected after a scan with them,
  // and by_default after a scan with no options.
  const struct {
    const char *name;
    const char *content;
    const char *flags;
    int use_c_preprocessor;
    int enable_openmp;
    const char *with_flags;
    const char *by_default;
  } cases[] = {
      {"cpp.f90", "#ifdef NEVER\nuse hidden\n#endif\nuse shown\n", "-cpp", 0, 0,
       "provided:  | required: shown | included: ",
       "provided:  | required: hidden,shown | included: "},
      {"xcpp.f90", "#ifdef NEVER\nuse hidden\n#endif\n", "-x f95-cpp-input", 0, 0,
       "provided:  | required:  | included: ", "provided:  | required: hidden | included: "},
      {"nocpp.F90", "#ifdef NEVER\nuse hidden\n#endif\n", "-cpp -nocpp", 0, 0,
       "provided:  | required: hidden | included: ", "provided:  | required:  | included: "},
      {"option.F90", "#ifdef NEVER\nuse hidden\n#endif\n", "-nocpp", 1, 0,
       "provided:  | required:  | included: ", "provided:  | required:  | included: "},
      {"free.f", "use &\n  mb\n", "-ffree-form", 0, 0, "provided:  | required: mb | included: ",
       "provided:  | required:  | included: "},
      {"fixed.f90", "      USE\n     &  MB\n", "-ffixed-form", 0, 0,
       "provided:  | required: mb | included: ", "provided:  | required:  | included: "},
      {"omp.f90", "!$ use omp_mod\n!$omp parallel\n", "-fopenmp", 0, 0,
       "provided:  | required: omp_mod | included: ", "provided:  | required:  | included: "},
      {"ompoption.f", "c$    use omp_mod\n", "", 0, 1, "provided:  | required: omp_mod | included: ",
       "provided:  | required:  | included: "},
      {"ompoff.f90", "!$ use omp_mod\n", "-fopenmp -fno-openmp", 0, 0,
       "provided:  | required:  | included: ", "provided:  | required:  | included: "},
  };
  // Traced through the rows: "-cpp" and "-x f95-cpp-input" preprocess a .f90, while "-nocpp" after
  // "-cpp" leaves a .F90 raw. With use_c_preprocessor set, a .F90 is preprocessed despite
  // "-nocpp". "-ffree-form" joins the "&" continuation of a .f, and "-ffixed-form" joins a
  // column-6 one in a .f90. "-fopenmp" makes "!$" lines code, enable_openmp does the same for "c$"
  // in fixed form, and "-fno-openmp" after "-fopenmp" turns it off.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    int32_t file = AddFile(c.name, c.content);
    OwnedOptions options(InitializeProjectOptions("p"));
    ASSERT_NE(nullptr, options);
    free(options->compiler_flags->fortran_flags);
    options->compiler_flags->fortran_flags = strdup(c.flags);
    options->fortran_options->use_c_preprocessor = c.use_c_preprocessor;
    options->fortran_options->enable_openmp = c.enable_openmp;
    ScanOptions scan;
    SetScanProject(&scan, project_, options.get());
    PerformDependencyCheck(file, "gfortran", &scan);
    EXPECT_EQ(c.with_flags, Relations(file, project_));
    // This second check, without options, replaces the rows of the first on the same file.
    PerformDependencyCheck(file, "gfortran");
    EXPECT_EQ(c.by_default, Relations(file, project_));
  }
}

// Adding the same path to q gives back the same file id, so one file belongs to two projects. One
// check writes identical rows for both. Checking again leaves a single set, with u.inc listed
// once.
TEST_F(FortranDependsTest, SecondProjectGetsTheSameRows) {
  int32_t second = IndexingInsertProject("q", dir_.Path("q.prj").c_str());
  int32_t file = AddFile("shared.f90", "module s\nuse t\ninclude 'u.inc'\n");
  ASSERT_EQ(file, AddFile("shared.f90", "module s\nuse t\ninclude 'u.inc'\n", second));
  PerformDependencyCheck(file, "gfortran");

  EXPECT_EQ("provided: s | required: t | included: u.inc", Relations(file, project_));
  EXPECT_EQ(Relations(file, project_), Relations(file, second));
  // A second check replaces the rows rather than adding to them.
  PerformDependencyCheck(file, "gfortran");
  EXPECT_EQ("provided: s | required: t | included: u.inc", Relations(file, second));
}

// A project whose flags read the shared file differently is not given the
// other project's rows.
TEST_F(FortranDependsTest, ProjectsReadingAFileDifferentlyGetRowsOfTheirOwn) {
  int32_t second = IndexingInsertProject("q", dir_.Path("q.prj").c_str());
  const char *text = "use always\n!$ use omp_mod\n";
  int32_t file = AddFile("shared.f90", text);
  ASSERT_EQ(file, AddFile("shared.f90", text, second));
  OwnedOptions openmp(InitializeProjectOptions("q"));
  ASSERT_NE(nullptr, openmp);
  openmp->fortran_options->enable_openmp = 1;
  ScanOptions scan;
  // Only q has options, with OpenMP on. One check therefore gives p rows read without OpenMP and q
  // rows with the "!$" line as code.
  SetScanProject(&scan, second, openmp.get());
  PerformDependencyCheck(file, "gfortran", &scan);
  EXPECT_EQ("provided:  | required: always | included: ", Relations(file, project_));
  EXPECT_EQ("provided:  | required: always,omp_mod | included: ", Relations(file, second));
}

TEST_F(FortranDependsTest, CheckOnlyScansEnabledFortranSources) {
  int32_t disabled = AddFile("off.f90", "use m\n");
  IndexingSetFileEnabled(disabled, project_, 0);
  int32_t c_file = AddFile("x.c", "use m\n");
  int32_t missing = IndexingInsertProjectFile(dir_.Path("gone.f90").c_str(), project_, -1);
  int32_t fine = AddFile("fine.f90", "use m\n");
  for (int32_t file : {disabled, c_file, missing, fine})
    IndexingInsertProvidedModule(file, project_, "stale");

  // With a null compiler nothing is scanned, so the stale row stays. An id of -1 must return
  // without effect.
  PerformDependencyCheck(fine, nullptr);  // no compiler: untouched
  EXPECT_EQ("provided: stale | required:  | included: ", Relations(fine, project_));
  PerformDependencyCheck(-1, "gfortran");

  // A disabled file, a C source and a listed file missing from disk each lose their stale rows and
  // gain none.
  for (int32_t file : {disabled, c_file, missing}) {
    PerformDependencyCheck(file, "gfortran");
    EXPECT_EQ("provided:  | required:  | included: ", Relations(file, project_));
  }
}

TEST_F(FortranDependsTest, ModuleDependenciesLeaveOutOwnModules) {
  int32_t both = AddFile("both.f90", "module m\nuse m\nmodule n\nuse n\nuse k\n");
  int32_t other = AddFile("other.f90", "module m\n");
  int32_t provider_k = AddFile("k.f90", "module k\n");
  int32_t user = AddFile("user.f90", "use m\n");
  for (int32_t file : {both, other, provider_k, user}) PerformDependencyCheck(file, "gfortran");

  // m is provided by both.f90 itself and by other.f90: its node is emptied;
  // n only by itself: never listed.
  std::vector<std::string> needs = Take(DependsGetFileModuleDependencies(both, project_), true);
  // Sorted because the order of the list is not fixed.
  std::sort(needs.begin(), needs.end());
  EXPECT_EQ((std::vector<std::string>{"<null>", "k"}), needs);
  // m is required from user.f90 even though two files provide it.
  EXPECT_EQ(std::vector<std::string>{"m"}, Take(DependsGetFileModuleDependencies(user, project_), true));
  EXPECT_TRUE(Take(DependsGetFileModuleDependencies(other, project_), true).empty());
}

// main.f90 sits in src/. disk.inc is found beside the project file and extra/dir.inc through an
// include directory, both by absolute name. member.inc is found as a project file and named by its
// relative name. An absolute INCLUDE is kept as written, and none.inc, found nowhere, is left out.
TEST_F(FortranDependsTest, IncludesResolveAgainstProjectDirectoriesAndFiles) {
  vrtest::MakeDirs(dir_.Path("extra"));
  dir_.Write("disk.inc", "x = 1\n");         // beside the project file, not a project file
  dir_.Write("extra/dir.inc", "x = 1\n");    // only in an include directory
  int32_t member = AddFile("inc/member.inc", "x = 1\n");
  IndexingSetRelativeFileName(member, "inc/member.inc");
  int32_t full = AddFile("inc/full.inc", "x = 1\n");
  std::string full_path = dir_.Path("inc/full.inc");
  int32_t main = AddFile("src/main.f90", "include 'disk.inc'\ninclude 'member.inc'\ninclude '" +
                                             full_path + "'\ninclude 'dir.inc'\ninclude 'none.inc'\n");
  (void)full;
  PerformDependencyCheck(main, "gfortran");

  std::string project_file = dir_.Path("p.prj");
  // A Project built by hand, carrying p's id, name, project file and fresh default options.
  Project project = {project_, const_cast<char *>("p"), const_cast<char *>(project_file.c_str()),
                     InitializeProjectOptions("p"), 0};
  ASSERT_NE(nullptr, project.options);
  TextList *directories = &project.options->file_options->include_directories;
  *directories = AddBuildDirectory(*directories, dir_.Path("extra").c_str());

  std::vector<std::string> all = Take(DependsGetFileIncludes(main, &project, 0), false);
  std::sort(all.begin(), all.end());
  std::vector<std::string> expected = {dir_.Path("disk.inc"), dir_.Path("extra/dir.inc"), full_path,
                                       "inc/member.inc"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, all);

  // With the flag set to 1, only includes that are files of the project remain, so disk.inc and
  // extra/dir.inc drop out.
  std::vector<std::string> project_only = Take(DependsGetFileIncludes(main, &project, 1), false);
  std::sort(project_only.begin(), project_only.end());
  expected = {full_path, "inc/member.inc"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, project_only);

  EXPECT_EQ(nullptr, DependsGetFileIncludes(main, nullptr, 0));
  FreeProjectOptions(project.options);
}

TEST_F(FortranDependsTest, PreprocessorIncludesAreIncludeDependencies) {
  // a.F90 includes a project file, which includes one beside it that is not
  // a project file, and a file found through an include directory outside
  // the project directory; the Fortran INCLUDE is still read from the text.
  vrtest::TempDir outside;
  outside.Write("out.h", "! outside\n");
  // A project file, named by its relative name, that itself includes y.h beside it.
  int32_t member = AddFile("src/x.inc", "integer, parameter :: n = 3\n#include \"y.h\"\n");
  IndexingSetRelativeFileName(member, "src/x.inc");
  dir_.Write("src/y.h", "! nested\n");
  dir_.Write("src/f.inc", "x = 1\n");
  int32_t user = AddFile("src/a.F90",
                         "program a\n#include \"x.inc\"\n#include \"x.inc\"\n"
                         "#include <out.h>\ninclude 'f.inc'\nend program\n");

  std::string project_file = dir_.Path("p.prj");
  Project project = {project_, const_cast<char *>("p"), const_cast<char *>(project_file.c_str()),
                     InitializeProjectOptions("p"), 0};
  ASSERT_NE(nullptr, project.options);
  TextList *directories = &project.options->file_options->include_directories;
  *directories = AddBuildDirectory(*directories, outside.Path("").c_str());
  ScanOptions scan;
  SetScanProject(&scan, project_, project.options);
  PerformDependencyCheck(user, "gfortran", &scan);

  // Each file once, by its absolute name; the source itself is not among
  // them.
  std::vector<std::string> names = {dir_.Path("src/x.inc"), dir_.Path("src/y.h"),
                                    outside.Path("out.h"), dir_.Path("src/f.inc")};
  std::sort(names.begin(), names.end());
  std::string listed;
  for (const std::string &name : names) listed += (listed.empty() ? "" : ",") + name;
  // The names are joined in sorted order, the order the expected line needs.
  EXPECT_EQ("provided:  | required:  | included: " + listed, Relations(user, project_));
  // The rules name a project file as the project does and other files
  // relative to the project directory when inside it.
  std::vector<std::string> all = Take(DependsGetFileIncludes(user, &project, 0), false);
  std::sort(all.begin(), all.end());
  // (the Fortran INCLUDE is found beside the source, as the compiler finds
  // it.)
  std::vector<std::string> expected = {"src/f.inc", "src/x.inc", "src/y.h", outside.Path("out.h")};
  std::sort(expected.begin(), expected.end());
  // out.h lies outside the project directory and stays absolute. The rest are named relative to
  // the project directory, and f.inc is found beside the source.
  EXPECT_EQ(expected, all);
  // Files in the project's tree and in the include directories it names are
  // its own, listed in the project or not.
  std::vector<std::string> project_only = Take(DependsGetFileIncludes(user, &project, 1), false);
  std::sort(project_only.begin(), project_only.end());
  EXPECT_EQ(expected, project_only);
  FreeProjectOptions(project.options);
}

// Module names match after lowering, so "use Morvel" in b.f90 makes p use morvel. p does not use
// plots, which only a file of project one provides. FortranGetFileModules returns null for a file
// of another project, a null project, an id of -1 or a file disabled in the project.
TEST_F(FortranDependsTest, ModuleQueriesForTheMakefileWriter) {
  int32_t single_project = IndexingInsertProject("one", dir_.Path("one.prj").c_str());
  int32_t plot = AddFile("plot.f90", "use morvel\nmodule plots\n", single_project);
  int32_t a = AddFile("a.f90", "module a\n");
  int32_t b = AddFile("b.f90", "use Morvel\n");
  for (int32_t file : {plot, a, b}) PerformDependencyCheck(file, "gfortran");

  EXPECT_TRUE(FortranFileUsesModule(plot, "morvel"));
  EXPECT_FALSE(FortranFileUsesModule(a, "morvel"));
  EXPECT_TRUE(FortranProjectUsesModule(single_project, "morvel"));
  EXPECT_FALSE(FortranProjectUsesModule(single_project, "other"));
  EXPECT_TRUE(FortranProjectUsesModule(project_, "morvel"));
  EXPECT_FALSE(FortranProjectUsesModule(project_, "plots"));

  std::string project_file = dir_.Path("p.prj");
  Project project = {project_, const_cast<char *>("p"), const_cast<char *>(project_file.c_str()),
                     nullptr, 0};
  EXPECT_EQ(std::vector<std::string>{"a"}, Take(FortranGetFileModules(a, &project), true));
  EXPECT_EQ(nullptr, FortranGetFileModules(plot, &project));  // member of another project
  EXPECT_EQ(nullptr, FortranGetFileModules(a, nullptr));
  EXPECT_EQ(nullptr, FortranGetFileModules(-1, &project));
  IndexingSetFileEnabled(a, project_, 0);
  EXPECT_EQ(nullptr, FortranGetFileModules(a, &project));
}

// Taking the lock a second time after the release must succeed again, with LockDependencies
// answering 1.
TEST_F(FortranDependsTest, LockCanBeTakenAndReleased) {
  ASSERT_EQ(1, LockDependencies());
  ReleaseDependencies();
  ASSERT_EQ(1, LockDependencies());
  ReleaseDependencies();
}

}  // namespace
