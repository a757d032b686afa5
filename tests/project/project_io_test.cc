/*
 * Tests FixJson's repair of unescaped backslashes and the loader that turns a JSON project file
 * into a Project plus rows in the index's projects, folders, files and project_files tables. The
 * Loader fixture writes project text into the ProjectTest scratch directory and loads it with
 * stderr captured. Each test then checks the returned Project fields and queries the index with
 * SQL. Further cases cover odd document shapes, parse errors and unreadable files, the
 * options-only readers, and resolving the target named by another project file. Tests that load
 * more than once call vrtest::ResetIndex in between, so row counts and ids start again.
 */
#include "project/project_io.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "index/index_files.h"
#include "index/index_projects.h"
#include "project/project.h"
#include "support/project_fixture.h"
#include "util/owned.h"

namespace {

using vrtest::QueryInt;
using vrtest::QueryText;

using Options = OwnedOptions;
using Text = MallocText;

// Maps null to "<null>" so EXPECT_EQ can compare C strings that may be null as std::string and
// still print something readable on failure.
std::string Str(const char *text) { return text ? text : "<null>"; }

// A backslash already paired with a quote or another backslash is kept, as in the second case.
// Backslashes before n and u are doubled even though those are valid JSON escapes. A backslash
// before a real newline character is left alone. With three backslashes in a row ("a\\\\\\b"), the
// pair stays and the third is doubled, giving four. A trailing backslash is doubled, but a leading
// one is not.
TEST(FixJson, DoublesLoneBackslashesOnly) {
  struct Case {
    const char *in;
    const char *out;
  };
  const Case cases[] = {
      {R"({"f":"C:\Users\me\x.f90"})", R"({"f":"C:\\Users\\me\\x.f90"})"},
      {R"({"q":"say \"hi\" \\ ok"})", R"({"q":"say \"hi\" \\ ok"})"},
      {R"({"n":"a\nb\u0041"})", R"({"n":"a\\nb\\u0041"})"},
      {"\\x", "\\x"},  // the first character is copied as it is
      {"a\\", "a\\\\"},
      {"a\\\nb", "a\\\nb"},
      {"a\\\\\\b", "a\\\\\\\\b"},
      {"", ""},
      {"x", "x"},
  };
  for (const Case &c : cases) {
    Text fixed(FixJson(c.in));
    EXPECT_EQ(Str(c.out), Str(fixed.get())) << c.in;
  }
  // Null input gives null, not an empty string.
  EXPECT_EQ(nullptr, FixJson(nullptr));
}

// The input is 1 + 1000*2 + 1 = 2002 characters and the expected output is 1 + 1000*3 + 2 = 3003.
// This checks that every lone backslash is doubled across a long text, including the final one.
TEST(FixJson, LongRunsOfLoneBackslashes) {
  std::string text = "x", expected = "x";
  for (int i = 0; i < 1000; i++) {
    text += "\\a";
    expected += "\\\\a";
  }
  text += "\\";
  expected += "\\\\";
  Text fixed(FixJson(text.c_str()));
  EXPECT_EQ(expected, Str(fixed.get()));
}

// Fixture whose helpers write and load a project file and map scratch-relative paths to canonical
// ones for comparing against stored names.
class Loader : public vrtest::ProjectTest {
 protected:
  // Writes `text` as the project file `name` in the scratch directory and
  // loads it; stderr is captured into err_.
  Project *LoadText(const std::string &name, const std::string &text) {
    // Kept in path_ so tests can compare p->filename with the exact path that was loaded.
    path_ = dir_.Write(name, text);
    // Capture starts just before the load and GetCapturedStderr ends it, so err_ holds only what
    // this one load printed.
    testing::internal::CaptureStderr();
    Project *project = LoadProject(path_.c_str(), nullptr);
    err_ = testing::internal::GetCapturedStderr();
    return project;
  }
  std::string Real(const std::string &relative) {
    // With a null buffer, realpath allocates the result, hence the free below. A missing file
    // gives a "<missing ...>" marker instead of null, so a comparison fails visibly.
    char *real = realpath(dir_.Path(relative).c_str(), nullptr);
    std::string result = real ? real : "<missing " + relative + ">";
    free(real);
    return result;
  }
  int64_t FileId(const std::string &name) {
    return QueryInt(("SELECT id FROM files WHERE name='" + name + "'").c_str());
  }

