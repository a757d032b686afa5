/*
 * Tests project options: the built-in defaults, target name rules, build directory lists and flag
 * merging. It also tests the Project model: creating a project, deriving display and makefile
 * names from the project file, resolving paths against it, and registering folders and files in
 * the index. Plain TESTs work on options alone. ProjectModel tests use the ProjectTest fixture for
 * a fresh index and scratch directory and check both struct fields and SQL rows.
 */
#include "project/project.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "index/index_files.h"
#include "index/index_projects.h"
#include "support/project_fixture.h"
#include "util/owned.h"
#include "util/heap.h"

namespace {

using vrtest::QueryInt;
using vrtest::QueryText;

using Options = OwnedOptions;
using Text = MallocText;

std::string Str(const char *text) { return text ? text : "<null>"; }

// Counts nodes by following next; a null list counts 0.
int CountNodes(TextList list) {
  int n = 0;
  for (; list; list = list->next) n++;
  return n;
}

// Pins every default that InitializeProjectOptions(nullptr) fills in, including which strings stay
// null and which are empty.
TEST(InitializeProjectOptions, BuiltInDefaults) {
  Options o(InitializeProjectOptions(nullptr));
  ASSERT_NE(nullptr, o);
  EXPECT_STREQ("target", o->target);
  EXPECT_EQ(nullptr, o->icon);
  EXPECT_EQ(0, o->type);
  EXPECT_EQ(0, o->windows_gui);
  EXPECT_EQ(0, o->architecture);
  EXPECT_STREQ("build", o->file_options->build_directory);
  EXPECT_STREQ("modules", o->file_options->module_directory);
  ASSERT_EQ(1, CountNodes(o->file_options->library_directories));
  EXPECT_STREQ("Default Library Directory", o->file_options->library_directories->text);
  ASSERT_EQ(1, CountNodes(o->file_options->include_directories));
  EXPECT_STREQ("Default Include Directory", o->file_options->include_directories->text);
  EXPECT_STREQ("", o->compiler_flags->fortran_flags);
  EXPECT_STREQ("", o->compiler_flags->c_flags);
  EXPECT_STREQ("", o->compiler_flags->link_flags);
  EXPECT_EQ(0, o->linker_options->static_linking_mode);
  EXPECT_EQ(1, o->linker_options->build_import_library);
  EXPECT_EQ(0, o->linker_options->link_lapack);
  EXPECT_EQ(0, o->linker_options->link_mpi_library);
  EXPECT_STREQ("Makefile", o->build_options->makefile);
  EXPECT_EQ(1, o->build_options->auto_makefile);
  EXPECT_EQ(1, o->build_options->build_dependencies);
  EXPECT_EQ(1, o->build_options->auto_management);
  EXPECT_EQ(nullptr, o->launch_options->executable);
  EXPECT_STREQ("", o->launch_options->command_line_arguments);
  EXPECT_STREQ("", o->launch_options->working_directory);
  EXPECT_EQ(1, o->launch_options->keep_console);
  EXPECT_EQ(1, o->launch_options->build_before_launch);
  EXPECT_EQ(0, o->launch_options->launch_using_mpi);
  EXPECT_STREQ("generic", o->code_generation->processor);
  EXPECT_EQ(0, o->code_generation->cpu_specific);
  EXPECT_EQ(0, o->code_generation->optimization_mode);
  EXPECT_EQ(0, o->code_generation->aggressive_loops);
  EXPECT_EQ(0, o->code_generation->link_time_optimization);
  EXPECT_EQ(1, o->code_generation->debugging);
  EXPECT_EQ(0, o->code_generation->profiling);
  EXPECT_STREQ("Default (small)", o->code_generation->memory_model);
  const FortranOptions *f = o->fortran_options;
  EXPECT_EQ(0, f->line_length + f->default_double_for_real + f->cray_pointers +
                   f->runtime_diagnostics + f->use_c_preprocessor + f->enable_openmp +
                   f->enable_coarrays + f->initialize_variables_to_zero +
                   f->floating_point_exception_trap +
                   f->disable_floating_point_exception_warnings);
  EXPECT_EQ(nullptr, f->enforce_standard);

  // A non-null argument becomes the initial target.
  Options seeded(InitializeProjectOptions("ignored"));
  EXPECT_STREQ("ignored", seeded->target);
  // Freeing null options must do nothing.
  FreeProjectOptions(nullptr);
}

struct TargetCase {
  int32_t type;
  const char *in;
  const char *out;
};

TEST(EnsureProjectOptionsTargetName, SharedLibrariesEndInSo) {
  // For type 1, lower-case .dll, .exe and .dylib, and upper-case .DLL, are replaced by .so, so
  // "engine.DLL" gives "engine.so". "engine.EXE" and "lib.DYLIB" get .so appended instead. .so and
  // .SO are kept. A dot before the last slash is not an extension, so "a.b/dll" becomes
  // "a.b/dll.so". An empty name becomes "target", with .so added only for type 1.
  const TargetCase cases[] = {
      {1, "engine", "engine.so"},          {1, "engine.dll", "engine.so"},
      {1, "engine.DLL", "engine.so"},      {1, "engine.so", "engine.so"},
      {1, "engine.SO", "engine.SO"},       {1, "engine.exe", "engine.so"},
      {1, "engine.EXE", "engine.EXE.so"},  {1, "libx.so.1", "libx.so.1.so"},
      {1, "lib.dylib", "lib.so"},          {1, "lib.DYLIB", "lib.DYLIB.so"},
      {1, "out/exe", "out/exe.so"},        {1, "a.b/dll", "a.b/dll.so"},
      {1, "exe", "exe.so"},                {1, "", "target.so"},
      {0, "engine.dll", "engine.dll"},     {2, "libx", "libx"},
      {0, "", "target"},                   {2, "", "target"},
  };
  for (const TargetCase &c : cases) {
    Options o(InitializeProjectOptions(c.in));
    o->type = c.type;
    EnsureProjectOptionsTargetName(o.get());
    EXPECT_STREQ(c.out, o->target) << c.type << " " << c.in;
  }
  Options o(InitializeProjectOptions(nullptr));
  // The target is freed before nulling so the options still own every string they point to; a null
  // target is then replaced by "target".
  free(o->target);
  o->target = nullptr;
  EnsureProjectOptionsTargetName(o.get());
  EXPECT_STREQ("target", o->target);
  // Null options must be ignored.
  EnsureProjectOptionsTargetName(nullptr);
}

TEST(BuildDirectories, AddKeepsOneCopyAndRemoveGoesByIdentity) {
  Options o(InitializeProjectOptions(nullptr));
  TextList &libs = o->file_options->library_directories;
  TextList before = libs;
  // Adding text already in the list, or null, returns the same head unchanged.
  EXPECT_EQ(before, AddBuildDirectory(libs, "Default Library Directory"));
  EXPECT_EQ(before, AddBuildDirectory(libs, nullptr));
  libs = AddBuildDirectory(libs, "/opt/lib");
  ASSERT_EQ(2, CountNodes(libs));
  // A new entry goes at the tail, after the existing default.
  EXPECT_STREQ("/opt/lib", libs->next->text);

  TextList stranger = AddBuildDirectory(nullptr, "x");
  // A list that belongs to neither option field removes nothing from either.
  RemoveAllBuildDirectories(o.get(), stranger);
  EXPECT_EQ(2, CountNodes(libs));
  EXPECT_EQ(1, CountNodes(o->file_options->include_directories));
  // The options do not hold the stranger list, so it is freed here.
  ClearSimpleHeapNodes(stranger);

  // Passing one of the option lists empties exactly that list, sets its field to null and leaves
  // the other intact.
  RemoveAllBuildDirectories(o.get(), o->file_options->include_directories);
  EXPECT_EQ(nullptr, o->file_options->include_directories);
  EXPECT_EQ(2, CountNodes(libs));
  RemoveAllBuildDirectories(o.get(), libs);
  EXPECT_EQ(nullptr, o->file_options->library_directories);
}

struct MergeCase {
  const char *first;
  const char *second;
  const char *merged;  // null: no result
};

TEST(MergeOneProjectFlagSet, SharedWordsFollowTheSecondText) {
  // Runs of blanks collapse to single blanks, and two empty texts give null. A word may appear
  // twice in the result, as -ly does in the second case and y in the last.
  const MergeCase cases[] = {
      {"a b c", "b d", "a b c d"},
      {"-lx -ly", "-ly -lz -lx", "-ly -lz -lx -ly"},
      {"", "-O2 -g", "-O2 -g"},
      {"-O2 -g", "", "-O2 -g"},
      {"", "", nullptr},
      {"a", "a", "a"},
      {"a  b", "c", "a b c"},
      {"x y", "y x", "y x y"},
  };
  for (const MergeCase &c : cases) {
    Text merged(MergeOneProjectFlagSet(c.first, c.second));
    EXPECT_EQ(Str(c.merged), Str(merged.get())) << "'" << c.first << "' + '" << c.second << "'";
  }
  // Null for both texts gives null.
  Text from_nulls(MergeOneProjectFlagSet(nullptr, nullptr));
  EXPECT_EQ(nullptr, from_nulls);
}

class ProjectModel : public vrtest::ProjectTest {};

TEST_F(ProjectModel, NewProjectIsRegisteredWithDefaults) {
  // Seeds rand so each run starts from the same generator state.
  srand(1);
  Project *p = NewProject();
  ASSERT_NE(nullptr, p);
  // The first project registered in a fresh index gets id 101.
  EXPECT_EQ(101, p->project_id);
  EXPECT_EQ(nullptr, p->filename);
  EXPECT_EQ(0, p->modified);
  EXPECT_STREQ("Untitled (target)", p->name);
  EXPECT_EQ("Untitled (target)", QueryText("SELECT name FROM projects WHERE id=101"));
  EXPECT_EQ(GetRoot(p), QueryInt("SELECT id FROM folders WHERE project=101 AND parent IS NULL"));
  EXPECT_EQ("Untitled (target)", QueryText("SELECT name FROM folders WHERE project=101"));
  std::string syntax = QueryText("SELECT syntax_dir FROM projects WHERE id=101");
  EXPECT_NE(std::string::npos, syntax.find("vrX_tempdir_")) << syntax;

  // A random placeholder makefile name until the project file is known.
  const char *makefile = p->options->build_options->makefile;
  // "Makefile." is 9 characters, plus 4 capital letters, for 13 in all.
  ASSERT_EQ(13u, strlen(makefile));
  EXPECT_EQ(0, strncmp(makefile, "Makefile.", 9));
  for (int i = 9; i < 13; i++) EXPECT_TRUE(makefile[i] >= 'A' && makefile[i] <= 'Z') << makefile;
}

TEST_F(ProjectModel, UserDefaultOptionsOverlayTheBuiltIns) {
  // "Type" is given as the string "2" yet is read as 2. Keys not named, such as the module
  // directory, keep their built-in values.
  WriteDefaultOptions(R"({"Revision":2,"Type":"2","File Options":{"Build Directory":"obj"},)"
                      R"("Fortran Options":{"Enforce Standard":"f2008"}})");
  Project *p = NewProject();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(2, p->options->type);
  EXPECT_STREQ("obj", p->options->file_options->build_directory);
  EXPECT_STREQ("f2008", p->options->fortran_options->enforce_standard);
  EXPECT_STREQ("modules", p->options->file_options->module_directory);
}

TEST_F(ProjectModel, UnusableDefaultOptionsKeepTheBuiltIns) {
  // Empty text, broken JSON and an unknown revision 9 each leave the built-in values untouched.
  for (const char *text : {"", "not json {", "{\"Revision\":9,\"Type\":2}"}) {
    WriteDefaultOptions(text);
    Options o(InitializeProjectOptions(nullptr));
    ApplyDefaultOptions(o.get());
    EXPECT_EQ(0, o->type) << text;
    EXPECT_STREQ("build", o->file_options->build_directory) << text;
  }
}

TEST_F(ProjectModel, DisplayAndMakefileNamesFollowTheProjectFile) {
  Project *p = NewProject();
  ASSERT_NE(nullptr, p);
  // The target is freed and replaced with a strdup copy so the options keep owning a heap string.
  free(p->options->target);
  p->options->target = strdup("hello");
  SetProjectFilename(p, "/p/demo.prj");
  SetProjectName(p);
  EXPECT_STREQ("demo (hello)", p->name);
  EXPECT_EQ("demo (hello)", QueryText("SELECT name FROM projects WHERE id=101"));
  EXPECT_STREQ("Makefile.demo", p->options->build_options->makefile);

  // Only the last extension is dropped, so "a.b.vrprj" gives "a.b".
  SetProjectFilename(p, "/p/a.b.vrprj");
  SetProjectName(p);
  EXPECT_STREQ("a.b (hello)", p->name);
  Text managed(GetAutoManagedMakefileName(p));
  EXPECT_STREQ("Makefile.a.b", managed.get());

  // Without automatic management the makefile name stays as it is.
  p->options->build_options->auto_management = 0;
  SetProjectFilename(p, "/p/other.prj");
  EXPECT_STREQ("Makefile.a.b", p->options->build_options->makefile);
  UpdateProjectMakefileName(p);
  EXPECT_STREQ("Makefile.a.b", p->options->build_options->makefile);
  // A null project must be ignored.
  SetProjectFilename(nullptr, "/x.prj");
}

TEST_F(ProjectModel, PathsResolveAgainstTheProjectFile) {
  Project *p = NewProject();
  ASSERT_NE(nullptr, p);
  // Before the project has a file name, every path derived from it is null.
  EXPECT_EQ(nullptr, Text(GetProjectDir(p)));
  EXPECT_EQ(nullptr, Text(GetProjectAbsBuildDir(p)));
  EXPECT_EQ(nullptr, Text(GetAbsoluteFileNameUsingProject("a.f90", p)));

  SetProjectFilename(p, "/nonexistent/p/demo.prj");
  // The directory keeps its trailing slash even though it does not exist. A relative build
  // directory is joined as text, and a backslash in a file name becomes a slash.
  EXPECT_STREQ("/nonexistent/p/", Text(GetProjectDir(p)).get());
  EXPECT_STREQ("/nonexistent/p/build", Text(GetProjectAbsBuildDir(p)).get());
  EXPECT_STREQ("/nonexistent/p/src/a.f90",
               Text(GetAbsoluteFileNameUsingProject("src\\a.f90", p)).get());
  EXPECT_STREQ("/abs/b.f90", Text(GetAbsoluteFileNameUsingProject("/abs/b.f90", p)).get());
  EXPECT_EQ(nullptr, Text(GetAbsoluteFileNameUsingProject(nullptr, p)));

  free(p->options->file_options->build_directory);
  p->options->file_options->build_directory = strdup("/abs/out");
  // An absolute build directory comes back unchanged; a null one gives null.
  EXPECT_STREQ("/abs/out", Text(GetProjectAbsBuildDir(p)).get());
  free(p->options->file_options->build_directory);
  p->options->file_options->build_directory = nullptr;
  EXPECT_EQ(nullptr, Text(GetProjectAbsBuildDir(p)));

  // An existing directory comes back canonical.
  dir_.Write("out/keep", "");
  SetProjectFilename(p, (dir_.path() + "/demo.prj").c_str());
  // The trailing slash is dropped because the existing directory is returned by its canonical
  // path.
  p->options->file_options->build_directory = strdup("out/");
  char *real = realpath((dir_.path() + "/out").c_str(), nullptr);
  EXPECT_STREQ(real, Text(GetProjectAbsBuildDir(p)).get());
  free(real);
}

TEST_F(ProjectModel, FilesAndFoldersAndMembership) {
  Project *p = NewProject();
  ASSERT_NE(nullptr, p);
  const int32_t root = GetRoot(p);
  const int32_t src = NewFolder(root, "src");
  // A null name gives the folder the name "Folder".
  const int32_t unnamed = NewFolder(src, nullptr);
  ASSERT_GE(unnamed, 0);
  EXPECT_EQ("Folder", QueryText(("SELECT name FROM folders WHERE id=" +
                                 std::to_string(unnamed)).c_str()));
  // An invalid parent gives -1 and registers nothing.
  EXPECT_EQ(-1, NewFolder(-1, "orphan"));

  const int32_t a = NewFile(unnamed, "/p/src/a.f90");
  ASSERT_GE(a, 0);
  // The same file listed again reuses its row and counts a second reference.
  EXPECT_EQ(a, NewFile(src, "/p/src/a.f90"));
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM files"));
  EXPECT_EQ(2, QueryInt("SELECT refcount FROM files"));
  EXPECT_EQ(2, QueryInt("SELECT COUNT(*) FROM project_files"));
  // A null path gives -1.
  EXPECT_EQ(-1, NewFile(src, nullptr));

  EXPECT_EQ(1, IsProjectFileInProject(a, p));
  EXPECT_EQ(0, IsProjectFileInProject(a + 1, p));
  // IsFileProbablyInProject matches by base name ignoring case, so "/elsewhere/A.F90" counts.
  // IsFileInProject below needs the exact full path.
  EXPECT_EQ(1, IsFileProbablyInProject("/elsewhere/A.F90", p));
  EXPECT_EQ(0, IsFileProbablyInProject("/p/src/b.f90", p));
  EXPECT_EQ(0, IsFileProbablyInProject("/p/src/a.f90", nullptr));
  EXPECT_EQ(0, IsFileProbablyInProject(nullptr, p));
  EXPECT_EQ(1, IsFileInProject("/p/src/a.f90", p));
  EXPECT_EQ(0, IsFileInProject("/elsewhere/a.f90", p));
}

}  // namespace
