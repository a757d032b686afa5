// The build view: read from the real index it says what the index's own
// readers say, and the writers write from a view made by hand.

#include "view/build_view.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "depends/fortran_depends.h"
#include "index/index_db.h"
#include "index/index_modules.h"
#include "index/index_projects.h"
#include "makefile/makefile.h"
#include "makefile/rules.h"
#include "makefile/target.h"
#include "support/makefile_env.h"
#include "support/makefile_fixture.h"
#include "util/heap.h"

namespace {

using Strings = std::vector<std::string>;

class BuildViewTest : public vrtest::MakefileTest {};

// The texts of a list in order, null texts left out; the list is released.
Strings Texts(TextList list, bool heap) {
  Strings texts;
  for (TextNode *node = list; node != nullptr; node = node->next)
    if (node->text != nullptr && node->text[0] != '\0') texts.push_back(node->text);
  if (heap) ClearSimpleHeapNodes(list); else ClearSimpleNodes(list);
  return texts;
}

// The view reads the module relations of every file in one pass over each
// table; each list must be the one the index's readers give for that file,
// order included.
TEST_F(BuildViewTest, ModuleRelationsMatchTheIndexReaders) {
  const int32_t p = project_.project_id;
  const int32_t q = IndexingInsertProject("other", Path("other.prj").c_str());
  const int32_t main_f = AddSource("src/main.f90");
  const int32_t lib_f = AddSource("src/lib.f90");
  const int32_t third = AddSource("src/third.f90");
  const int32_t files[] = {main_f, lib_f, third};
  // Requirements in an order that is not the names' order, repeats, names
  // provided by the file itself, by others, under one project or the other.
  const char *const required[] = {"zeta", "alpha", "self", "zeta", "qonly", "Alpha", "nowhere", "twice"};
  for (int32_t file : files)
    for (const char *name : required) IndexingInsertRequiredModule(file, p, name);
  const struct {
    int32_t file, project;
    const char *name;
  } provided[] = {
      {main_f, p, "self"},  {main_f, p, "twice"}, {main_f, p, "twice"},    {lib_f, p, "twice"},
      {lib_f, p, "zeta"},   {lib_f, p, "alpha"},  {lib_f, q, "alpha"},     {lib_f, p, "zeta:sub"},
      {third, q, "qonly"},  {third, p, "zeta"},   {third, p, "zeta"},
  };
  for (const auto &row : provided) IndexingInsertProvidedModule(row.file, row.project, row.name);
  sqlite3_exec(index_db,
               "INSERT INTO modules_provided(file, project, name) VALUES(1000001, NULL, 'alpha')",
               nullptr, nullptr, nullptr);

  BuildView view;
  ReadBuildView(&project_, &options_, &view);
  ASSERT_EQ(3u, view.files.size());
  for (const ViewFile &file : view.files) {
    SCOPED_TRACE(file.stored);
    EXPECT_EQ(Texts(HIndexingGetProvidedModules(file.id), true), file.provided);
    EXPECT_EQ(Texts(HIndexingGetRequiredProjectModules(file.id, p), true), file.required_from_others);
    EXPECT_EQ(Texts(DependsGetFileModuleDependencies(file.id, p), true), file.required);
    Strings uses;
    for (const char *name : required)
      if (IndexingIsModuleRequiredByFile(file.id, name) == 1 &&
          std::find(uses.begin(), uses.end(), name) == uses.end())
        uses.push_back(name);
    EXPECT_EQ(uses, file.uses);
  }
  // The case that matters most: main needs zeta and alpha from lib, twice
  // (which it provides twice itself) and not self (its own, once).
  EXPECT_EQ((Strings{"zeta", "alpha", "twice"}), FindViewFile(view, main_f)->required);
}

// A view made by hand: two sources, one a submodule of the other's module,
// a C source, a header, a library and a sub-project whose target is a
// library; nothing is asked of the index.
BuildView HandMadeView() {
  BuildView view;
  view.project_filename = "/nonexistent/demo.prj";
  view.build_directory = "build";
  view.module_directory = "modules";
  auto add = [&view](const char *stored, BuildRole role, bool enabled = true) -> ViewFile & {
    ViewFile file;
    file.id = static_cast<int32_t>(view.files.size()) + 1;
    file.enabled = enabled;
    file.has_name = true;
    file.stored = stored;
    file.role = role;
    view.files.push_back(file);
    return view.files.back();
  };
  ViewFile &shapes = add("/p/src/shapes.f90", ROLE_DIRECTLY_COMPILED_FORTRAN);
  shapes.provided = {"shapes"};
  ViewFile &impl = add("/p/src/impl.f90", ROLE_DIRECTLY_COMPILED_FORTRAN);
  impl.provided = {"shapes:impl"};
  impl.required_from_others = impl.required = impl.uses = {"shapes"};
  impl.includes = {"src/defs.inc"};
  add("/p/src/util.c", ROLE_C_FILE);
  add("/p/src/util.h", ROLE_NONE);
  add("/p/old.f90", ROLE_DIRECTLY_COMPILED_FORTRAN, false);
  add("/p/lib/libm.a", ROLE_LIBRARY_FILE);
  ViewFile &sub = add("/p/lib/math.prj", ROLE_PROJECT_FILE);
  sub.subproject.loaded = sub.subproject.has_makefile = sub.subproject.has_target = true;
  sub.subproject.makefile = "/p/lib/Makefile.math";
  sub.subproject.target = "/p/lib/libmath.a";
  for (ViewFile &file : view.files) {
    if (file.role == ROLE_DIRECTLY_COMPILED_FORTRAN || file.role == ROLE_C_FILE) {
      file.has_relative = true;
      file.relative = file.stored.substr(3);
    }
  }
  AssignObjectNames(&view.files, view.build_directory);
  return view;
}

TEST_F(BuildViewTest, RulesFromAHandMadeView) {
  vrtest::ScopedEnv tmpdir("TMPDIR", Dir().c_str());
  const BuildView view = HandMadeView();
  int accepted = 0;
  const std::string text = Capture([&](FILE *f) { accepted = WriteRules(view, f); });
  EXPECT_EQ(4, accepted);  // two Fortran sources, the C source, the sub-project
  EXPECT_EQ(
      "\"build/shapes.o\": \"src/shapes.f90\"\n"
      "\t$(FC) -c -o \"build/shapes.o\" $(FFLAGS) \"src/shapes.f90\"\n"
      "\"modules/shapes.mod\" \"modules/shapes.smod\" : \"build/shapes.o\" .EXISTSONLY\n"
      "\t$(FC) -c -o \"build/shapes.o\" $(FFLAGS) \"src/shapes.f90\"\n"
      "\n"
      "\"build/impl.o\": \"src/impl.f90\" \"modules/shapes.mod\" \"modules/shapes.smod\" "
      "\"src/defs.inc\"\n"
      "\t$(FC) -c -o \"build/impl.o\" $(FFLAGS) \"src/impl.f90\"\n"
      "\"modules/shapes@impl.smod\" : \"build/impl.o\" .EXISTSONLY\n"
      "\t$(FC) -c -o \"build/impl.o\" $(FFLAGS) \"src/impl.f90\"\n"
      "\n"
      "\n\"build/util.o\": \"src/util.c\"\n"
      "\t$(CC) -c -o \"build/util.o\" $(CFLAGS) \"src/util.c\"\n"
      "\n"
      "\"/p/lib/Makefile.math\": \"/p/lib/math.prj\"\n"
      "\t$(PRJTK) makefile \"$<\"\n"
      "\"/p/lib/libmath.a\": \"/p/lib/Makefile.math\" .ALWAYS\n"
      "\t$(PRJTK) build \"/p/lib/math.prj\"\n",
      text);
}

TEST_F(BuildViewTest, TargetAndCleanFromAHandMadeView) {
  BuildView view = HandMadeView();
  view.target = "demo";
  view.link_switches = " $(SPECIALFLAGS)";
  // Libraries, listed or a sub-project's, come after every other input;
  // the disabled source and the header are no inputs.
  EXPECT_EQ(
      "\"demo\":  \"build/shapes.o\" \"build/impl.o\" \"build/util.o\" \"/p/lib/libm.a\" "
      "\"/p/lib/libmath.a\"\n"
      "\t$(FC) -o \"demo\" $(SPECIALFLAGS) \"build/shapes.o\" \"build/impl.o\" \"build/util.o\" "
      "\"/p/lib/libm.a\" \"/p/lib/libmath.a\" $(LDIR) $(PRJ_LFLAGS)\n\n"
      "all: \"demo\" .SYMBOLIC\n\n",
      Capture([&](FILE *f) { WriteTarget(view, f); }));
  // Every compiled source's object, the disabled one's too, with the
  // module files it provides.
  EXPECT_EQ(
      "clean: .SYMBOLIC\n"
      "\t$(RM) \"build/shapes.o\" \"modules/shapes.mod\" \"modules/shapes.smod\"\n"
      "\t$(RM) \"build/impl.o\" \"modules/shapes@impl.smod\"\n"
      "\t$(RM) \"build/util.o\"\n"
      "\t$(RM) \"build/old.o\"\n"
      "\t$(RM) \"demo\"\n\n",
      Capture([&](FILE *f) { WriteClean(view, f); }));
}

}  // namespace
