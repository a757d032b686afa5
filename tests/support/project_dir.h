#pragma once
// A project written from inline text in a temporary directory, for
// end-to-end tests that run the real vrprjtk, wmake and compilers on it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/tool_tree.h"

namespace vrtest {

// A JSON string literal holding `text` byte for byte (bytes above 127 are
// passed through as they are).
std::string JsonString(const std::string &text);

// The options of a small project file; every file is enabled.
struct ProjectShape {
  std::vector<std::string> files;  // names as the project file lists them
  std::string target = "t";
  int type = 0;
  std::string build_directory = "build";
  std::string module_directory = "modules";
  std::vector<std::string> include_directories;
  std::string makefile = "Makefile";
  bool auto_management = false;
  std::string fortran_flags;
};

// The project file text of `shape`.
std::string ProjectText(const ProjectShape &shape);

// A fresh project directory <tmp>/p with its own home and temporaries.
class ProjectDirTest : public ToolTreeTest {
 protected:
  void SetUp() override;

  std::string Project(const std::string &relative) const { return root_ + "/p/" + relative; }
  // Writes a file of the project, making its folders.
  void Source(const std::string &relative, const std::string &text) const {
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) {
      ASSERT_TRUE(MakeDirs(Project(relative.substr(0, slash))));
    }
    ASSERT_TRUE(WriteFile(Project(relative), text)) << relative;
  }
  // Writes the project file of `shape`, which must hold against the
  // project schema (docs/project.schema.json).
  void WriteProject(const ProjectShape &shape, const std::string &name = "p.prj") const;

  // Runs `argv` in the project directory with the built tools first on PATH,
  // an empty home and temporaries of the run's own; `timeout` ends a run that
  // hangs, which then exits with 124.
  RunResult RunIn(std::vector<std::string> argv) const;
  RunResult Toolkit(const std::string &word, const std::string &project = "p.prj") const {
    return RunIn({VrprjtkPath(), word, project});
  }

  // NAME=VALUE entries RunIn adds to the environment of every run.
  std::vector<std::string> env_;
};

}  // namespace vrtest
