/*
 * Keeps the makefile's target table and its diagnostics. Targets are found by name through
 * target_ids and created on first mention, with an id equal to their index in targets. Reports are
 * formatted printf style, given a file(line) prefix when a file is passed, and counted into
 * error_count, warning_count and fatal.
 */
#include "wmake_model.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "wmake_os.h"

int32_t WmFindTarget(const WmMakefile *mf, const char *name) {
  auto found = mf->target_ids.find(std::string_view(name));
  return found == mf->target_ids.end() ? -1 : found->second;
}

int32_t WmGetTarget(WmMakefile *mf, const char *name) {
  int32_t id = WmFindTarget(mf, name);
  if (id >= 0) return id;
  // The id is the size before push_back, so every id in target_ids stays the index of its target.
  id = static_cast<int32_t>(mf->targets.size());
  WmTarget target;
  target.name = name;
  mf->targets.push_back(std::move(target));
  mf->target_ids.emplace(name, id);
  return id;
}

static std::string FormatList(const char *format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // A null buffer only measures the text; the copy is needed because a va_list can be walked only
  // once, and args is still used below.
  int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return std::string();
  // One extra byte for the terminating NUL that vsnprintf writes, cut off again by the resize.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string WmFormat(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatList(format, args);
  va_end(args);
  return text;
}

void WmReport(WmMakefile *mf, WmSeverity severity, const char *file, int line, const char *format,
              ...) {
  // The counter rises for every warning, kept or not; only the 1001st one adds the notice, and
  // later ones add nothing.
  if (severity == kWmWarning && ++mf->warning_count > kWmMaxWarnings) {
    if (mf->warning_count == kWmMaxWarnings + 1)
      mf->diagnostics.push_back(
          WmDiagnostic{kWmWarning, "Warning: Too many warnings; the rest are not shown"});
    return;
  }
  va_list args;
  va_start(args, format);
  std::string text = FormatList(format, args);
  va_end(args);
  if (file) text = WmFormat("%s(%d): ", file, line) + text;
  mf->diagnostics.push_back(WmDiagnostic{severity, text});
  if (severity != kWmWarning) mf->error_count++;
  if (severity == kWmFatal) mf->fatal = true;
}

const char *WmGetEnvironment(const WmMakefile *mf, const char *name) {
  auto defined = mf->environment.find(name);
  if (defined != mf->environment.end()) return defined->second.c_str();
  // The makefile's %NAME definitions win; after them the lookup_environment hook when one is set,
  // else the process environment.
  return mf->lookup_environment ? mf->lookup_environment(name) : WmOsEnvironment(name);
}

std::string WmUpper(const std::string &text) {
  std::string upper = text;
  // ASCII only: bytes from 0x80 up are left as they are.
  for (char &c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}
