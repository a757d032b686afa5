/*
 * Gives a project file's directory as an absolute path, or null without a file name.
 */
#include "project/project_directory.h"

#include "project/project.h"
#include "util/paths.h"

char *GetAbsoluteProjectDir(const Project *project) {
  if (project == nullptr || project->filename == nullptr) return nullptr;
  return GetAbsolutePathFromFilename(project->filename);
}
