/*
 * Tests the name builders and the target marker. Built, module and object names come back as
 * allocated text, or null on bad input, and each test passes them through Take. Relative
 * directories are joined as text, while an existing product under an absolute directory comes back
 * as its real path. CreateDirectorySwitch writes a compiler switch to a stream and returns a
 * status code. WriteTargetMarker writes the target name into <build directory>/<project file
 * name>.target, removing the other markers there; it returns 1 when it writes and 0 otherwise.
 */
#include "view/names.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "index/index_files.h"
#include "view/build_view.h"
#include "view/directory_texts.h"
#include "project/project.h"
#include "settings/compiler_directories.h"
#include "support/index_fixture.h"
#include "support/makefile_env.h"
#include "support/test_support.h"

namespace {

// Frees the returned text and maps null to <null>, so expected failures fit in the tables.
std::string Take(char *text) {
  std::string s = text ? text : "<null>";
  free(text);
  return s;
}

// The canonical form of an existing path, as CombinePaths gives it.
std::string Real(const std::string &path) {
  char resolved[PATH_MAX];
  // If realpath fails, for example because the path does not exist, the path is returned
  // unchanged.
  return realpath(path.c_str(), resolved) ? resolved : path;
}

TEST(BuiltFilename, ReplacesTheLastExtension) {
  struct {
    const char *file, *directory, *extension, *name;
  } cases[] = {
      {"src/solver.f90", "vrt-build", "o", "vrt-build/solver.o"},
      {"/p/src/main.c", "vrt-build", "o", "vrt-build/main.o"},
      {"README", "vrt-build", "o", "vrt-build/README.o"},
      {"x.tar.gz", "vrt-build", "o", "vrt-build/x.tar.o"},
      {"a.b.f90", "vrt-build", "o", "vrt-build/a.b.o"},
      {"C:\\p\\src\\win.F90", "vrt-build/", "o", "vrt-build/win.o"},
      {"icon.ico", "/nonexistent/vrt/b", "res", "/nonexistent/vrt/b/icon.res"},
      {"src/main.f90", "", "o", "main.o"},
      {"src/main.f90", nullptr, "o", "main.o"},
      {nullptr, "vrt-build", "o", "<null>"},
      {"main.f90", "vrt-build", nullptr, "<null>"},
  };
  // Only the text after the last dot is replaced, and a name without a dot gets the extension
  // added. The source's directories are dropped, backslash-separated ones too, and a trailing
  // slash on the directory is not doubled. An empty or null directory gives the bare name, and a
  // null file or extension gives null.
  for (const auto &c : cases)
    EXPECT_EQ(c.name, Take(GetBuiltFilenameUsingFilename(c.file, c.directory, c.extension)))
        << (c.file ? c.file : "null");
}

// An object that exists under an absolute build directory comes back as its real path, compared
// here through Real.
TEST(BuiltFilename, ExistingNamesComeBackAbsolute) {
  vrtest::TempDir dir;
  dir.Write("build/main.o", "");
  EXPECT_EQ(Real(dir.Path("build/main.o")),
            Take(GetBuiltFilenameUsingFilename("src/main.f90", dir.Path("build").c_str(), "o")));
}

// A relative build or module directory is joined as text, even when the
// product exists relative to the current directory: the make tool reads the
// name in the project directory, which need not be the current one.
TEST(BuiltFilename, RelativeNamesDoNotDependOnTheCurrentDirectory) {
  vrtest::TempDir dir;
  dir.Write("build/main.o", "");
  dir.Write("modules/m.mod", "");
  dir.Write("build/demo.prj.target", "");
  char saved[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  // Moving into the temporary directory makes build/main.o, modules/m.mod and the marker exist
  // relative to the current directory, yet all three names stay relative.
  ASSERT_EQ(0, chdir(dir.path().c_str()));
  EXPECT_EQ("build/main.o", Take(GetBuiltFilenameUsingFilename("src/main.f90", "build", "o")));
  EXPECT_EQ("modules/m.mod", Take(GetModuleFilename("m", "modules")));
  Project project = {};
  // Default options are used; the expected marker name shows that they build into build, joined as
  // text with nothing from /elsewhere in front.
  ProjectOptions *options = InitializeProjectOptions(nullptr);
  project.options = options;
  project.filename = const_cast<char *>("/elsewhere/demo.prj");
  EXPECT_EQ("build/demo.prj.target", Take(GetTargetMarkerFilename(&project)));
  FreeProjectOptions(options);
  ASSERT_EQ(0, chdir(saved));
}

TEST(ModuleFilename, ModulesAndSubmodules) {
  struct {
    const char *module, *directory, *name;
  } cases[] = {
      {"mathmod", "vrt-modules", "vrt-modules/mathmod.mod"},
      {"mathmod", "", "mathmod.mod"},
      {"mathmod", nullptr, "mathmod.mod"},
      {"shapes:circle", "vrt-modules", "vrt-modules/shapes@circle.smod"},
      {"a:b:c", "vrt-modules", "vrt-modules/a@b@c.smod"},
      {"shapes:circle", "", "shapes@circle.smod"},
      {nullptr, "vrt-modules", "<null>"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.name, Take(GetModuleFilename(c.module, c.directory))) << (c.module ? c.module : "null");
}

class FileNamesTest : public vrtest::IndexTest {};

TEST_F(FileNamesTest, ObjectsOnlyForCompiledSources) {
  struct {
    const char *file, *object;
  } cases[] = {
      {"/p/src/main.f90", "vrt-build/main.o"},
      {"/p/src/legacy.F", "vrt-build/legacy.o"},
      {"/p/csrc/util.c", "vrt-build/util.o"},
      {"/p/csrc/util.h", "<null>"},
      {"/p/src/common.inc", "<null>"},
      {"/p/res/app.rc", "<null>"},
      {"/p/lib/libm.a", "<null>"},
      {"/p/obj/x.o", "<null>"},
      {"/p/sub/sub.prj", "<null>"},
  };
  // Only the Fortran and C sources get an object in the build directory; headers, includes,
  // resource scripts, libraries, objects and project files give null.
  for (const auto &c : cases) {
    int32_t id = IndexingInsertFile(c.file);
    ASSERT_GE(id, 0) << c.file;
    EXPECT_EQ(c.object, Take(GetObjectFilenameForId(id, "vrt-build"))) << c.file;
  }
  // A negative id and an id that the index does not hold both give null.
  EXPECT_EQ("<null>", Take(GetObjectFilenameForId(-1, "vrt-build")));
  EXPECT_EQ("<null>", Take(GetObjectFilenameForId(4242424, "vrt-build")));
}

TEST(SafeDirectory, EscapesParenthesesOrTurnsBackslashes) {
  struct {
    const char *path, *safe;
  } cases[] = {
      {"/opt/x(86)/inc", "/opt/x\\(86\\)/inc"},
      {"/opt/(a)(b)", "/opt/\\(a\\)\\(b\\)"},
      {"/opt/x(86)\\inc", "/opt/x\\(86\\)\\inc"},  // backslashes stay when escaping
      {"C:\\vendrel\\include", "C:/vendrel/include"},
      {"/home/u/my proj/inc", "/home/u/my proj/inc"},
      {"", ""},
      {nullptr, "<null>"},
  };
  // Parentheses are escaped with backslashes, and any backslashes already there are then left
  // alone; a path with no parentheses has its backslashes turned into slashes. Spaces are kept,
  // empty gives empty and null gives null.
  for (const auto &c : cases)
    EXPECT_EQ(c.safe, Take(GenerateGCCSafeDirectory(c.path, 0))) << (c.path ? c.path : "null");
}

TEST(SafeDirectory, RequireExisting) {
  vrtest::TempDir dir;
  vrtest::MakeDirs(dir.Path("x(86)"));
  dir.Write("file", "");
  // With the second argument 1, the path must be an existing directory, or the result is null, as
  // for the missing path and the regular file. With 0, a missing path is returned unchanged.
  EXPECT_EQ(dir.Path("x\\(86\\)"), Take(GenerateGCCSafeDirectory(dir.Path("x(86)").c_str(), 1)));
  EXPECT_EQ("<null>", Take(GenerateGCCSafeDirectory(dir.Path("missing").c_str(), 1)));
  EXPECT_EQ("<null>", Take(GenerateGCCSafeDirectory(dir.Path("file").c_str(), 1)));
  EXPECT_EQ(dir.Path("missing"), Take(GenerateGCCSafeDirectory(dir.Path("missing").c_str(), 0)));
}

struct Switch {
  int result;
  std::string text;
};

// Captures what CreateDirectorySwitch writes in an open_memstream buffer. The stream is closed
// before the buffer is read, because the buffer and size are only brought up to date on flush or
// close.
Switch WriteSwitch(const char *letter, const char *directory, const char *base, int must_exist) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  Switch s{CreateDirectorySwitch(letter, directory, base, must_exist, stream), ""};
  fclose(stream);
  s.text = buffer;
  free(buffer);
  return s;
}

TEST(DirectorySwitch, WritesQuotedOrEscapedPaths) {
  struct {
    const char *letter, *directory, *base;
    int must_exist, result;
    const char *text;
  } cases[] = {
      {"I", "/home/u/my proj/inc", nullptr, 0, 1, "-I\"/home/u/my proj/inc\" "},
      {"I", "/opt/x(86)/inc", nullptr, 0, 1, "-I/opt/x\\(86\\)/inc "},
      {"L", "/nonexistent/vrt/lib", nullptr, 0, 1, "-L/nonexistent/vrt/lib "},
      {"J", "mods", "/nonexistent/vrt/base/", 0, 1, "-J/nonexistent/vrt/base/mods "},
      {"J", "vrt-mods", nullptr, 0, 1, "-Jvrt-mods "},
      {"I", "/nonexistent/vrt/inc", nullptr, 1, -2, ""},
      {"I", nullptr, nullptr, 1, -2, ""},
      {"I", nullptr, nullptr, 0, -1, ""},
      {"I", "$(%VRT_UNCLOSED", nullptr, 0, -1, ""},
  };
  // A path with a space is quoted, and one with parentheses is escaped instead. A relative
  // directory is put after the base, and each switch ends in a space. 1 means written; -2 means a
  // directory that must exist does not, null included; -1 means a null directory when existence is
  // not asked for, or an unclosed $(% reference. On failure nothing is written.
  for (const auto &c : cases) {
    Switch s = WriteSwitch(c.letter, c.directory, c.base, c.must_exist);
    EXPECT_EQ(c.result, s.result) << (c.directory ? c.directory : "null");
    EXPECT_EQ(c.text, s.text) << (c.directory ? c.directory : "null");
  }
}

TEST(DirectorySwitch, ExistingAndEnvironmentDirectories) {
  vrtest::TempDir dir;
  vrtest::MakeDirs(dir.Path("project/modules"));
  vrtest::MakeDirs(dir.Path("my inc"));
  std::string base = dir.Path("project/");
  Switch relative = WriteSwitch("J", "modules", base.c_str(), 1);
  EXPECT_EQ(1, relative.result);
  // When existence is asked for, the directory relative to the base comes back as its real path.
  EXPECT_EQ("-J" + Real(dir.Path("project/modules")) + " ", relative.text);

  // $(%VRT_ROOT) is expanded from the environment, which is set here for this scope; the expanded
  // path holds a space, so it is quoted.
  vrtest::ScopedEnv root("VRT_ROOT", dir.path().c_str());
  Switch expanded = WriteSwitch("I", "$(%VRT_ROOT)/my inc", nullptr, 1);
  EXPECT_EQ(1, expanded.result);
  EXPECT_EQ("-I\"" + dir.Path("my inc") + "\" ", expanded.text);
  Switch missing = WriteSwitch("I", "$(%VRT_ROOT)/none", nullptr, 1);
  EXPECT_EQ(-2, missing.result);
  EXPECT_EQ("", missing.text);
}

// A project file <dir>/demo.prj building into `build_directory`.
struct MarkerProject {
  FileOptions files{};
  ProjectOptions options{};
  Project project{};
  std::string filename;

  // project.options points at options, options.file_options at files, and project.filename into
  // filename, so this object must stay where it was built; a copy would keep pointing at the
  // original's members.
  MarkerProject(const std::string &project_file, const char *build_directory) : filename(project_file) {
    files.build_directory = const_cast<char *>(build_directory);
    options.file_options = &files;
    options.target = const_cast<char *>("demo");
    project.options = &options;
    project.filename = filename.data();
  }
};

// The marker name joins the build directory, the project file's base name and .target. A null
// build directory, a null project filename or a null project gives null.
TEST(TargetMarker, Name) {
  MarkerProject p("/nonexistent/vrt/demo.prj", "vrt-build");
  EXPECT_EQ("vrt-build/demo.prj.target", Take(GetTargetMarkerFilename(&p.project)));
  p.files.build_directory = nullptr;
  EXPECT_EQ("<null>", Take(GetTargetMarkerFilename(&p.project)));
  p.files.build_directory = const_cast<char *>("vrt-build");
  p.project.filename = nullptr;
  EXPECT_EQ("<null>", Take(GetTargetMarkerFilename(&p.project)));
  EXPECT_EQ("<null>", Take(GetTargetMarkerFilename(nullptr)));
}

// Besides a stale marker, the build directory holds a plain file, a hidden .target file, a
// directory named like a marker, and a link named like one that points outside; a sibling
// directory holds another marker.
TEST(TargetMarker, WrittenOnceRemovingOnlyOtherMarkersOfItsDirectory) {
  vrtest::TempDir dir;
  dir.Write("build/other.prj.target", "other");
  dir.Write("build/notes.txt", "keep");
  dir.Write("build/.hidden.target", "keep");
  dir.Write("build/nested.target/inner.target", "keep");
  dir.Write("outside.target", "keep");
  ASSERT_EQ(0, symlink(dir.Path("outside.target").c_str(), dir.Path("build/link.target").c_str()));
  dir.Write("sibling/another.prj.target", "keep");
  MarkerProject p(dir.Path("demo.prj"), "build");

  // 1 means the marker was written, holding the target name. Of all these files only
  // other.prj.target is removed; the link stays, and the file it points to keeps its content.
  EXPECT_EQ(1, WriteTargetMarker(&p.project));
  EXPECT_EQ("demo", vrtest::ReadFile(dir.Path("build/demo.prj.target")));
  EXPECT_FALSE(vrtest::PathExists(dir.Path("build/other.prj.target")));
  for (const char *kept : {"build/notes.txt", "build/.hidden.target", "build/nested.target/inner.target",
                           "outside.target", "sibling/another.prj.target"})
    EXPECT_EQ("keep", vrtest::ReadFile(dir.Path(kept))) << kept;
  EXPECT_EQ("keep", vrtest::ReadFile(dir.Path("build/link.target")));

  // A second build finds its marker and changes nothing.
  dir.Write("build/third.prj.target", "third");
  p.options.target = const_cast<char *>("renamed");
  // 0 means the marker was found. Its content keeps the old target name, and the later third
  // marker is not removed.
  EXPECT_EQ(0, WriteTargetMarker(&p.project));
  EXPECT_EQ("demo", vrtest::ReadFile(dir.Path("build/demo.prj.target")));
  EXPECT_EQ("third", vrtest::ReadFile(dir.Path("build/third.prj.target")));
}

TEST(TargetMarker, WildcardsInTheBuildDirectoryMatchNothingElse) {
  vrtest::TempDir dir;
  dir.Write("b*/stale.prj.target", "stale");
  dir.Write("bx/other.prj.target", "keep");
  dir.Write("by/demo.prj.target", "keep");
  MarkerProject p(dir.Path("demo.prj"), "b*");
  // b* is taken as a literal directory name: its stale marker is removed, while the markers in bx
  // and by stay.
  EXPECT_EQ(1, WriteTargetMarker(&p.project));
  EXPECT_EQ("demo", vrtest::ReadFile(dir.Path("b*/demo.prj.target")));
  EXPECT_FALSE(vrtest::PathExists(dir.Path("b*/stale.prj.target")));
  EXPECT_EQ("keep", vrtest::ReadFile(dir.Path("bx/other.prj.target")));

  // An existing marker is found by its name, not as a pattern.
  dir.Write("b[x]/demo.prj.target", "old");
  dir.Write("b[x]/other.prj.target", "keep");
  MarkerProject q(dir.Path("demo.prj"), "b[x]");
  // Nothing is written, so both the old marker and b[x]/other.prj.target stay as they were.
  EXPECT_EQ(0, WriteTargetMarker(&q.project));
  EXPECT_EQ("old", vrtest::ReadFile(dir.Path("b[x]/demo.prj.target")));
  EXPECT_EQ("keep", vrtest::ReadFile(dir.Path("b[x]/other.prj.target")));
}

TEST(TargetMarker, AbsoluteBuildDirectory) {
  vrtest::TempDir dir;
  vrtest::MakeDirs(dir.Path("out"));
  dir.Write("out/old.target", "old");
  std::string out = dir.Path("out");
  MarkerProject p(dir.Path("proj/demo.prj"), out.c_str());
  // An absolute build directory is used as it is, not joined to the project's directory, and
  // old.target, which lacks the .prj part, is removed too.
  EXPECT_EQ(1, WriteTargetMarker(&p.project));
  EXPECT_EQ("demo", vrtest::ReadFile(dir.Path("out/demo.prj.target")));
  EXPECT_FALSE(vrtest::PathExists(dir.Path("out/old.target")));
}

TEST(TargetMarker, NothingWithoutABuildDirectory) {
  vrtest::TempDir dir;
  MarkerProject p(dir.Path("demo.prj"), "build");
  // With the build directory missing, nothing is written and the directory is not created; a null
  // build directory, a null filename or a null project also gives 0.
  EXPECT_EQ(0, WriteTargetMarker(&p.project));
  EXPECT_FALSE(vrtest::PathExists(dir.Path("build")));
  p.files.build_directory = nullptr;
  EXPECT_EQ(0, WriteTargetMarker(&p.project));
  p.project.filename = nullptr;
  EXPECT_EQ(0, WriteTargetMarker(&p.project));
  EXPECT_EQ(0, WriteTargetMarker(nullptr));
}

}  // namespace
