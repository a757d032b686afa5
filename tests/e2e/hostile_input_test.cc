// Hostile inputs through the real vrprjtk and wmake: names that the make tool
// or the shell would read as syntax, names and documents far beyond the usual
// sizes, files that cannot be read or never end, and writes that fail. Each
// must give a clear message or the documented result; none may crash, hang,
// run a command hidden in a name, or touch a file outside the project's
// makefile, build and module directories.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/project_dir.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vrtest::ReadFile;
using vrtest::RunResult;
using vrtest::ProjectShape;

// Every path under `root`, relative to it; symbolic links are not followed.
std::set<std::string> Tree(const std::string &root) {
  std::set<std::string> paths;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied,
                                                  ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    paths.insert(fs::relative(it->path(), root, ignored).string());
  return paths;
}

// The paths of `tree` named PWNED...: files that a `touch PWNED<n>` hidden in
// a name would have created.
std::vector<std::string> Planted(const std::set<std::string> &tree) {
  std::vector<std::string> found;
  for (const std::string &path : tree)
    if (fs::path(path).filename().string().rfind("PWNED", 0) == 0) found.push_back(path);
  return found;
}

class HostileInputTest : public vrtest::ProjectDirTest {};

// Fortran sources named with everything the make tool or /bin/sh would read
// as syntax: each provides a module whose subroutine prints its number, and
// the main program (itself oddly named) uses them all.
TEST_F(HostileInputTest, NamesThatAreSyntaxToTheMakeToolOrTheShellBuildAsTheyAre) {
  const std::vector<std::string> names = {
      "src/x$(touch PWNED1).f90", "src/`touch PWNED2`.f90", "src/a;touch PWNED3;.f90",
      "src/q\"uo'te.f90",         "src/sp ace.f90",        "src/h#sh.f90",
      "src/p(1)&|<x>*?.f90",      "src/n\xff\xfe.f90",     "src/$HOME${HOME}$$.f90",
      "src/e\\$(touch PWNED4).f90"};
  ProjectShape shape;
  std::string main_text = "program main\n";
  for (size_t i = 0; i < names.size(); i++) {
    const std::string n = std::to_string(i + 1);
    // A backslash in a listed name is a directory separator to the loader.
    std::string on_disk = names[i];
    for (char &c : on_disk)
      if (c == '\\') c = '/';
    vrtest::MakeDirs(fs::path(Project(on_disk)).parent_path().string());
    const std::string subroutine = "subroutine s" + n + "\nprint '(a)', 's" + n + "'\nend subroutine\n";
    // gfortran records the source name in a module file and cannot read one
    // back that holds bytes which are not UTF-8: that source has no module.
    const bool plain = names[i].find('\xff') != std::string::npos;
    Source(on_disk, plain ? subroutine : "module m" + n + "\ncontains\n" + subroutine + "end module\n");
    shape.files.push_back(names[i]);
    if (!plain) main_text += "use m" + n + "\n";
  }
  main_text += "implicit none\n";
  for (size_t i = 0; i < names.size(); i++) main_text += "call s" + std::to_string(i + 1) + "\n";
  main_text += "end program\n";
  Source("src/main `touch PWNED5`.f90", main_text);
  shape.files.push_back("src/main `touch PWNED5`.f90");
  shape.target = "t\"$(touch PWNED6)';`touch PWNED7`#";
  shape.auto_management = true;
  const std::string project = "p;$(touch PWNED8)'.prj";
  WriteProject(shape, project);
  const std::string makefile = "Makefile.p;$(touch PWNED8)'";
  const std::set<std::string> before = Tree(root_);

  RunResult made = Toolkit("makefile", project);
  EXPECT_EQ(0, made.exit_code) << made.out << made.err;
  EXPECT_EQ("Generating makefile for " + project + "\n", made.out);
  EXPECT_EQ(std::vector<std::string>{}, Planted(Tree(root_))) << ReadFile(Project(makefile));

  RunResult built = Toolkit("build", project);
  ASSERT_EQ(0, built.exit_code) << built.out << built.err << ReadFile(Project(makefile));
  EXPECT_EQ(std::vector<std::string>{}, Planted(Tree(root_)));
  EXPECT_NE(std::string::npos, built.out.find("Compiling src/n\xff\xfe.f90\n"));
  EXPECT_NE(std::string::npos, built.out.find("Compiling src/q\"uo'te.f90\n"));
  EXPECT_NE(std::string::npos, built.out.find("Generating " + shape.target + "\n"));

  RunResult ran = RunIn({Project(shape.target)});
  EXPECT_EQ(0, ran.exit_code);
  EXPECT_EQ("s1\ns2\ns3\ns4\ns5\ns6\ns7\ns8\ns9\ns10\n", ran.out);

  // Nothing but the makefile, the lock files of it and of the two
  // directories, the make tool's log and compile_commands.json beside it,
  // the directories and the target appeared (and the user's settings
  // directory, created when it is missing), and nothing disappeared.
  for (const std::string &path : Tree(root_)) {
    if (before.count(path) != 0 || path == "home/.vendrel") continue;
    const std::string first = fs::path(path).begin()->string() == "p"
                                  ? std::next(fs::path(path).begin())->string()
                                  : "";
    EXPECT_TRUE(first == "build" || first == "modules" || first == makefile || first == shape.target ||
                first == "." + makefile + ".lock" || first == makefile + ".cmdlog" ||
                first == "compile_commands.json" || first == ".build.lock" ||
                first == ".modules.lock")
        << path;
  }
  for (const std::string &path : before) EXPECT_TRUE(fs::exists(root_ + "/" + path)) << path;

  // The clean rule deletes what the build made, with the same names.
  RunResult cleaned = RunIn({vrtest::WmakePath(), "-h", "-f", makefile, "clean"});
  EXPECT_EQ(0, cleaned.exit_code) << cleaned.out << cleaned.err;
  EXPECT_FALSE(fs::exists(Project(shape.target)));
  EXPECT_FALSE(fs::exists(Project("build/x$(touch PWNED1).o")));
  EXPECT_FALSE(fs::exists(Project("build/h#sh.o")));
  EXPECT_FALSE(fs::exists(Project("modules/m1.mod")));
  EXPECT_EQ(std::vector<std::string>{}, Planted(Tree(root_)));
}

