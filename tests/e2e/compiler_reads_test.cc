// gfortran as the oracle of what a compile reads: on a tree with nested
// INCLUDE files, INCLUDE files beside their sources and in an include
// directory, continued USE statements, a USE inside an INCLUDE file and
// preprocessed sources, `gfortran -cpp -M` with each compile's flags lists
// the files the compile reads. Each object's prerequisites in the makefile
// hold every one of them that lies in the project and every module file,
// and the scan's full list of what the source reads is exactly gfortran's.

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "depends/dependency_pass.h"
#include "depends/fortran_depends.h"
#include "index/index_files.h"
#include "project/project.h"
#include "project/project_io.h"
#include "support/depends_fixture.h"
#include "support/project_dir.h"
#include "support/test_support.h"
#include "util/heap.h"
#include "util/text_list.h"

namespace {

using vrtest::RunResult;

// Quoted or plain words of a makefile line, quotes dropped.
std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// The value of `name=` in the makefile's prelude.
std::string Variable(const std::string &makefile, const std::string &name) {
  std::istringstream in(makefile);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
  return std::string();
}

// Object rule heads: object -> its prerequisites.
std::map<std::string, std::vector<std::string>> ObjectRules(const std::string &makefile) {
  std::map<std::string, std::vector<std::string>> rules;
  std::istringstream in(makefile);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 7, "\"build/") != 0) continue;
    size_t colon = line.find("\": ");
    if (colon == std::string::npos) continue;
    rules[line.substr(1, colon - 1)] = Words(line.substr(colon + 3));
  }
  return rules;
}

// The prerequisites a `-M` listing names (after the target's colon).
std::vector<std::string> ListedFiles(const std::string &listing) {
  std::string joined;
  for (char c : listing) joined += c == '\\' || c == '\n' ? ' ' : c;
  size_t colon = joined.find(": ");
  return colon == std::string::npos ? std::vector<std::string>() : Words(joined.substr(colon + 2));
}

std::string Resolved(const std::string &directory, const std::string &path) {
  std::string full = path[0] == '/' ? path : directory + "/" + path;
  char buffer[PATH_MAX];
  return realpath(full.c_str(), buffer) ? std::string(buffer) : full;
}

bool IsModuleFile(const std::string &path) {
  return path.size() > 4 && (path.compare(path.size() - 4, 4, ".mod") == 0 ||
                             path.compare(path.size() - 5, 5, ".smod") == 0);
}

class CompilerReadsTest : public vrtest::ProjectDirTest {
 protected:
  // A tree of modules m0..m7 (each using the one before, every second one
  // with its USE continued), INCLUDE files nested and beside their
  // sources, an include directory, preprocessed modules with a header
  // beside them, a fixed-form module and a main program whose USE of m7
  // stands in an INCLUDE file.
  void WriteTree() {
    std::vector<std::string> files;
    for (int i = 0; i < 8; i++) {
      std::string name = "src/mods/m" + std::to_string(i) + ".f90";
      std::string text = "module m" + std::to_string(i) + "\n";
      if (i > 0)
        text += i % 2 ? "  use &\n    m" + std::to_string(i - 1) + "\n"
                      : "  use m" + std::to_string(i - 1) + "\n";
      if (i == 3) text += "  include 'm3body.inc'\n";
      if (i == 5) text += "  include 'common.inc'\n";
      text += "  integer, parameter :: k" + std::to_string(i) + " = " +
              (i > 0 ? "k" + std::to_string(i - 1) + " + 1" : std::string("0")) + "\nend module\n";
      Source(name, text);
      files.push_back(name);
    }
    Source("src/mods/m3body.inc", "integer, parameter :: extra3 = 3\ninclude 'nested.inc'\n");
    Source("src/mods/nested.inc", "integer, parameter :: nested3 = 4\n");
    Source("inc/common.inc", "integer, parameter :: common5 = 5\ninclude 'deeper.inc'\n");
    Source("inc/deeper.inc", "integer, parameter :: deeper5 = 6\n");
    Source("inc/shared.inc", "integer, parameter :: shared_v = 1\n");
    Source("src/pre/cfg.h", "#define HAVE_X 1\n");
    for (int j = 1; j <= 2; j++) {
      std::string name = "src/pre/p" + std::to_string(j) + ".F90";
      Source(name, "#include \"cfg.h\"\nmodule p" + std::to_string(j) +
                       "\n#ifdef HAVE_X\n  use m6\n#else\n  use m2\n#endif\n"
                       "  include 'shared.inc'\nend module\n");
      files.push_back(name);
    }
    Source("src/old/f1.f", "      MODULE F1\n      USE\n     &  M4\n      INCLUDE 'fixed.inc'\n"
                           "      END MODULE F1\n");
    Source("src/old/fixed.inc", "      INTEGER, PARAMETER :: FX = 1\n");
    files.push_back("src/old/f1.f");
    Source("src/app/uses.inc", "use m7\n");
    Source("src/app/main.f90", "program main\n  include 'uses.inc'\n  use p1\n  use p2\n  use f1\n"
                               "  print '(i0)', k7 + fx\nend program main\n");
    files.push_back("src/app/main.f90");
    vrtest::ProjectShape shape;
    shape.files = files;
    shape.files.push_back("inc/common.inc");
    shape.include_directories = {"inc"};
    WriteProject(shape);
  }
};

