#pragma once
// Environment fixtures for the makefile suites: a variable set (or unset)
// for one scope, and a private pkg-config package directory so that tests
// see exactly the packages they define, whatever the machine has installed.

#include <cstdlib>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace vrtest {

// Points the real pkg-config at an empty temporary directory of .pc files.
class PkgConfigPackages {
 public:
  PkgConfigPackages() : libdir_("PKG_CONFIG_LIBDIR", dir_.path().c_str()), path_("PKG_CONFIG_PATH", nullptr) {}

  // Defines package `name` with these Cflags and Libs lines.
  void Add(const std::string &name, const std::string &cflags, const std::string &libs) const {
    dir_.Write(name + ".pc", "Name: " + name + "\nDescription: test package\nVersion: 1.0\nCflags: " +
                                 cflags + "\nLibs: " + libs + "\n");
  }

 private:
  TempDir dir_;
  ScopedEnv libdir_;
  ScopedEnv path_;
};

}  // namespace vrtest