// Ordinary names keep the makefile text they always had: no quotes around
// progress names, no escapes.
TEST_F(HostileInputTest, OrdinaryNamesAreWrittenAsBefore) {
  Source("src/a b+c@d-e_f.g.f90", "subroutine s\nend subroutine\n");
  ProjectShape shape;
  shape.files = {"src/a b+c@d-e_f.g.f90"};
  shape.target = "my prog";
  WriteProject(shape);
  ASSERT_EQ(0, Toolkit("makefile").exit_code);
  const std::string text = ReadFile(Project("Makefile"));
  const std::string rules =
      "\"build/a b+c@d-e_f.g.o\": \"src/a b+c@d-e_f.g.f90\"\n"
      "\t@echo Compiling src/a b+c@d-e_f.g.f90\n"
      "\t@$(FC) -c -o \"build/a b+c@d-e_f.g.o\" $(FFLAGS) \"src/a b+c@d-e_f.g.f90\"\n"
      "\n"
      "clean: .SYMBOLIC\n"
      "\t@echo Deleting build/a b+c@d-e_f.g.o and related files\n"
      "\t@$(RM) \"build/a b+c@d-e_f.g.o\"\n"
      "\t@echo Deleting my prog\n"
      "\t@$(RM) \"my prog\"\n"
      "\n"
      "\"my prog\":  \"build/a b+c@d-e_f.g.o\"\n"
      "\t@echo Generating my prog\n"
      "\t@$(FC) -o \"my prog\" $(SPECIALFLAGS) \"build/a b+c@d-e_f.g.o\" $(LDIR) $(PRJ_LFLAGS)\n"
      "\n"
      "all: \"my prog\" .SYMBOLIC\n\n";
  ASSERT_GE(text.size(), rules.size());
  EXPECT_EQ(rules, text.substr(text.size() - rules.size()));
}