TEST_F(CompilerReadsTest, PrerequisitesAndTheScanHoldEveryFileGfortranReads) {
  WriteTree();
  RunResult build = Toolkit("build");
  ASSERT_EQ(0, build.exit_code) << build.out << build.err;
  EXPECT_EQ("8\n", RunIn({Project("t")}).out);

  const std::string directory = Project("");
  const std::string makefile = vrtest::ReadFile(Project("Makefile"));
  // The compile's own flags, as the makefile gives them.
  std::vector<std::string> flags;
  for (const char *name : {"IDIR", "PRJ_FFLAGS"})
    for (const std::string &word : Words(Variable(makefile, name))) flags.push_back(word);
  for (const std::string &word : Words(Variable(makefile, "FFLAGS")))
    if (word.compare(0, 2, "-J") == 0) flags.push_back(word);
  std::map<std::string, std::vector<std::string>> rules = ObjectRules(makefile);
  ASSERT_EQ(12u, rules.size()) << makefile;

  // The scan's own list, from a dependency pass of the same project here.
  vrtest::ResetIndex();
  vrtest::InitializeDependenciesOnce();
  vrtest::UseFortranCompiler("gfortran");
  vrtest::ScopedEnv home("HOME", (root_ + "/home").c_str());
  ::Project *project = LoadProject(Project("p.prj").c_str(), nullptr);
  ASSERT_NE(nullptr, project);
  ScanOptions scan;
  SetScanProject(&scan, project->project_id, project->options, project->filename);
  int count = 0;
  int32_t *ids = HIndexingGetProjectFiles(project->project_id, &count);
  run_dependencies(ids, count, &scan);

  for (int i = 0; i < count; i++) {
    char *stored = HIndexingGetFileName(ids[i]);
    ASSERT_NE(nullptr, stored);
    std::string source = stored;
    HeapFree(0, 0, stored);
    if (source.find(".inc") != std::string::npos) continue;
    const std::string relative = source.substr(directory.size());
    SCOPED_TRACE(relative);

    std::vector<std::string> argv = {"gfortran", "-cpp", "-M"};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(relative);
    RunResult listing = vrtest::Run(argv, directory);
    ASSERT_EQ(0, listing.exit_code) << listing.err;
    std::set<std::string> read;
    std::set<std::string> modules;
    for (const std::string &file : ListedFiles(listing.out))
      (IsModuleFile(file) ? modules : read).insert(Resolved(directory, file));

    TextList reads = DependsGetFileReads(ids[i], project->project_id, "gfortran");
    std::set<std::string> scanned;
    for (TextNode *node = reads; node; node = node->next)
      if (node->text) scanned.insert(node->text);
    ClearSimpleNodes(reads);
    EXPECT_EQ(read, scanned);

    std::string object;
    for (const auto &rule : rules)
      if (!rule.second.empty() && rule.second[0] == relative) object = rule.first;
    ASSERT_FALSE(object.empty()) << "no rule compiles " << relative;
    std::set<std::string> prerequisites;
    for (const std::string &file : rules[object]) prerequisites.insert(Resolved(directory, file));
    for (const std::string &file : read) {
      if (file.compare(0, directory.size(), directory) != 0) continue;
      EXPECT_TRUE(prerequisites.count(file)) << file << " is not a prerequisite of " << object;
    }
    for (const std::string &file : modules)
      EXPECT_TRUE(prerequisites.count(file)) << file << " is not a prerequisite of " << object;
  }
  HeapFree(0, 0, ids);
  vrtest::ResetIndex();
}

}  // namespace
