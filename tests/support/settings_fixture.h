#pragma once
// Settings fixtures: an environment variable set for one scope, and a
// temporary home directory (HOME pointed at it) in which settings files can
// be written as the user's own.

#include <cstdlib>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace vrsettings {

using EnvOverride = vrtest::ScopedEnv;

// HOME = a fresh temporary directory for the object's lifetime.
class TempHome {
 public:
  TempHome() : home_override_("HOME", dir_.path().c_str()) {}
  const std::string &path() const { return dir_.path(); }
  // Writes ~/.vendrel/<section>.3.json and returns its path.
  std::string WriteSection(const std::string &section, const std::string &text) const {
    return dir_.Write(".vendrel/" + section + ".3.json", text);
  }

 private:
  vrtest::TempDir dir_;
  EnvOverride home_override_;
};

// True when the machine-wide settings directory exists; tests of the
// user's files are then meaningless and skip.
inline bool MachineSettingsPresent() { return vrtest::PathExists("/etc/vendrel"); }

}  // namespace vrsettings
