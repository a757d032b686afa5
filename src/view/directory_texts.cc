#include "view/directory_texts.h"

#include <cstdlib>
#include <cstring>

#include "view/quoting.h"
#include "settings/compiler_directories.h"
#include "util/files.h"
#include "util/owned.h"
#include "util/paths.h"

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