// Directories named by the project -- and the project's own directory --
// reach every compile command as switches.
TEST_F(HostileInputTest, DirectoriesThatAreSyntaxToTheShellStayWords) {
  const std::string odd = root_ + "/p/d$(touch PWNED1) #x&;`touch PWNED2`";
  ASSERT_TRUE(vrtest::MakeDirs(odd + "/src"));
  ASSERT_TRUE(vrtest::MakeDirs(odd + "/inc;touch PWNED3"));
  ASSERT_TRUE(vrtest::WriteFile(odd + "/inc;touch PWNED3/values.inc", "integer, parameter :: k = 7\n"));
  ASSERT_TRUE(vrtest::WriteFile(odd + "/src/provider.f90",
                                "module provider\ninclude 'values.inc'\nend module\n"));
  ASSERT_TRUE(vrtest::WriteFile(odd + "/src/main.f90",
                                "program main\nuse provider\nprint '(i0)', k\nend program\n"));
  ProjectShape shape;
  shape.files = {"src/provider.f90", "src/main.f90"};
  shape.build_directory = "b$x#";
  shape.module_directory = "mod;touch PWNED4;";
  shape.include_directories = {"inc;touch PWNED3", "gone\n\tall: x"};
  shape.target = "t#1&";
  ASSERT_TRUE(vrtest::WriteFile(odd + "/p.prj", ProjectText(shape)));

  RunResult built = RunIn({vrtest::VrprjtkPath(), "build", odd + "/p.prj"});
  const std::string text = ReadFile(odd + "/Makefile");
  ASSERT_EQ(0, built.exit_code) << built.out << built.err << text;
  EXPECT_EQ(std::vector<std::string>{}, Planted(Tree(root_))) << text;
  // A line end in a directory entry stays inside its warning comment.
  EXPECT_NE(std::string::npos, text.find("# warning - directory error: gone??all: x\n"));
  RunResult ran = RunIn({odd + "/t#1&"});
  EXPECT_EQ("7\n", ran.out);
}

// A sub-project whose directory and file names are syntax is regenerated and
// built by the toolkit that the parent's makefile calls back.
TEST_F(HostileInputTest, ASubProjectWithAHostileNameIsBuiltThroughTheToolkit) {
  const std::string sub = "lib$(touch PWNED1)";
  ASSERT_TRUE(vrtest::MakeDirs(Project(sub)));
  Source(sub + "/h`touch PWNED2`.f90", "subroutine hello\nprint '(a)', 'hello'\nend subroutine\n");
  ProjectShape library;
  library.files = {"h`touch PWNED2`.f90"};
  library.type = 2;
  library.target = "lib$(touch PWNED3).a";
  library.auto_management = true;
  WriteProject(library, sub + "/sub;touch PWNED4;.prj");
  Source("src/main.f90", "program main\ncall hello\nend program\n");
  ProjectShape shape;
  shape.files = {"src/main.f90", sub + "/sub;touch PWNED4;.prj"};
  WriteProject(shape);

  RunResult built = Toolkit("build");
  ASSERT_EQ(0, built.exit_code) << built.out << built.err << ReadFile(Project("Makefile"));
  EXPECT_EQ(std::vector<std::string>{}, Planted(Tree(root_)));
  EXPECT_EQ("hello\n", RunIn({Project("t")}).out);
}

// One project file per case, run with "makefile" or "build": the exit code
// and a piece of the output that must appear.
TEST_F(HostileInputTest, OddFilesAndPathsGiveAClearResult) {
  const std::string long_name(5000, 'x');
  Source("src/main.f90", "program main\nend program\n");
  ASSERT_EQ(0, symlink("loop", Project("src/loop").c_str()));
  ASSERT_EQ(0, mkfifo(Project("src/fifo.f90").c_str(), 0600));
  ASSERT_EQ(0, mkfifo(Project("src/fifo.F90").c_str(), 0600));
  ASSERT_EQ(0, mkfifo(Project("src/fifo.prj").c_str(), 0600));
  ASSERT_EQ(0, symlink("/dev/zero", Project("src/zero.f90").c_str()));
  ASSERT_TRUE(vrtest::MakeDirs(Project("src/directory.f90")));
  Source("inc.txt", "not a directory\n");

  struct Case {
    const char *what;
    std::vector<std::string> files;
    std::vector<std::string> include_directories;
    const char *word;
    int exit_code;
    std::string output;  // must appear in standard output and error
  } cases[] = {
      {"a listed name longer than any path", {"src/" + long_name + ".f90", "src/main.f90"}, {},
       "build", 97, "ERROR: p.prj: the listed file 'src/" + long_name + ".f90' cannot be used: File name too long\n"},
      {"a loop of symbolic links in the path", {"src/loop/a.f90", "src/main.f90"}, {}, "build", 97,
       "ERROR: p.prj: the listed file 'src/loop/a.f90' cannot be used: Too many levels of symbolic links\n"},
      {"FIFOs and a device named like sources and a sub-project",
       {"src/fifo.f90", "src/fifo.F90", "src/zero.f90", "src/fifo.prj", "src/main.f90"}, {},
       "makefile", 0, "Generating makefile for p.prj\n"},
      {"a directory named like a source", {"src/directory.f90", "src/main.f90"}, {}, "makefile", 0,
       "Generating makefile for p.prj\n"},
      {"an include directory that is a file", {"src/main.f90"}, {"inc.txt"}, "makefile", 0,
       "Generating makefile for p.prj\n"},
  };
  for (const Case &c : cases) {
    ProjectShape shape;
    shape.files = c.files;
    shape.include_directories = c.include_directories;
    WriteProject(shape);
    RunResult result = Toolkit(c.word);
    EXPECT_EQ(c.exit_code, result.exit_code) << c.what << "\n" << result.out << result.err;
    EXPECT_NE(std::string::npos, (result.out + result.err).find(c.output))
        << c.what << "\n" << result.out << result.err;
  }

  // Every odd source still has its rule; none was read.
  const std::string text = ReadFile(Project("Makefile"));
  EXPECT_NE(std::string::npos, text.find("# warning - directory error: inc.txt\n"));
  EXPECT_EQ(std::string::npos, text.find("-I" + Project("inc.txt")));
}

