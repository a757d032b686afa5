#pragma once
// The project loader: turns a project file into a Project and registers its
// folders and files in the index; also the lighter readers of only the
// options (or only the target) of a project file.
//
// The window handle is handed to the host-interface operations (util/host.h);
// this program always passes none (null). Loading errors and warnings are
// shown through those operations (on standard error in this program);
// nothing else prints.

#include <cstdint>

#include "util/host.h"
#include "util/text_list.h"

struct json_value;
struct Project;
struct ProjectOptions;

// Loads the project file `path`: reads it, parses it (repairing unescaped
// backslashes once when the first parse fails), builds and registers the
// project, applies its options and, under automatic management, names the
// makefile after the project file. Null when the file cannot be read
// (silently) or does not parse (reported). The project is never freed.
Project *LoadProject(const char *path, HostWindow window);

// LoadProject, leaving the project's folders and files out of the index
// until LoadProjectFiles is called: a run that finds its makefile standing
// never needs them. Everything else of the project is loaded.
Project *LoadProjectLeavingFiles(const char *path, HostWindow window);

// Loads the folders and files that LoadProjectLeavingFiles left out, as
// LoadProject would have; nothing when there are none left.
void LoadProjectFiles(Project *project);

// Why the project file `path` does not load, for a line before the driver's
// own: "<path>: <the system's error text>" when it cannot be opened or is a
// directory, "<path>:<line>:<column>: not a JSON project file: ..." with the
// place where reading stopped (after the loader's repair) when it does not
// parse. malloc'd, owned by the caller; null when neither applies.
char *GetProjectLoadFailureReason(const char *path);

// Builds a project from the document `text` read from `path`. When the text
// does not parse and `repaired` is 0, tries once more on FixJson(text); when
// the repaired text fails too, reports the parser's complaint and returns null.
Project *LoadProjectFromJson(const char *text, const char *path, int repaired, HostWindow window);

// A copy of `text` with every backslash that does not already begin the
// escape \" or \\ (or precede a line break) doubled, so that Windows paths
// written into JSON strings parse. malloc'd, owned by the caller; null for a
// null text or when memory runs out.
char *FixJson(const char *text);

// Loads the "Folders" (first) and "Files" of the folder object `folder`
// (not null) into folder `folder_id`; a negative id loads nothing. Returns
// `folder_id`. The walk keeps its own stack, so nesting depth is unbounded.
int32_t LoadFolderComponents(json_value *folder, int32_t folder_id, const char *project_dir,
                             HostWindow window);

// Registers the file object `file` in folder `folder_id`: its "filename"
// (backslashes made slashes) joined to `project_dir` and canonicalised when
// it exists; records the name as written and, when "enabled" is given,
// whether it is exactly 1. The file id, or -1.
int32_t LoadFile(json_value *file, int32_t folder_id, const char *project_dir, HostWindow window);

// The options of the project document `text` over the built-in defaults
// only (no user defaults), or null (null text, no parse, no "Options").
// Release with FreeProjectOptions.
ProjectOptions *LoadProjectOptionsOnly(const char *text);

// LoadProjectOptionsOnly on the contents of the file `path`; null when it
// cannot be read. Release with FreeProjectOptions.
ProjectOptions *LoadProjectOptionsOnlyFromFile(const char *path);

// The absolute path of the target of the project file `path` (a relative
// target is joined to the project file's directory and canonicalised when
// it exists). malloc'd, owned by the caller; null when no options can be read.
char *GetProjectTargetFromProjectFile(const char *path);

// The same for options already read from `path` (LoadProjectOptionsOnly*).
// Null when `path`, `options` or its target is null.
char *GetProjectTargetUsingOptions(const char *path, const ProjectOptions *options);

// The sub-projects the project file `path` lists: its enabled files whose
// names are project files, in the order the loader meets them, each placed
// as the loader places it (joined to the file's directory, canonicalised
// when it exists). Reads the document only; nothing enters the index.
// Release with ClearSimpleNodes; null when there are none or the file
// cannot be read or parsed.
TextList GetEnabledSubprojectFiles(const char *path);