  // Full path of the file most recently written by LoadText.
  std::string path_;
  // Everything the last LoadText wrote to stderr; empty means no warning or error.
  std::string err_;
};

// A project file as the development environment writes it, with Windows
// paths that were never escaped.
const char kDemo[] = R"({
  "Name": "Demo",
  "Layout": {"Panels": 2},
  "Root": {
    "Folders": [
      {"Name": "-Sources",
       "Folders": [{"Name": "+Nested", "Files": [{"filename": "src\deep\d.f90"}]}],
       "Files": [
         {"filename": "src\main.f90", "enabled": "1", "open": "true", "panel": 0},
         {"filename": "src\mathmod.f90"},
         {"filename": "src\old.f", "enabled": 2}
       ]},
      {"Name": "Headers", "Files": [{"filename": "inc\defs.inc", "enabled": 0}]}
    ],
    "Files": [{"filename": "readme.txt"}]
  },
  "Options": {"Revision": 2, "Target": "bin\hello",
              "File Options": {"Include Directories": ["inc"]}},
  "Tools": [{"Name": "x"}]
})";

TEST_F(Loader, ProjectAsTheIdeWritesIt) {
  // Every listed source is created except readme.txt, so canonical names can be checked and the
  // missing-file case is covered too.
  for (const char *file :
       {"src/main.f90", "src/mathmod.f90", "src/old.f", "src/deep/d.f90", "inc/defs.inc"})
    dir_.Write(file, "! source\n");

  // kDemo holds lone backslashes such as "src\main.f90", so it only parses after they are
  // repaired. The target "bin\hello" comes back as "bin/hello".
  Project *p = LoadText("demo.prj", kDemo);
  ASSERT_NE(nullptr, p) << err_;
  // Unknown keys such as "Layout" and "Tools" must load without any message.
  EXPECT_EQ("", err_);
  EXPECT_EQ(path_, Str(p->filename));
  EXPECT_EQ(0, p->modified);
  // The display name is the project file's base name without its extension, followed by the target
  // in parentheses. The makefile name below is also derived from "demo".
  EXPECT_STREQ("demo (bin/hello)", p->name);
  EXPECT_EQ("demo (bin/hello)", QueryText("SELECT name FROM projects WHERE id=101"));
  EXPECT_STREQ("Makefile.demo", p->options->build_options->makefile);
  EXPECT_STREQ("inc", p->options->file_options->include_directories->text);

  // Folders depth first in document order, with their state markers.
  EXPECT_EQ("Sources", QueryText("SELECT name FROM folders WHERE id=102"));
  // "-Sources" is stored as "Sources" with state 1, and "+Nested" as "Nested" with state 0. The
  // marker character is stripped from the name.
  EXPECT_EQ(1, QueryInt("SELECT state FROM folders WHERE id=102"));
  EXPECT_EQ("Nested", QueryText("SELECT name FROM folders WHERE id=103"));
  EXPECT_EQ(102, QueryInt("SELECT parent FROM folders WHERE id=103"));
  EXPECT_EQ(0, QueryInt("SELECT state FROM folders WHERE id=103"));
  EXPECT_EQ("Headers", QueryText("SELECT name FROM folders WHERE id=104"));
  // Top-level folders have parent 101, the same number the project row has.
  EXPECT_EQ(101, QueryInt("SELECT parent FROM folders WHERE id=104"));

  // Files: subfolders before files, canonical names, names as written.
  EXPECT_EQ(Real("src/deep/d.f90"), QueryText("SELECT name FROM files WHERE id=1000001"));
  EXPECT_EQ(Real("src/main.f90"), QueryText("SELECT name FROM files WHERE id=1000002"));
  // relative_name keeps the written path with its backslash turned into a slash.
  EXPECT_EQ("src/main.f90", QueryText("SELECT relative_name FROM files WHERE id=1000002"));
  EXPECT_EQ("inc/defs.inc", QueryText("SELECT relative_name FROM files WHERE id=1000005"));
  EXPECT_EQ(103, QueryInt("SELECT folder FROM project_files WHERE file=1000001"));
  EXPECT_EQ(102, QueryInt("SELECT folder FROM project_files WHERE file=1000002"));
  EXPECT_EQ(104, QueryInt("SELECT folder FROM project_files WHERE file=1000005"));
  // Files listed directly under "Root" belong to the root folder.
  EXPECT_EQ(GetRoot(p), QueryInt("SELECT folder FROM project_files WHERE file=1000006"));

  // Enabled: "1" yes, 2 and 0 no, absent keeps the index's default.
  EXPECT_TRUE(IndexingIsFileEnabled(1000002, 101));
  EXPECT_TRUE(IndexingIsFileEnabled(1000003, 101));
  EXPECT_FALSE(IndexingIsFileEnabled(1000004, 101));
  EXPECT_FALSE(IndexingIsFileEnabled(1000005, 101));
  // One row for each of the six listed files, including readme.txt, which does not exist.
  EXPECT_EQ(6, QueryInt("SELECT COUNT(*) FROM files"));

  // A file that does not exist is registered under its joined path.
  std::string readme = QueryText("SELECT name FROM files WHERE id=1000006");
  // Real("") is the canonical scratch directory, and the missing file is joined onto it.
  EXPECT_EQ(Real("") + "/readme.txt", readme);
}

