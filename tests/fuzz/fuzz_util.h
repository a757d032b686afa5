#pragma once
// Small helpers shared by the libFuzzer targets in this folder.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vrfuzz {

// The fuzzer's bytes as a NUL-terminated text; an embedded NUL ends the text
// early, as it would for any reader of a C string.
inline std::string AsText(const uint8_t *data, size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}

// Aborts (so that libFuzzer records the input) when `condition` is false.
// Unlike assert, stays on in every build type.
#define VRFUZZ_CHECK(condition)                                                   \
  do {                                                                            \
    if (!(condition)) vrfuzz::CheckFailed(#condition, __FILE__, __LINE__);        \
  } while (0)

[[noreturn]] void CheckFailed(const char *condition, const char *file, int line);

// Creates a private scratch directory under $TMPDIR (or /tmp) once per
// process and returns its path; the process aborts when it cannot.
const std::string &ScratchDirectory();

// Removes everything inside `directory` (not the directory itself).
void EmptyDirectory(const std::string &directory);

// Writes `text` to `path`, creating or truncating it; false on failure.
bool WriteWholeFile(const std::string &path, const std::string &text);

}  // namespace vrfuzz
