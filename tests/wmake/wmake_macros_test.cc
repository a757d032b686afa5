/*
 * Checks how wmake macros are defined and expanded. Each test builds a WmMakefile whose
 * environment lookup is a fixed table, defines macros through WmDefineMacro, and expands text with
 * WmExpandText, which returns a status and fills an error string. Passing a WmSpecials supplies
 * the target and dependents that $@, $<, $? and their qualified forms read; passing null makes
 * them expand to nothing. WmQualifyName is checked on its own for the path pieces each qualifier
 * picks.
 */
#include "wmake_macros.h"

#include <gtest/gtest.h>

#include <string>

#include "wmake_model.h"

namespace {

// Keeps $(%NAME) independent of the real environment. DOLLAR holds a reference so a test can show
// that environment values are not expanded again; every other name is undefined.
const char *FakeEnvironment(const char *name) {
  std::string n = name;
  if (n == "HOME") return "/home/u";
  if (n == "DOLLAR") return "a$(X)b";
  return nullptr;
}

// Both flags false give a plain, overridable definition. References to other macros stay in the
// value until expansion, so FFLAGS may name OPT and IDIR before they are defined.
WmMakefile MakefileWith(std::initializer_list<std::pair<const char *, const char *>> macros) {
  WmMakefile mf;
  mf.lookup_environment = FakeEnvironment;
  for (const auto &m : macros) WmDefineMacro(&mf, m.first, m.second, false, false);
  return mf;
}

struct ExpandCase {
  const char *text;
  const char *expected;
};

TEST(WmakeMacros, ExpandsReferences) {
  WmMakefile mf = MakefileWith({{"FC", "\"gfortran\""},
                                {"FFLAGS", "$(OPT) $(idir) -J/m"},
                                {"Opt", "-g"},
                                {"IDIR", "-I$(%home)/inc"},
                                {"X", "x"}});
  // Names match in any case: $(fc) finds FC and $(%home) finds HOME. $(FFLAGS) traces as $(OPT) to
  // -g, and $(idir) to -I$(%home)/inc, then to -I/home/u/inc.
  const ExpandCase cases[] = {
      {"$(FC) -c $(FFLAGS)", "\"gfortran\" -c -g -I/home/u/inc -J/m"},
      {"$(fc)$X.o", "\"gfortran\"x.o"},          // $NAME takes the longest run of name characters
      {"$Xy", ""},                                // ... so this is macro XY, undefined
      {"$(NOPE)|$(%NOPE)|", "||"},                // undefined: empty, silently
      {"cost $$5 $#1 $", "cost $5 #1 $"},         // $$, $#, a lone $
      {"$(%DOLLAR)", "a$(X)b"},                   // the environment is not rescanned
      {"$@|$<|$?|$*|$^.|$[@", "|||||"},           // no specials on dependency lines
  };
  for (const ExpandCase &c : cases) {
    std::string out, error;
    // Null specials stand for a dependency line, where every special macro expands to nothing.
    EXPECT_EQ(kWmExpanded, WmExpandText(&mf, c.text, nullptr, &out, &error)) << c.text << error;
    EXPECT_EQ(c.expected, out) << c.text;
  }
}

TEST(WmakeMacros, SpecialMacros) {
  WmMakefile mf = MakefileWith({{"T", "$@"}});
  WmSpecials sp;
  sp.target = "build/sub dir/main.o";
  sp.dependents = {"src/main.f90", "modules/m.mod", "modules/n.mod"};
  sp.newer = {"modules/m.mod"};
  // For target build/sub dir/main.o, * drops the suffix, & keeps the bare name main, . keeps the
  // file name and : keeps the directory with its slash. [ reads the first dependent and ] the
  // last, so $]: gives modules/.
  const ExpandCase cases[] = {
      {"$@", "build/sub dir/main.o"},
      {"$(T)", "build/sub dir/main.o"},  // macros may hold special macros
      {"$<", "src/main.f90 modules/m.mod modules/n.mod"},  // all dependents
      {"$?", "modules/m.mod"},
      {"$*", "build/sub dir/main"},
      {"$^@|$^*|$^&|$^.|$^:", "build/sub dir/main.o|build/sub dir/main|main|main.o|build/sub dir/"},
      {"$[@ $]@ $[& $]:", "src/main.f90 modules/n.mod main modules/"},
  };
  for (const ExpandCase &c : cases) {
    std::string out, error;
    EXPECT_EQ(kWmExpanded, WmExpandText(&mf, c.text, &sp, &out, &error)) << c.text << error;
    EXPECT_EQ(c.expected, out) << c.text;
  }
  // Special macros are not rescanned.
  sp.target = "a$(T)#";
  std::string out, error;
  WmExpandText(&mf, "$@", &sp, &out, &error);
  EXPECT_EQ("a$(T)#", out);
  // No dependents: $< and $[@ are empty.
  WmSpecials none;
  none.target = "t";
  // out still holds the previous result, and the exact match shows that each call replaces it.
  WmExpandText(&mf, "[$<][$[@][$]@]", &none, &out, &error);
  EXPECT_EQ("[][][]", out);
}

TEST(WmakeMacros, Failures) {
  // A and B name each other, so $(A) recurses until the nesting limit and fails fatally; the other
  // failures are plain errors that quote the offending text.
  WmMakefile mf = MakefileWith({{"A", "$(B)"}, {"B", "x $(A)"}, {"SELF", "$(SELF) more"}});
  struct FailCase {
    const char *text;
    WmExpandStatus status;
    const char *error;
  } cases[] = {
      {"$(A)", kWmExpandFatal, "Error(F10): Macros nested too deeply at (A)"},
      {"$(a-b)", kWmExpandError, "Error(E08): Invalid macro name (a-b)"},
      {"$()", kWmExpandError, "Error(E08): Invalid macro name ()"},
      {"$(OPEN", kWmExpandError, "Error(E08): Missing ) in macro reference ($(OPEN)"},
      {"$^x", kWmExpandError, "Error(E07): Invalid or missing qualifier after ($^)"},
      {"$+x$-", kWmExpandError, "Error: $+ regions are not supported by this wmake"},
  };
  for (const FailCase &c : cases) {
    std::string out, error;
    EXPECT_EQ(c.status, WmExpandText(&mf, c.text, nullptr, &out, &error)) << c.text;
    EXPECT_EQ(c.error, error) << c.text;
  }
  // A macro that refers to itself took its old (empty) value when defined.
  std::string out, error;
  EXPECT_EQ(kWmExpanded, WmExpandText(&mf, "$(SELF)", nullptr, &out, &error));
  EXPECT_EQ("more", out);
}

TEST(WmakeMacros, Definitions) {
  WmMakefile mf;
  // Names are stored upper-case, and runs of blanks and tabs shrink to one space, with both ends
  // trimmed.
  WmDefineMacro(&mf, "cflags", "  -O2\t\t-g  ", false, false);
  EXPECT_EQ("-O2 -g", mf.macros["CFLAGS"].value);
  WmDefineMacro(&mf, "CFLAGS", "-Wall", true, false);  // += without white space: no separator
  EXPECT_EQ("-O2 -g-Wall", mf.macros["CFLAGS"].value);
  // A reference to the macro being defined takes its current value at once; the leading space is
  // lost to trimming.
  WmDefineMacro(&mf, "CFlags", " $(cflags) -x", false, false);
  EXPECT_EQ("-O2 -g-Wall -x", mf.macros["CFLAGS"].value);
  WmDefineMacro(&mf, "P", "$$(P) $P", false, false);  // $$ is no reference
  // $$ stays as written in the stored value, and $P is P itself, still empty.
  EXPECT_EQ("$$(P)", mf.macros["P"].value);
  // The last argument makes RO read-only, so the later definition is ignored.
  WmDefineMacro(&mf, "RO", "one", false, true);
  WmDefineMacro(&mf, "RO", "two", false, false);
  EXPECT_EQ("one", mf.macros["RO"].value);
}

// * drops only a suffix in the last path part, so a.d/main keeps its dot and x.tar.gz loses only
// .gz; : gives an empty string for a name without a directory.
TEST(WmakeMacros, QualifyName) {
  struct QualifyCase {
    const char *name;
    char qualifier;
    const char *expected;
  } cases[] = {
      {"build/main.o", '@', "build/main.o"}, {"build/main.o", '*', "build/main"},
      {"build/main.o", '&', "main"},         {"build/main.o", '.', "main.o"},
      {"build/main.o", ':', "build/"},       {"main", ':', ""},
      {"a.d/main", '*', "a.d/main"},         {"a.d/main", '&', "main"},
      {"x.tar.gz", '*', "x.tar"},
  };
  for (const QualifyCase &c : cases)
    EXPECT_EQ(c.expected, WmQualifyName(c.name, c.qualifier)) << c.name << " " << c.qualifier;
}

}  // namespace
