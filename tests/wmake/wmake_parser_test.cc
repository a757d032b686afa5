#include "wmake_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "wmake_model.h"

namespace {

WmMakefile Parse(const std::string &text) {
  WmMakefile mf;
  mf.lookup_environment = [](const char *name) -> const char * {
    return std::string(name) == "PRJROOT" ? "/srv/p" : nullptr;
  };
  WmParseText(&mf, "Makefile", text.data(), text.size());
  return mf;
}

// One target as text: "deps=[a|b] attrs=SEAP cmds=[x|y]" ("-" for no target).
std::string Describe(const WmMakefile &mf, const char *name) {
  int32_t id = WmFindTarget(&mf, name);
  if (id < 0) return "-";
  const WmTarget &t = mf.targets[static_cast<size_t>(id)];
  std::string text = "deps=[";
  for (size_t i = 0; i < t.dependents.size(); i++)
    text += (i ? "|" : "") + mf.targets[static_cast<size_t>(t.dependents[i])].name;
  text += "] attrs=";
  if (t.attributes & kWmSymbolic) text += "S";
  if (t.attributes & kWmExistsOnly) text += "E";
  if (t.attributes & kWmAlways) text += "A";
  if (t.attributes & kWmPrecious) text += "P";
  text += " cmds=[";
  for (size_t i = 0; i < t.commands.size(); i++) text += (i ? "|" : "") + t.commands[i];
  return text + "]";
}

std::string Diagnostics(const WmMakefile &mf) {
  std::string text;
  for (const WmDiagnostic &d : mf.diagnostics) text += d.text + "\n";
  return text;
}

struct RuleCase {
  const char *makefile;
  const char *target;
  const char *expected;
};

TEST(WmakeParser, RulesAndNames) {
  const RuleCase cases[] = {
      // Quoted names keep their spaces; the colon may follow the quote directly.
      {"\"build/a b.o\": \"src/a b.f90\" \"m.mod\"\n\tcc x\n", "build/a b.o",
       "deps=[src/a b.f90|m.mod] attrs= cmds=[cc x]"},
      {"\"a.o\":\"a.f\"\n", "a.o", "deps=[a.f] attrs= cmds=[]"},
      {"\"q\\\"x\": y\n", "q\"x", "deps=[y] attrs= cmds=[]"},
      // Quoted and unquoted spellings name the same target.
      {"\"a.o\": b\na.o: c\n", "a.o", "deps=[b|c] attrs= cmds=[]"},
      // Unquoted words: a colon splits only at the end of a word.
      {"all: x.o\n", "all", "deps=[x.o] attrs= cmds=[]"},
      {"all:x.o\n", "all:x.o", "deps=[] attrs=S cmds=[]"},
      {"a.o : b\n", "a.o", "deps=[b] attrs= cmds=[]"},
      // Continuation with & keeps the next line's white space; \ is no continuation.
      {"a: b &\n    c &\n\td\n", "a", "deps=[b|c|d] attrs= cmds=[]"},
      {"a: b&\nc\n", "a", "deps=[bc] attrs= cmds=[]"},
      {"a: b \\\nc: d\n", "a", "deps=[b|\\] attrs= cmds=[]"},
      // Comments run to the end of the line, even inside quotes; $# is a '#'.
      {"a: b # c d\n", "a", "deps=[b] attrs= cmds=[]"},
      {"a: \"b$#c\"\n\techo $#1 # gone\n", "a", "deps=[b#c] attrs= cmds=[echo $#1]"},
      // CR LF line ends.
      {"a: b\r\n\tx\r\n\ty\r\n", "a", "deps=[b] attrs= cmds=[x|y]"},
      // Commands: any leading white space; white-space-only lines are nothing;
      // blank lines, comments and macro definitions do not end the list.
      {"a: b\n   x  y \n\t\n\n# note\nV = 1\n\tz\n", "a", "deps=[b] attrs= cmds=[x  y|z]"},
      {"a: b ; echo now\n\tlater\n", "a", "deps=[b] attrs= cmds=[echo now|later]"},
      // Several targets: one rule each, with a copy of the commands.
      {"a b: c\n\tmk $@\n", "b", "deps=[c] attrs= cmds=[mk $@]"},
      // Attributes anywhere among the dependents, any case, accumulating.
      {"m.mod : x.o .EXISTSONLY\n", "m.mod", "deps=[x.o] attrs=E cmds=[]"},
      {"t: .always a .Symbolic b\nt: .PRECIOUS\n", "t", "deps=[a|b] attrs=SAP cmds=[]"},
      {"clean: .SYMBOLIC\n\t@rm -f x\n", "clean", "deps=[] attrs=S cmds=[@rm -f x]"},
      // Targets without a colon are symbolic.
      {"alpha beta\n\tgo\n", "beta", "deps=[] attrs=S cmds=[go]"},
      // Rule lines expand macros at once, with the definition current there.
      {"O = a.o  b.o\nall: $(O)\nO = c.o\n", "all", "deps=[a.o|b.o] attrs= cmds=[]"},
      {"all: $(o) $(UNDEFINED)\n", "all", "deps=[] attrs= cmds=[]"},
      {"all: \"$(%prjroot)/x y\"\n", "all", "deps=[/srv/p/x y] attrs= cmds=[]"},
      {"all: $$x\n", "all", "deps=[$x] attrs= cmds=[]"},
  };
  for (const RuleCase &c : cases) {
    WmMakefile mf = Parse(c.makefile);
    EXPECT_EQ(c.expected, Describe(mf, c.target)) << c.makefile;
    EXPECT_EQ(0, mf.error_count) << c.makefile << Diagnostics(mf);
  }
}

struct ErrorCase {
  const char *makefile;
  const char *diagnostic;
  WmSeverity severity;
};

TEST(WmakeParser, Diagnostics) {
  const ErrorCase cases[] = {
      {"a: b\n\tx\na: c\n\ty\n", "Makefile(4): Error(E24): More than one command list found for (a)",
       kWmError},
      {"\tx\na: b\n", "Makefile(1): Warning(W20): Command list does not belong to any target", kWmWarning},
      {"a: b .BOGUS\n", "Makefile(1): Error(E09): Unknown dot-name (.BOGUS)", kWmError},
      {"a: b .MULTIPLE\n", "Makefile(1): Error: Attribute (.MULTIPLE) is not supported by this wmake",
       kWmError},
      {"\n\n.ERASE\n", "Makefile(3): Error: Directive (.ERASE) is not supported by this wmake", kWmError},
      {"a:: b\n", "Makefile(1): Error: Double-colon rules are not supported by this wmake", kWmError},
      {"!include x\n", "Makefile(1): Error: Preprocessing directives are not supported by this wmake",
       kWmError},
      {"a: \"b#c\"\n", "Makefile(1): Error: Missing closing quote in (\"b)", kWmError},
      {"a: $(x-y)\n", "Makefile(1): Error(E08): Invalid macro name (x-y)", kWmError},
      {"A = $(B)\nB = $(A)\nt: $(A)\n", "Makefile(3): Error(F10): Macros nested too deeply at (A)", kWmFatal},
      {"a: b\x01\n", "Makefile(1): Error(F46): Illegal character value (0x01)", kWmFatal},
      {"a: b, c\n", "Makefile(1): Warning(W18): Unrecognized or out of place character ','", kWmWarning},
  };
  for (const ErrorCase &c : cases) {
    WmMakefile mf = Parse(c.makefile);
    ASSERT_FALSE(mf.diagnostics.empty()) << c.makefile;
    EXPECT_EQ(c.diagnostic, mf.diagnostics[0].text) << c.makefile;
    EXPECT_EQ(c.severity, mf.diagnostics[0].severity) << c.makefile;
    EXPECT_EQ(c.severity == kWmFatal, mf.fatal) << c.makefile;
  }
}

// Makefiles whose macros grow without bound stop with a fatal error instead
// of taking all the memory, whether the value doubles as it is defined or
// only when it is expanded; a flood of warnings is cut short.
TEST(WmakeParser, RunawayMacrosAndWarningsAreBounded) {
  std::string doubling = "X = a\n";
  for (int i = 0; i < 40; i++) doubling += "X = $(X) $(X)\n";
  WmMakefile mf = Parse(doubling + "t: $(X)\n");
  EXPECT_TRUE(mf.fatal);
  EXPECT_EQ("Makefile(25): Error: Macro value or expansion longer than 16777216 bytes\n",
            Diagnostics(mf));

  std::string nested = "A0 = " + std::string(1000, 'a') + "\n";
  for (int i = 1; i < 16; i++)
    nested += "A" + std::to_string(i) + " = $(A" + std::to_string(i - 1) + ")$(A" +
              std::to_string(i - 1) + ")\n";
  mf = Parse(nested + "t: $(A15)\n");
  EXPECT_TRUE(mf.fatal);
  EXPECT_EQ("Makefile(17): Error: Macro value or expansion longer than 16777216 bytes\n",
            Diagnostics(mf));

  mf = Parse("W = " + std::string(2500, ',') + "\nt: $(W) u\n");
  EXPECT_FALSE(mf.fatal);
  EXPECT_EQ(2500, mf.warning_count);
  ASSERT_EQ(static_cast<size_t>(kWmMaxWarnings) + 1, mf.diagnostics.size());
  EXPECT_EQ("Warning: Too many warnings; the rest are not shown", mf.diagnostics.back().text);
  EXPECT_EQ("deps=[u] attrs= cmds=[]", Describe(mf, "t"));
}

TEST(WmakeParser, CommandsOfRejectedRuleAreDropped) {
  // The second command list is refused; the first one stays whole.
  WmMakefile mf = Parse("a: b\n\tx\na c: d\n\ty\n\tz\n");
  EXPECT_EQ("deps=[b|d] attrs= cmds=[x]", Describe(mf, "a"));
  EXPECT_EQ("deps=[d] attrs= cmds=[y|z]", Describe(mf, "c"));
  EXPECT_EQ(1, mf.error_count);
}

TEST(WmakeParser, FatalErrorStopsReading) {
  WmMakefile mf = Parse("a: b\n\x02\nc: d\n");
  EXPECT_TRUE(mf.fatal);
  EXPECT_EQ("-", Describe(mf, "c"));
}

TEST(WmakeParser, FirstTargetOfFirstRule) {
  WmMakefile mf = Parse("V = 1\n\"x y\" z: w\nall: q\n");
  EXPECT_EQ("x y", mf.targets[static_cast<size_t>(mf.first_target)].name);
  EXPECT_EQ(-1, Parse("V = 1\n# nothing\n").first_target);
}

TEST(WmakeParser, MacroDefinitions) {
  WmMakefile mf = Parse(
      "Flags =  -a   -b \t\"c   d\"  # comment\n"
      "flags += -e\n"
      "L = x\nL = $(L) y\nL +=z\n"
      "E = v &\n  w\n"
      "%WM_PARSER_TEST = $(L)/bin\n");
  EXPECT_EQ("-a -b \"c d\" -e", mf.macros["FLAGS"].value);
  EXPECT_EQ("x yz", mf.macros["L"].value);
  EXPECT_EQ("v w", mf.macros["E"].value);
  EXPECT_EQ("x yz/bin", mf.environment["WM_PARSER_TEST"]);
  EXPECT_EQ(nullptr, getenv("WM_PARSER_TEST"));  // reading sets nothing
}

TEST(WmakeParser, CommandLineMacrosWin) {
  WmMakefile mf;
  ASSERT_TRUE(WmDefineCommandLineMacro(&mf, "fc=ifort -O"));
  EXPECT_FALSE(WmDefineCommandLineMacro(&mf, "=x"));
  EXPECT_FALSE(WmDefineCommandLineMacro(&mf, "a-b=x"));
  std::string text = "FC = gfortran\nFC += -g\n";
  WmParseText(&mf, "m", text.data(), text.size());
  EXPECT_EQ("ifort -O", mf.macros["FC"].value);
}

TEST(WmakeParser, SeveralFilesAddUp) {
  vrtest::TempDir dir;
  std::string first = dir.Write("one.mk", "all: a\n"), second = dir.Write("two.mk", "all: b\n\tgo\n");
  WmMakefile mf;
  EXPECT_TRUE(WmLoadMakefile(&mf, first.c_str()));
  EXPECT_TRUE(WmLoadMakefile(&mf, second.c_str()));
  EXPECT_EQ("deps=[a|b] attrs= cmds=[go]", Describe(mf, "all"));
  EXPECT_FALSE(WmLoadMakefile(&mf, dir.Path("missing.mk").c_str()));
  EXPECT_EQ("Error(E32): Opening file (" + dir.Path("missing.mk") + "): No such file or directory",
            mf.diagnostics.back().text);
}

}  // namespace