// A makefile name that is a symbolic link (shipped with a project, pointing
// anywhere) is not written through, and one that is a FIFO does not wait
// for a reader.
TEST_F(HostileInputTest, AMakefileThatIsALinkOrAFifoIsNotWritten) {
  Source("src/main.f90", "program main\nend program\n");
  ProjectShape shape;
  shape.files = {"src/main.f90"};
  WriteProject(shape);
  const std::string outside = root_ + "/home/precious";
  ASSERT_TRUE(vrtest::WriteFile(outside, "precious\n"));
  ASSERT_EQ(0, symlink(outside.c_str(), Project("Makefile").c_str()));
  RunResult linked = Toolkit("makefile");
  EXPECT_EQ(0, linked.exit_code);
  EXPECT_EQ("Generating makefile for p.prj\n"
            "ERROR: Could not open the makefile for writing: ./Makefile: it is a symbolic link\n",
            linked.out);
  EXPECT_EQ("precious\n", ReadFile(outside));

  ASSERT_EQ(0, unlink(Project("Makefile").c_str()));
  ASSERT_EQ(0, mkfifo(Project("Makefile").c_str(), 0600));
  RunResult fifo = Toolkit("makefile");
  EXPECT_EQ(0, fifo.exit_code);
  EXPECT_EQ("Generating makefile for p.prj\n"
            "ERROR: Could not open the makefile for writing: ./Makefile: No such device or address\n",
            fifo.out);
}

TEST_F(HostileInputTest, FilesThatCannotBeReadStillGetTheirRules) {
  Source("src/main.f90", "program main\nend program\n");
  Source("src/closed.f90", "module closed\nend module\n");
  ASSERT_TRUE(vrtest::MakeDirs(Project("shut")));
  Source("shut/inner.f90", "module inner\nend module\n");
  ASSERT_EQ(0, chmod(Project("src/closed.f90").c_str(), 0));
  ASSERT_EQ(0, chmod(Project("shut").c_str(), 0));
  ProjectShape shape;
  shape.files = {"src/closed.f90", "shut/inner.f90", "src/main.f90"};
  WriteProject(shape);
  RunResult made = Toolkit("makefile");
  EXPECT_EQ(0, made.exit_code) << made.out << made.err;
  const std::string text = ReadFile(Project("Makefile"));
  EXPECT_NE(std::string::npos, text.find("\"build/closed.o\": \"src/closed.f90\""));
  EXPECT_NE(std::string::npos, text.find("\"build/inner.o\": \"shut/inner.f90\""));
  chmod(Project("shut").c_str(), 0700);
}

TEST_F(HostileInputTest, AProjectFileThatCannotBeLoadedIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  WriteProject(ProjectShape());
  ASSERT_EQ(0, chmod(Project("p.prj").c_str(), 0));
  RunResult result = Toolkit("makefile");
  EXPECT_EQ(98, result.exit_code);
  EXPECT_EQ("ERROR: p.prj: Permission denied\nERROR: The project 'p.prj' failed to load\n", result.out);
}

TEST_F(HostileInputTest, AProjectPathLongerThanAnyPathIsNotLoaded) {
  std::string path;
  while (path.size() < 5000) path += std::string(200, 'd') + "/";
  path += "p.prj";
  RunResult result = Toolkit("makefile", path);
  EXPECT_EQ(98, result.exit_code);
  EXPECT_EQ("ERROR: " + path + ": File name too long\nERROR: The project '" + path + "' failed to load\n",
            result.out);
}

