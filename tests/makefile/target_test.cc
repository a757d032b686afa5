// The link target, its inputs and the object list file.

#include "makefile/target.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "index/index_files.h"
#include "index/index_projects.h"
#include "view/build_view.h"
#include "view/names.h"
#include "support/makefile_fixture.h"

namespace {

// Shared helpers for the target tests: Target captures GenerateTarget's output,
// AddSourcesWithEntrySizes makes objects of chosen entry lengths, and Quoted formats expected
// entries.
class TargetTest : public vrtest::MakefileTest {
 protected:
  // GenerateTarget writes for project_ using the fixture's current progress and target-marker
  // options, so tests set options_ before calling.
  std::string Target() {
    return Capture([&](FILE *f) {
      GenerateTarget(&project_, options_.simple_progress, f, options_.use_target_markers);
    });
  }

  // Sources whose objects build/<stem>.o take `sizes[i]` characters each as
  // entries (name + 3); stems sort in the order given.
  std::vector<std::string> AddSourcesWithEntrySizes(const std::vector<int> &sizes) {
    std::vector<std::string> objects;
    for (size_t i = 0; i < sizes.size(); i++) {
      // "build/" + stem + ".o" + 3 characters of quoting and space.
      std::string stem = "s" + std::to_string(100 + i);
      // An entry is "build/" (6) + stem + ".o" (2) + 3, i.e. stem length + 11. For 96, the stem
      // "s100" (4) is padded with 81 x's to 85 characters. Each size must be at least 15. The
      // numbers 100, 101, … keep the stems sorting in the given order.
      stem += std::string(sizes[i] - 11 - stem.size(), 'x');
      AddSource("src/" + stem + ".f90");
      objects.push_back("build/" + stem + ".o");
    }
    return objects;
  }

