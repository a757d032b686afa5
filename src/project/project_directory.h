#pragma once
// The directory of a project as the build sees it.

struct Project;

// The project file's directory resolved to an absolute path, the base of the
// module-output switches: the make tool and the compiler run in the project
// directory, not where the toolkit was started. GetProjectDir as it stands
// when it cannot be resolved; null without a project file name. free() it.
char *GetAbsoluteProjectDir(const Project *project);
