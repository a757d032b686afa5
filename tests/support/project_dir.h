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
  // Writes the kinds of source every build test wants, under src/ and inc/:
  // m1 (using m0, which the test writes) and m2 (using m1, with the INCLUDE
  // file inc/defs.inc), the module shapes with its submodule shapes_impl,
  // and pre.F90, preprocessed, with the header inc/cfg.h.
  void WriteEveryKindOfSource() const {
    Source("src/m1.f90", "module m1\n  use m0\n  integer, parameter :: k1 = k0 + 1\nend module\n");
    Source("src/m2.f90", "module m2\n  use m1\n  include 'defs.inc'\nend module\n");
    Source("inc/defs.inc", "integer, parameter :: k2 = 10\n");
    Source("src/shapes.f90", "module shapes\n  interface\n    module function area(r) result(a)\n"
                             "      real, intent(in) :: r\n      real :: a\n    end function\n  end interface\n"
                             "end module\n");
    Source("src/shapes_impl.f90", "submodule (shapes) shapes_impl\ncontains\n  module function area(r) result(a)\n"
                                  "    real, intent(in) :: r\n    real :: a\n    a = 3.0 * r * r\n  end function\n"
                                  "end submodule\n");
    Source("inc/cfg.h", "#define SCALE 100\n");
    Source("src/pre.F90", "#include \"cfg.h\"\nmodule pre\n  integer, parameter :: scale = SCALE\nend module\n");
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