TEST_F(Loader, RevisionOneOptionsAndPassing) {
  // With "Passing" set, the stored "Filename" replaces the path the file was read from, and
  // "Modified": "TRUE" sets modified to 1. Files resolve against that stored directory, giving
  // /q/a.f90. Without "Revision", "Build Directory" is read directly under "Options".
  Project *p = LoadText("flat.vrprj", R"({"Passing": 1, "Filename": "/q/real.prj",
    "Modified": "TRUE", "Root": {"Files": [{"filename": "a.f90"}]},
    "Options": {"Type": 0, "Target": "app", "Build Directory": "out"}})");
  ASSERT_NE(nullptr, p) << err_;
  EXPECT_STREQ("/q/real.prj", p->filename);
  EXPECT_EQ(1, p->modified);
  EXPECT_STREQ("real (app)", p->name);
  EXPECT_STREQ("Makefile.real", p->options->build_options->makefile);
  EXPECT_STREQ("out", p->options->file_options->build_directory);
  EXPECT_EQ("/q/a.f90", QueryText("SELECT name FROM files"));
}

TEST_F(Loader, UnknownRevisionWarnsOnceAndLoads) {
  // An unknown revision 7 prints one warning and still loads, but "Target": "x" is not taken; the
  // built-in "target" remains.
  Project *p = LoadText("r7.prj", R"({"Options": {"Revision": 7, "Target": "x"}})");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("Vendrel Warning - WARN: Project option revision too high\n\n", err_);
  EXPECT_STREQ("target", p->options->target);
}

