#include "settings/compiler_directories.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "util/files.h"
#include "util/host_interface.h"
#include "util/owned.h"
#include "util/paths.h"

namespace {

// Environment references: "$(%" NAME ")".
constexpr char kReferenceStart[] = "$(%";
constexpr size_t kReferenceStartLength = sizeof kReferenceStart - 1;
constexpr size_t kMaxVariableName = 255;
// Values are expanded again, so a variable that refers to itself (directly or
// through others) would never finish; these bound the work.
constexpr int kMaxReplacements = 64;
constexpr size_t kMaxExpandedLength = 4095;

// The placeholder directory names of the include and library lists. The
// first two stand for directories beside the toolkit's bin directory; the
// others stand for nothing on this platform and are dropped.
struct Placeholder {
  const char *name;
  const char *relative;  // joined to the executable directory; null: dropped
};
const Placeholder kPlaceholders[] = {
    {"Default Include Directory", "../include/"},
    {"Default Library Directory", "../lib/"},
    {"Default Add-On Directory", nullptr},
    {"Default Add-On Include Directory", nullptr},
    {"Default Windows Include Directory", nullptr},
    {"Default Windows Library Directory", nullptr},
};

const Placeholder *FindPlaceholder(const char *text) {
  if (text == nullptr) return nullptr;
  for (const Placeholder &placeholder : kPlaceholders) {
    if (strcmp(text, placeholder.name) == 0) return &placeholder;
  }
  return nullptr;
}

}  // namespace

int HasWmakeEnvironmentVariables(const char *text) {
  return text && strstr(text, kReferenceStart) ? 1 : 0;
}

char *ExpandWmakeEnvironmentVariables(const char *text) {
  if (!text) return nullptr;
  MallocText current;  // the last text made; null until one pass completes
  for (int pass = 0; pass < kMaxReplacements; ++pass) {
    const char *source = current ? current.get() : text;
    const char *start = strstr(source, kReferenceStart);
    if (!start) break;
    const char *name = start + kReferenceStartLength;
    const char *close = strchr(name, ')');
    if (!close) break;  // an unterminated reference stays as written

    char variable[kMaxVariableName + 1];
    size_t name_length = static_cast<size_t>(close - name);
    if (name_length > kMaxVariableName) name_length = kMaxVariableName;
    memcpy(variable, name, name_length);
    variable[name_length] = '\0';
    const char *value = HostEnvironment(variable);
    if (!value) value = "";  // a variable that is not set expands to nothing

    size_t before = static_cast<size_t>(start - source);
    size_t value_length = strlen(value);
    size_t after = strlen(close + 1);
    size_t total = before + value_length + after;
    if (total > kMaxExpandedLength) break;  // no path can be longer
    MallocText next(static_cast<char *>(malloc(total + 1)));
    if (!next) return nullptr;
    memcpy(next.get(), source, before);
    memcpy(next.get() + before, value, value_length);
    memcpy(next.get() + before + value_length, close + 1, after + 1);
    current = std::move(next);
  }
  return current.release();
}

int IsDefaultDirectory(const char *text) { return FindPlaceholder(text) != nullptr ? 1 : 0; }

char *CheckDefaultDirectory(const char *text, const char * /*compiler_base_path*/) {
  const Placeholder *placeholder = FindPlaceholder(text);
  if (placeholder == nullptr || placeholder->relative == nullptr) return nullptr;
  MallocText executable_directory(GetExecutableDirectory());
  if (executable_directory == nullptr) return nullptr;
  MallocText joined(CombinePaths(executable_directory.get(), placeholder->relative));
  if (joined == nullptr) return nullptr;
  return RealPathOrCopy(joined.get());
}

char *GenerateGCCSafeDirectory(const char *path, int require_existing) {
  if (!path) return nullptr;
  if (require_existing && !DirectoryExists(path)) return nullptr;
  size_t parentheses = 0;
  for (const char *c = path; *c; ++c)
    if (*c == '(' || *c == ')') ++parentheses;
  if (parentheses == 0) {
    char *copy = strdup(path);
    BackSlashToSlash(copy);
    return copy;
  }
  char *safe = static_cast<char *>(malloc(strlen(path) + 1 + parentheses));
  if (!safe) return nullptr;
  char *out = safe;
  for (const char *c = path; *c; ++c) {
    if (*c == '(' || *c == ')') *out++ = '\\';
    *out++ = *c;
  }
  *out = '\0';
  return safe;
}
