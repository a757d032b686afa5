#pragma once
// The link target and the object list: the last section of a generated
// makefile.
//
//   "<target>":  "<object>" ... "<listed objects>" "<sub-project targets>"
//                "<libraries>" ["<target marker>"]
//   <object list commands, when the inputs pass 3072 characters>
//   <link command, or one archiver command per object>
//   <empty line>
//   all: "<target>" .SYMBOLIC
//
// The inputs are the object files of the sources, the object files and
// libraries listed in the project and the targets of sub-projects, in the
// ascending base-name order of the files; libraries are held back and come
// after everything else. Where library sub-projects link with libraries of
// their own (BuildView::libraries), those come after them, each once, and
// every library after all the libraries that link with it. Each entry is " \"name\"" and counts its name's
// length plus 3. When the entries take more than 3072 characters, the object
// files of the sources but the first go into "objects.lst" in the build
// directory, written by echo commands at build time and read by the linker
// as a response file.

#include <cstdint>
#include <cstdio>

#include "view/quoting.h"

struct Project;
struct BuildView;

// Above this many characters of inputs the object list file is used.
enum { OBJECT_LIST_THRESHOLD = 3072 };

// The name of the object list file inside the build directory.
#define OBJECT_LIST_FILENAME "objects.lst"

// Writes the target rule and the `all` rule of `view`. Its simple_progress
// 1: silent commands after an echo; its use_target_markers non-zero: the
// target marker is a prerequisite (never a link input).
void WriteTarget(const BuildView &view, FILE *stream);

// Writes the target's inputs among the files of `view`, in its order, as
// OutputObjectList below does for ids; the file at index `skip` (-1: none)
// is left out.
int WriteObjectList(const BuildView &view, int skip, FILE *stream,
                    int include_subproject_executables, int skip_source_objects,
                    MakefileNameUse use = NAME_IN_RULE);

// Writes, for each library of the view that a sub-project's build makes
// below the project's own sub-projects, the rule that it exists once that
// build is done: `"<library>": "<sub-project target>" .EXISTSONLY`, then an
// empty line. Nothing when there is none.
void WriteLinkedLibraryRules(const BuildView &view, FILE *stream);

// GenerateTarget and OutputObjectList write from the project's build view
// (view/build_view.h): the one GenerateMakefile is writing from
// (written_view.h), else one they read.

// Writes the target rule and the `all` rule. simple_progress 1: silent
// commands after an echo; use_target_markers non-zero: the target marker is
// a prerequisite (never a link input).
void GenerateTarget(Project *project, int32_t simple_progress, FILE *stream,
                    int32_t use_target_markers);

// Writes the target's inputs for the ids of `file_ids` (ids that are not
// positive are skipped) to `stream`, or only measures them when stream is
// null. include_subproject_executables: also write sub-project targets that
// are not libraries; skip_source_objects: leave out the objects of sources.
// Each name is written in the form `use` asks for (makefile/quoting.h):
// prerequisites of a rule, or inputs of the link command. Returns the number
// of characters the entries take (0 for none), counted on the names as they
// are, whatever their written form.
int OutputObjectList(const int32_t *file_ids, int32_t count, Project *project, FILE *stream,
                     int include_subproject_executables, int skip_source_objects,
                     MakefileNameUse use = NAME_IN_RULE);

// Writes " \"name\"" when stream is not null, the name in the form `use`
// asks for. Returns strlen(name) + 3, or 0 for a null name (nothing written).
int WriteObjectInMode(FILE *stream, const char *name, MakefileNameUse use = NAME_IN_RULE);