  // Each name gets a leading space and double quotes, matching how entries appear in prerequisite
  // lists and link lines.
  std::string Quoted(const std::vector<std::string> &names, size_t from = 0) {
    std::string text;
    for (size_t i = from; i < names.size(); i++) text += " \"" + names[i] + "\"";
    return text;
  }
};

// An entry is a space, the quoted name and nothing else, so its length is the name's length + 3.
// "build" measures 8 without writing because the file is null, a null name counts 0, and "a b.o"
// writes 8 characters.
TEST_F(TargetTest, WriteObjectInModeCountsNameAndQuoting) {
  EXPECT_EQ(0, WriteObjectInMode(nullptr, nullptr));
  EXPECT_EQ(8, WriteObjectInMode(nullptr, "build"));  // measuring only
  int n = 0;
  EXPECT_EQ(" \"a b.o\"", Capture([&](FILE *f) { n = WriteObjectInMode(f, "a b.o"); }));
  EXPECT_EQ(8, n);
}

// With no files, the prerequisite list and link inputs are empty, while the link command and the
// all rule marked .SYMBOLIC are still written.
TEST_F(TargetTest, ProjectWithoutFiles) {
  EXPECT_EQ(
      "\"demo\": \n\t@echo Generating demo\n\t@$(FC) -o \"demo\" $(SPECIALFLAGS) $(LDIR) "
      "$(PRJ_LFLAGS)\n\nall: \"demo\" .SYMBOLIC\n\n",
      Target());
}

// 32 entries of 96 characters total exactly 3072, and at that total every object still goes on the
// link line itself.
TEST_F(TargetTest, ExactlyThresholdNamesEveryObjectOnTheLinkLine) {
  std::vector<std::string> objects = AddSourcesWithEntrySizes(std::vector<int>(32, 96));  // 3072
  options_.simple_progress = 0;
  EXPECT_EQ("\"demo\": " + Quoted(objects) + "\n\t$(FC) -o \"demo\" $(SPECIALFLAGS)" + Quoted(objects) +
                " $(LDIR) $(PRJ_LFLAGS)\n\nall: \"demo\" .SYMBOLIC\n\n",
            Target());
}

// At 3073 the first object stays on the link line and the remaining 31 are echoed into
// build/objects.lst, the first with ">" to truncate and the rest with ">>". The list is passed to
// the linker as "-Wl,@build/objects.lst"; a bare tab line follows the echoes.
TEST_F(TargetTest, OneCharacterMoreUsesTheObjectList) {
  std::vector<int> sizes(32, 96);
  sizes[31] = 97;  // 3073
  std::vector<std::string> objects = AddSourcesWithEntrySizes(sizes);
  std::string echoes;
  for (size_t i = 1; i < objects.size(); i++) {
    echoes += "\n\t@echo \"" + objects[i] + "\"" + (i == 1 ? " > " : " >> ") + "\"build/objects.lst\"";
  }
  EXPECT_EQ("\"demo\": " + Quoted(objects) + "\n\t@echo Creating Object List" + echoes +
                "\n\t\n\t@echo Generating demo\n\t@$(FC) -o \"demo\" $(SPECIALFLAGS) \"" + objects[0] +
                "\" \"-Wl,@build/objects.lst\" $(LDIR) $(PRJ_LFLAGS)\n\nall: \"demo\" .SYMBOLIC\n\n",
            Target());
}

// Two 1600-character entries (3200) exceed 3072, so one echo writes the second object. Without
// progress there is no "Creating Object List" echo and no '@'.
TEST_F(TargetTest, ObjectListWithTwoSourcesEchoesOneWithoutProgress) {
  options_.simple_progress = 0;
  std::vector<std::string> objects = AddSourcesWithEntrySizes({1600, 1600});
  EXPECT_EQ("\"demo\": " + Quoted(objects) + "\n\techo \"" + objects[1] +
                "\" > \"build/objects.lst\"\n\t\n\t$(FC) -o \"demo\" $(SPECIALFLAGS) \"" + objects[0] +
                "\" \"-Wl,@build/objects.lst\" $(LDIR) $(PRJ_LFLAGS)\n\nall: \"demo\" .SYMBOLIC\n\n",
            Target());
}

// A static library is made anew by one archiver command into a temporary
// name and renamed over the target: members of renamed or removed sources
// never stay behind, and an interrupted archive never looks up to date.
TEST_F(TargetTest, StaticLibraryWithALongListArchivesTheListOnce) {
  // 1600 + 1600 + 100 = 3300 uses the list. The archiver reads it as "@build/objects.lst" without
  // -Wl, since $(AR) is called directly.
  project_.options->type = 2;
  SetText(&project_.options->target, "libdemo.a");
  std::vector<std::string> objects = AddSourcesWithEntrySizes({1600, 1600, 100});
  EXPECT_EQ("\"libdemo.a\": " + Quoted(objects) + "\n\t@echo Creating Object List\n\t@echo \"" + objects[1] +
                "\" > \"build/objects.lst\"\n\t@echo \"" + objects[2] +
                "\" >> \"build/objects.lst\"\n\t\n\t@echo Generating libdemo.a\n\t@$(RM) \"build/libdemo.a.tmp\"" +
                "\n\t@$(AR) rcs \"build/libdemo.a.tmp\" \"" + objects[0] + "\" \"@build/objects.lst\"" +
                "\n\t@mv -f \"build/libdemo.a.tmp\" \"libdemo.a\"\n\nall: \"libdemo.a\" .SYMBOLIC\n\n",
            Target());
}

// The prebuilt object and library are prerequisites, named through Path, but only the build/
// objects of sources are archived. Each entry carries its own leading space, hence two spaces
// after the colon.
TEST_F(TargetTest, StaticLibraryArchivesOnlySourceObjects) {
  project_.options->type = 2;
  SetText(&project_.options->target, "libdemo.a");
  AddSource("src/a.f90");
  AddSource("lib/extra.o");
  AddSource("lib/libz.a");
  AddSource("src/b.c");
  EXPECT_EQ("\"libdemo.a\":  \"build/a.o\" \"build/b.o\" \"" + Path("lib/extra.o") + "\" \"" +
                Path("lib/libz.a") +
                "\"\n\t@echo Generating libdemo.a\n\t@$(RM) \"build/libdemo.a.tmp\"\n\t@$(AR) rcs "
                "\"build/libdemo.a.tmp\" \"build/a.o\" \"build/b.o\"\n\t@mv -f \"build/libdemo.a.tmp\" "
                "\"libdemo.a\"\n\nall: \"libdemo.a\" .SYMBOLIC\n\n",
            Target());
}

// The switches between the output name and the inputs.
TEST_F(TargetTest, LinkSwitches) {
  // The table reads static_mode as bits: 1 gives -static-libgfortran, 2 -static-libgcc, 4
  // -static-libstdc++, and 7 a single -static. Coarrays use -fcoarray=single, or -fcoarray=lib
  // when the MPI library is linked, and MPI alone adds nothing. -shared precedes $(SPECIALFLAGS)
  // for type 1, and the import flag changes nothing here because "demo" is not a .dll.
  struct Case {
    int type, static_mode, import, openmp, coarrays, mpi, profiling, lto;
    const char *switches;
  } cases[] = {
      {0, 0, 1, 0, 0, 0, 0, 0, " $(SPECIALFLAGS)"},
      {0, 1, 1, 0, 0, 0, 0, 0, " $(SPECIALFLAGS) -static-libgfortran"},
      {0, 3, 1, 0, 0, 0, 0, 0, " $(SPECIALFLAGS) -static-libgfortran -static-libgcc"},
      {0, 4, 1, 0, 0, 0, 0, 0, " $(SPECIALFLAGS) -static-libstdc++"},
      {0, 6, 1, 0, 0, 0, 0, 0, " $(SPECIALFLAGS) -static-libgcc -static-libstdc++"},
      {0, 7, 1, 0, 0, 0, 0, 0, " $(SPECIALFLAGS) -static"},
      // An import library only for a Windows target (below).
      {1, 0, 1, 0, 0, 0, 0, 0, " -shared $(SPECIALFLAGS)"},
      {1, 0, 0, 0, 0, 0, 0, 0, " -shared $(SPECIALFLAGS)"},
      {0, 0, 1, 1, 0, 0, 0, 0, " $(SPECIALFLAGS) -fopenmp"},
      {0, 0, 1, 0, 1, 0, 0, 0, " $(SPECIALFLAGS) -fcoarray=single"},
      {0, 0, 1, 0, 1, 1, 0, 0, " $(SPECIALFLAGS) -fcoarray=lib"},
      {0, 0, 1, 0, 0, 1, 0, 0, " $(SPECIALFLAGS)"},
      {0, 0, 1, 0, 0, 0, 1, 1, " $(SPECIALFLAGS) -pg -flto"},
      {0, 7, 1, 1, 1, 0, 0, 1, " $(SPECIALFLAGS) -static -fopenmp -fcoarray=single -flto"},
  };
  AddSource("src/main.f90");
  // The options are changed in place, so every case sets all eight fields to avoid carrying values
  // over from the previous one.
  for (const Case &c : cases) {
    ProjectOptions *o = project_.options;
    o->type = c.type;
    o->linker_options->static_linking_mode = c.static_mode;
    o->linker_options->build_import_library = c.import;
    o->linker_options->link_mpi_library = c.mpi;
    o->fortran_options->enable_openmp = c.openmp;
    o->fortran_options->enable_coarrays = c.coarrays;
    o->code_generation->profiling = c.profiling;
    o->code_generation->link_time_optimization = c.lto;
    std::string text = Target();
    // The search expects the progress form ('@' prefix), which is the fixture's default.
    EXPECT_NE(std::string::npos,
              text.find(std::string("\t@$(FC) -o \"demo\"") + c.switches +
                        " \"build/main.o\" $(LDIR) $(PRJ_LFLAGS)\n"))
        << c.switches << "\n"
        << text;
  }
}

// A shared library named .dll gets its import library beside it when asked
// for; one named .so never does.
TEST_F(TargetTest, ImportLibraryOnlyForADll) {
  AddSource("src/main.f90");
  project_.options->type = 1;
  // demo.dll → "demo.dll.a". wanted requires the import option plus a name longer than four
  // characters ending in ".dll" or ".DLL", so "dll" alone and "libdemo.so" never get one. The
  // second check confirms no other form of the switch appears.
  for (const char *target : {"demo.dll", "DEMO.DLL", "libdemo.so", "dll"}) {
    SetText(&project_.options->target, target);
    for (int import : {0, 1}) {
      project_.options->linker_options->build_import_library = import;
      const std::string name(target);
      const bool wanted = import == 1 && name.size() > 4 && (name.substr(name.size() - 4) == ".dll" ||
                                                             name.substr(name.size() - 4) == ".DLL");
      const std::string text = Target();
      EXPECT_EQ(wanted, text.find(" -shared -Wl,--out-implib=\"" + name + ".a\" $(SPECIALFLAGS)") !=
                            std::string::npos)
          << target << " " << import << "\n"
          << text;
      EXPECT_EQ(wanted, text.find("out-implib") != std::string::npos) << target << " " << import;
    }
  }
}

// Inputs go in this order: objects from build/, then other object files, then libraries (.a before
// .so as added), whatever order the files were added in. The header appears nowhere.
TEST_F(TargetTest, LibrariesComeAfterAllObjects) {
  AddSource("lib/aaa.a");
  AddSource("src/main.f90");
  AddSource("lib/mmm.so");
  AddSource("obj/zz.o");
  AddSource("src/inc.h");
  const std::string inputs = " \"build/main.o\" \"" + Path("obj/zz.o") + "\" \"" + Path("lib/aaa.a") +
                             "\" \"" + Path("lib/mmm.so") + "\"";
  std::string text = Target();
  EXPECT_EQ("\"demo\": " + inputs + "\n\t@echo Generating demo\n\t@$(FC) -o \"demo\" $(SPECIALFLAGS)" + inputs +
                " $(LDIR) $(PRJ_LFLAGS)\n\nall: \"demo\" .SYMBOLIC\n\n",
            text);
}

// Neither a disabled source nor a disabled library may show up anywhere in the target text.
TEST_F(TargetTest, DisabledFilesAreNoInputs) {
  AddSource("src/main.f90");
  AddSource("src/old.f90", false);
  AddSource("lib/libold.a", false);
  std::string text = Target();
  EXPECT_EQ(std::string::npos, text.find("old")) << text;
}

// The marker file build/demo.prj.target is added to the prerequisites so the target relinks when
// it changes, but it is not passed to $(FC).
TEST_F(TargetTest, TargetMarkerIsAPrerequisiteButNoLinkInput) {
  options_.use_target_markers = 1;
  AddSource("src/main.f90");
  EXPECT_EQ(
      "\"demo\":  \"build/main.o\" \"build/demo.prj.target\"\n\t@echo Generating demo\n\t@$(FC) -o "
      "\"demo\" $(SPECIALFLAGS) \"build/main.o\" $(LDIR) $(PRJ_LFLAGS)\n\nall: \"demo\" .SYMBOLIC\n\n",
      Target());
}

// Sub-project targets: libraries are linked (last), programs are only
// prerequisites.
TEST_F(TargetTest, SubprojectTargets) {
  // A program sub-project's target is only a prerequisite, while a library sub-project's target is
  // also linked, after the objects. Both are resolved in their sub-project's folder.
  tmp_.Write("tool/tool.prj", R"({"Options": {"Revision": 2, "Type": 0, "Target": "tool"}})");
  tmp_.Write("math/math.prj", R"({"Options": {"Revision": 2, "Type": 2, "Target": "libmath.a"}})");
  AddSource("math/math.prj");
  AddSource("src/main.f90");
  AddSource("tool/tool.prj");
  const std::string library = " \"" + Path("math/libmath.a") + "\"";
  const std::string tool = " \"" + Path("tool/tool") + "\"";
  EXPECT_EQ("\"demo\":  \"build/main.o\"" + tool + library +
                "\n\t@echo Generating demo\n\t@$(FC) -o \"demo\" $(SPECIALFLAGS) \"build/main.o\"" + library +
                " $(LDIR) $(PRJ_LFLAGS)\n\nall: \"demo\" .SYMBOLIC\n\n",
            Target());
}

// Libraries that library sub-projects link with: each once, each after every
// library that links with it, the listed order kept otherwise; the ones the
// makefile has no rule of its own for exist once their sub-project is built.
TEST_F(TargetTest, LibrariesOfLibrariesFollowTheirUsers) {
  // A Link entry names a library, the library sub-project it comes from (empty for the listed
  // ones) and the libraries it uses. Each library with a made_by gets a "library: made_by
  // .EXISTSONLY" rule, so make accepts it once the sub-project that writes it has run.
  struct Link {
    const char *library, *made_by, *uses;  // uses: blank-separated
  };
  const struct Case {
    const char *listed;  // the project's library sub-projects' targets, in file order
    std::vector<Link> links;
    const char *inputs;
    const char *rules;
  } cases[] = {
      {"ml.a", {}, " \"ml.a\"", ""},
      {"ml.a", {{"ml.a", "", "sh.a"}, {"sh.a", "ml.a", ""}}, " \"ml.a\" \"sh.a\"",
       "\"sh.a\": \"ml.a\" .EXISTSONLY\n\n"},
      // Listed before its user: moved after it.
      {"a_sh.a b_ml.a", {{"a_sh.a", "", ""}, {"b_ml.a", "", "a_sh.a"}},
       " \"b_ml.a\" \"a_sh.a\"", ""},
      {"ml.a other.a",
       {{"ml.a", "", "t.a sh.a"},
        {"other.a", "", ""},
        {"t.a", "ml.a", "sh.a"},
        {"sh.a", "ml.a", ""}},
       " \"ml.a\" \"other.a\" \"t.a\" \"sh.a\"",
       "\"t.a\": \"ml.a\" .EXISTSONLY\n\"sh.a\": \"ml.a\" .EXISTSONLY\n\n"},
      // A cycle of sub-projects still names each library once.
      {"ml.a", {{"ml.a", "", "sh.a"}, {"sh.a", "ml.a", "ml.a"}}, " \"ml.a\" \"sh.a\"",
       "\"sh.a\": \"ml.a\" .EXISTSONLY\n\n"},
  };
  for (const Case &c : cases) {
    BuildView view;
    // The view is built by hand: each listed name becomes an enabled project-file entry whose
    // sub-project target is that name.
    std::istringstream listed(c.listed);
    for (std::string name; listed >> name;) {
      ViewFile file;
      file.enabled = file.has_name = true;
      file.stored = name + ".prj";
      file.role = ROLE_PROJECT_FILE;
      file.subproject.has_target = true;
      file.subproject.target = name;
      view.files.push_back(file);
    }
    for (const Link &link : c.links) {
      ViewLibrary library{link.library, link.made_by, {}};
      std::istringstream uses(link.uses);
      for (std::string name; uses >> name;) library.uses.push_back(name);
      view.libraries.push_back(library);
    }
    // The view has no sources, so the captured inputs are only the sub-project libraries in link
    // order.
    EXPECT_EQ(c.inputs, Capture([&](FILE *f) { WriteObjectList(view, -1, f, 0, 0); })) << c.listed;
    EXPECT_EQ(c.rules, Capture([&](FILE *f) { WriteLinkedLibraryRules(view, f); })) << c.listed;
  }
}

// Sources count "build/x.o" + 3 = 12 each. With the last argument 1, only the non-source entries
// are measured. Setting an id to -1 removes that file, and a count of 0 gives 0.
TEST_F(TargetTest, ObjectListMeasuresAndSkips) {
  AddSource("src/a.f90");
  AddSource("src/b.c");
  AddSource("lib/libz.a");
  AddSource("obj/x.o");
  int count = 0;
  // The returned id array is owned by the caller and freed at the end of the test.
  int32_t *ids = IndexingGetProjectFiles(project_.project_id, &count);
  ASSERT_EQ(4, count);
  const int libz = static_cast<int>(Path("lib/libz.a").size()) + 3;
  const int x = static_cast<int>(Path("obj/x.o").size()) + 3;
  EXPECT_EQ(12 + 12 + libz + x, OutputObjectList(ids, count, &project_, nullptr, 0, 0));
  EXPECT_EQ(libz + x, OutputObjectList(ids, count, &project_, nullptr, 0, 1));
  ids[0] = -1;  // set aside: a.f90 sorts first
  EXPECT_EQ(12 + libz + x, OutputObjectList(ids, count, &project_, nullptr, 0, 0));
  EXPECT_EQ(0, OutputObjectList(ids, 0, &project_, nullptr, 1, 0));
  free(ids);
}

}  // namespace