TEST_F(Loader, ShapesWithoutDefinedMeaning) {
  // No "Root": a project without folders or files.
  ASSERT_NE(nullptr, LoadText("a.prj", R"({"Name": "x"})"));
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM files"));
  // Clears the index so the next load's counts and ids start fresh.
  vrtest::ResetIndex();

  // A "Root" that is not an object, "Options" that is not an object.
  Project *p = LoadText("b.prj", R"({"Root": [1, 2], "Options": "Revision"})");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ("", err_);
  // Neither the array "Root" nor the string "Options" produces an error, and the options keep
  // their built-in type 0.
  EXPECT_EQ(0, p->options->type);
  vrtest::ResetIndex();

  // "Folders" and "Files" that are not arrays; folders without a usable name.
  p = LoadText("c.prj", R"({"Root": {"Folders": [
      {"Name": {"x": 1}, "Files": [{"filename": "skipped.f90"}]},
      {"Files": [{"filename": "unnamed.f90"}]},
      {"Name": ["y"], "Folders": [{"Name": "inner"}]},
      "not a folder",
      {"Name": "kept", "Folders": {"Name": "z"}, "Files": "w.f90"},
      {"Name": 42, "Files": [{"filename": "n.f90"}]}],
    "Files": [{"filename": "top.f90"}]}})");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(2, QueryInt("SELECT COUNT(*) FROM folders WHERE parent IS NOT NULL"));
  EXPECT_EQ("kept", QueryText("SELECT name FROM folders WHERE id=102"));
  EXPECT_EQ("42", QueryText("SELECT name FROM folders WHERE id=103"));
  EXPECT_EQ(2, QueryInt("SELECT COUNT(*) FROM files"));
  // n.f90 gets the first id because folders are walked before the root's own files.
  EXPECT_EQ("n.f90", QueryText("SELECT base_name FROM files WHERE id=1000001"));
  EXPECT_EQ("top.f90", QueryText("SELECT base_name FROM files WHERE id=1000002"));
}

TEST_F(Loader, FileListedInTwoFoldersIsOneRowWithTwoReferences) {
  // "x.f90" and "./x.f90" resolve to the same file, so one files row counts both references.
  dir_.Write("x.f90", "");
  Project *p = LoadText("two.prj", R"({"Root": {"Folders": [
      {"Name": "A", "Files": [{"filename": "x.f90"}]},
      {"Name": "B", "Files": [{"filename": "./x.f90"}]}]}})");
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM files"));
  EXPECT_EQ(2, QueryInt("SELECT refcount FROM files"));
  EXPECT_EQ(2, QueryInt("SELECT COUNT(*) FROM project_files"));
}

TEST_F(Loader, DeeplyNestedFoldersDoNotExhaustTheStack) {
  // 100000 levels of nesting plus the leaf give depth + 1 non-root folders. A walk that took one
  // call frame per level could overrun the stack at this depth.
  const int depth = 100000;
  std::string text = "{\"Root\":{\"Folders\":[";
  for (int i = 0; i < depth; i++) text += "{\"Name\":\"d\",\"Folders\":[";
  text += "{\"Name\":\"leaf\",\"Files\":[{\"filename\":\"deep.f90\"}]}";
  for (int i = 0; i < depth; i++) text += "]}";
  text += "]}}";
  Project *p = LoadText("deep.prj", text);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(depth + 1, QueryInt("SELECT COUNT(*) FROM folders WHERE parent IS NOT NULL"));
  EXPECT_EQ(1, QueryInt("SELECT COUNT(*) FROM files"));
}

TEST_F(Loader, ParseFailuresAreReported) {
  // The console shows the loader's texts without their markup.
  const std::string banner = "Project Loading Error\n";
  EXPECT_EQ(nullptr, LoadText("bad.prj", "this is not JSON"));
  // The banner must be the first thing on stderr (find returns 0). With a .prj name, the hint
  // about not being a project file is left out.
  EXPECT_EQ(0, err_.find(banner + "An error occurred loading the project.  "
                                  "The project JSON was malformed.\n"))
      << err_;
  EXPECT_NE(std::string::npos, err_.find("Corvane support")) << err_;
  EXPECT_EQ(std::string::npos, err_.find("might not be a Vendrel project")) << err_;

  // A .txt name adds the hint that the file may not be a project at all.
  EXPECT_EQ(nullptr, LoadText("bad.txt", "this is not JSON"));
  EXPECT_NE(std::string::npos,
            err_.find("\nThe selected file might not be a Vendrel project.  Please use "
                      "Open... in the File menu for normal files.\n"))
      << err_;

  struct Case {
    const char *text;
    const char *message;
  };
  // Each kind of parse failure maps to its own sentence: text that ends early, a number with a
  // leading zero, and a mismatched bracket.
  const Case cases[] = {
      {R"({"Root": {)", "The project JSON was incomplete."},
      {R"({"a": 01})", "The project JSON contains an illegal character."},
      {R"({"a": 1]})", "The project JSON was malformed."},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(nullptr, LoadText("p.prj", c.text)) << c.text;
    EXPECT_NE(std::string::npos, err_.find(c.message)) << c.text << "\n" << err_;
  }
  // Failed loads leave no project row behind.
  EXPECT_EQ(0, QueryInt("SELECT COUNT(*) FROM projects"));
}

