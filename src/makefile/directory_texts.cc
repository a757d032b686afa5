#include "makefile/directory_texts.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "makefile/quoting.h"
#include "util/files.h"
#include "util/host_interface.h"
#include "util/input_log.h"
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

int CreateDirectorySwitch(const char *letter, const char *directory, const char *base_directory,
                          int must_exist, FILE *stream) {
  if (!letter || !stream) return -1;
  MallocText owned;
  const char *path = directory;
  if (path && strstr(path, "$(%")) {
    owned.reset(ExpandWmakeEnvironmentVariables(path));
    path = owned.get();
  }
  // Joined in the stable canonical form: a directory that the build makes
  // (the module directory) is written the same before and after it exists.
  if (path && path[0] != '/' && base_directory) {
    owned.reset(JoinStableCanonicalPath(base_directory, path));
    path = owned.get();
  }
  if (must_exist && !DirectoryExists(path)) return -2;
  MallocText safe(GenerateGCCSafeDirectory(path, 0));
  if (!safe) return -1;
  // The switch is a word of every compile command the shell runs: a path that
  // holds more than ordinary characters, spaces and parentheses goes there in
  // double quotes, escaped for the make tool and the shell.
  bool special = false;
  for (const char *c = path; *c && !special; ++c) {
    const char one[2] = {*c, '\0'};
    special = *c != '(' && *c != ')' && !IsOrdinaryMakefileName(one);
  }
  if (special) {
    MallocText plain(strdup(path));
    if (!plain) return -1;
    BackSlashToSlash(plain.get());
    MallocText quoted(QuoteMakefileName(plain.get(), NAME_IN_COMMAND));
    if (!quoted) return -1;
    fprintf(stream, "-%s\"%s\" ", letter, quoted.get());
    return 1;
  }
  if (strchr(safe.get(), ' '))
    fprintf(stream, "-%s\"%s\" ", letter, safe.get());
  else
    fprintf(stream, "-%s%s ", letter, safe.get());
  return 1;
}

char *JoinMakefileName(const char *project_filename, const char *makefile, int resolve) {
  if (project_filename == nullptr || makefile == nullptr) return nullptr;
  // An absolute makefile name is the file the make tool is given; joining it
  // to the project directory would write a different file.
  if (makefile[0] == '/') return strdup(makefile);
  MallocText directory(GetPathFromFilename(project_filename));
  if (directory == nullptr) return nullptr;
  return resolve != 0 ? CombinePaths(directory.get(), makefile)
                      : JoinPathsAsText(directory.get(), makefile);
}