// Take copies a returned C string into a std::string and frees it; null becomes "<null>" so a
// failed lookup shows up in the comparison.
std::string Take(char *text) {
  std::string taken = text != nullptr ? text : "<null>";
  free(text);
  return taken;
}

// Sources whose plain object names meet get names of their own: the folder
// first, then the extension, then a number in the order of the relative
// names; everything else keeps its plain name, and the order in which the
// files were added does not matter.
TEST_F(TargetTest, ObjectNamesOfSourcesSharingABaseName) {
  // For {a_b/x.f90, a/b/x.f90}: both folder names are a_b_x, both extended names are a_b_x_f90,
  // and "a/b/x.f90" sorts before "a_b/x.f90" because '/' precedes '_', so it takes _1. util and
  // Util clash, so the comparison ignores case. In the fourth case, a/util.f90's folder name
  // a_util meets a_util.f90's plain name and moves on to its extension.
  struct Case {
    std::vector<std::string> sources;
    std::vector<std::string> objects;  // in the order of `sources`
  } cases[] = {
      {{"a/util.f90", "b/util.f90", "main.f90"}, {"build/a_util.o", "build/b_util.o", "build/main.o"}},
      {{"util.f90", "a/Util.F90"}, {"build/util.o", "build/a_Util.o"}},
      {{"a/util.f90", "a/util.c"}, {"build/a_util_f90.o", "build/a_util_c.o"}},
      {{"a_util.f90", "a/util.f90", "b/util.f90"},
       {"build/a_util.o", "build/a_util_f90.o", "build/b_util.o"}},
      {{"a_b/x.f90", "a/b/x.f90"}, {"build/a_b_x_f90_2.o", "build/a_b_x_f90_1.o"}},
  };
  // Every run gets a new project name, so the cases and both add orders never share files.
  int number = 0;
  for (const Case &c : cases) {
    for (bool reversed : {false, true}) {
      // Each case in a project of its own.
      const std::string name = "case" + std::to_string(++number);
      project_.project_id = IndexingInsertProject(name.c_str(), Path(name + ".prj").c_str());
      ASSERT_GE(project_.project_id, 0);
      std::vector<int32_t> ids(c.sources.size());
      for (size_t k = 0; k < c.sources.size(); k++) {
        // Files are added in reverse when reversed is set, but each id is stored at its source's
        // position so the expectations still line up.
        const size_t i = reversed ? c.sources.size() - 1 - k : k;
        ids[i] = AddSource(c.sources[i]);
      }
      const std::vector<ViewFile> files = ReadObjectNames(&project_);
      for (size_t i = 0; i < c.sources.size(); i++) {
        std::string object = "<none>";
        for (const ViewFile &file : files)
          if (file.id == ids[i] && file.has_object) object = file.object;
        EXPECT_EQ(c.objects[i], object) << c.sources[i];
      }
      // GetObjectFilenameForId gives the plain name.
      EXPECT_EQ("build/util.o", Take(GetObjectFilenameForId(AddSource("x/util.f90"), "build")));
    }
  }
}