// A missing file and an empty file both give null without printing anything, unlike parse
// failures.
TEST_F(Loader, UnreadableFilesFailSilently) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, LoadProject(dir_.Path("missing.prj").c_str(), nullptr));
  EXPECT_EQ(nullptr, LoadProject(dir_.Write("empty.prj", "").c_str(), nullptr));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(Loader, OptionsOnly) {
  // Null text, incomplete JSON, no "Options" and a non-object "Options" all give null.
  EXPECT_EQ(nullptr, LoadProjectOptionsOnly(nullptr));
  EXPECT_EQ(nullptr, LoadProjectOptionsOnly(R"({"Options": )"));
  EXPECT_EQ(nullptr, LoadProjectOptionsOnly(R"({"Root": {}})"));
  EXPECT_EQ(nullptr, LoadProjectOptionsOnly(R"({"Options": 3})"));

  // Only the built-in defaults: the user's default options are not applied.
  WriteDefaultOptions(R"({"Revision": 2, "File Options": {"Build Directory": "userdir"}})");
  Options flat(LoadProjectOptionsOnly(R"({"Options": {}})"));
  ASSERT_NE(nullptr, flat);
  EXPECT_STREQ("ignored.so", flat->target);  // revision 1 without "Type": a shared library
  // "build" is the built-in default, not the user's "userdir".
  EXPECT_STREQ("build", flat->file_options->build_directory);

  dir_.Write("sub/lib.prj", R"({"Options": {"Revision": 2, "Type": 2, "Target": "out\\libm.a"}})");
  Options from_file(LoadProjectOptionsOnlyFromFile(dir_.Path("sub/lib.prj").c_str()));
  ASSERT_NE(nullptr, from_file);
  EXPECT_EQ(2, from_file->type);
  EXPECT_STREQ("out/libm.a", from_file->target);
  EXPECT_EQ(nullptr, LoadProjectOptionsOnlyFromFile(dir_.Path("none.prj").c_str()));
}

// A relative target is joined to the project file's directory even when it does not exist. An
// absolute target is kept unchanged. An existing target comes back canonical, so "../bin/app"
// resolves out of sub.
TEST_F(Loader, TargetOfAnotherProjectFile) {
  dir_.Write("sub/lib.prj", R"({"Options": {"Revision": 2, "Type": 2, "Target": "libm.a"}})");
  dir_.Write("sub/abs.prj", R"({"Options": {"Revision": 2, "Target": "/opt/x/app"}})");
  dir_.Write("sub/built.prj", R"({"Options": {"Revision": 2, "Target": "../bin/app"}})");
  dir_.Write("bin/app", "");

  Text relative(GetProjectTargetFromProjectFile(dir_.Path("sub/lib.prj").c_str()));
  EXPECT_EQ(Real("sub") + "/libm.a", Str(relative.get()));
  Text absolute(GetProjectTargetFromProjectFile(dir_.Path("sub/abs.prj").c_str()));
  EXPECT_STREQ("/opt/x/app", absolute.get());
  Text existing(GetProjectTargetFromProjectFile(dir_.Path("sub/built.prj").c_str()));
  EXPECT_EQ(Real("bin/app"), Str(existing.get()));
  // Null and missing project files both give null.
  EXPECT_EQ(nullptr, GetProjectTargetFromProjectFile(nullptr));
  EXPECT_EQ(nullptr, GetProjectTargetFromProjectFile(dir_.Path("none.prj").c_str()));
}

}  // namespace