// Deep documents: the parser, the loader and the folder walk keep no stack
// per level.
TEST_F(HostileInputTest, DocumentsNestedTwoHundredThousandLevelsDeep) {
  const size_t depth = 200000;
  std::string arrays = "{\"Name\": \"deep\", \"Root\": ";
  arrays += std::string(depth, '[') + std::string(depth, ']') + "}";
  std::string folders = "{\"Name\": \"deep\", \"Root\": ";
  for (size_t i = 0; i < depth; i++) folders += "{\"Name\": \"f\", \"Folders\": [";
  folders += "{\"Name\": \"x\", \"Files\": [{\"filename\": \"src/main.f90\", \"enabled\": 1}]}";
  for (size_t i = 0; i < depth; i++) folders += "]}";
  folders += "}";
  const std::string unclosed = "{\"Name\": \"deep\", \"Root\": " + std::string(depth, '[');
  Source("src/main.f90", "program main\nend program\n");

  struct {
    const char *what;
    std::string text;
    int exit_code;
    std::string out;
  } cases[] = {
      {"arrays", arrays, 0,
       "Generating makefile for p.prj\n"
       "ERROR: Creating the makefile failed (-3)\n"},
      {"folders", folders, 0, "Generating makefile for p.prj\n"},
      {"never closed", unclosed, 98,
       "ERROR: p.prj:1:" + std::to_string(unclosed.size() + 1) +
           ": the text ends too early: expected a value or ']'\n"
           "ERROR: The project 'p.prj' failed to load\n"},
  };
  for (const auto &c : cases) {
    Source("p.prj", c.text);
    RunResult result = Toolkit("makefile");
    EXPECT_EQ(c.exit_code, result.exit_code) << c.what << result.err;
    EXPECT_EQ(c.out, result.out) << c.what;
  }
  // The file at the bottom of the folder tree is found (the makefile is
  // named after the project file: there are no options).
  EXPECT_NE(std::string::npos,
            ReadFile(Project("Makefile.p")).find("\"build/main.o\": \"src/main.f90\""));
}

// A 1 MB line is read in pieces and the statements after it are still found;
// a binary file named like a source is read without harm.
TEST_F(HostileInputTest, AMegabyteLineAndABinarySource) {
  Source("src/long.f90", "! " + std::string(1 << 20, 'y') + "\nmodule after_long_line\nend module\n");
  Source("src/main.f90", "program main\nuse after_long_line\nend program\n");
  std::string binary;
  for (unsigned i = 0; i < 300000; i++) binary += static_cast<char>(i * 7919u % 256u);
  Source("src/binary.f90", binary);
  ProjectShape shape;
  shape.files = {"src/long.f90", "src/binary.f90", "src/main.f90"};
  WriteProject(shape);
  RunResult made = Toolkit("makefile");
  EXPECT_EQ(0, made.exit_code) << made.err;
  const std::string text = ReadFile(Project("Makefile"));
  EXPECT_NE(std::string::npos,
            text.find("\"build/main.o\": \"src/main.f90\" \"modules/after_long_line.mod\"\n"));
  EXPECT_NE(std::string::npos, text.find("\"build/binary.o\": \"src/binary.f90\"\n"));
}

TEST_F(HostileInputTest, AProjectOfOneHundredThousandFiles) {
  const int count = 100000;
  ProjectShape shape;
  for (int i = 0; i < count; i++) shape.files.push_back("src/f" + std::to_string(i) + ".f90");
  WriteProject(shape);
  RunResult made = Toolkit("makefile");
  EXPECT_EQ(0, made.exit_code) << made.err;
  EXPECT_EQ("Generating makefile for p.prj\n", made.out);
  const std::string text = ReadFile(Project("Makefile"));
  size_t rules = 0;
  for (size_t at = text.find("\t@echo Compiling "); at != std::string::npos;
       at = text.find("\t@echo Compiling ", at + 1))
    rules++;
  EXPECT_EQ(static_cast<size_t>(count), rules);
}

// Writes that fail are failures: with no room for any byte, the makefile is
// reported as not written completely, and the target marker is not left
// behind half written.
TEST_F(HostileInputTest, WritesThatFailAreReported) {
  Source("src/main.f90", "program main\nend program\n");
  ProjectShape shape;
  shape.files = {"src/main.f90"};
  WriteProject(shape);
  RunResult result = RunIn({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" build p.prj",
                            vrtest::VrprjtkPath()});
  EXPECT_EQ(97, result.exit_code) << result.out << result.err;
  EXPECT_NE(std::string::npos,
            result.out.find("ERROR: Creating the makefile failed (-5): ./Makefile: File too large\n"))
      << result.out;
  EXPECT_TRUE(fs::is_directory(Project("build")));
  EXPECT_FALSE(fs::exists(Project("build/p.prj.target")));
}

}  // namespace
