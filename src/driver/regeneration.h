#pragma once
// Regenerations that need not be done again. A regeneration that wrote a
// makefile and found nothing wrong keeps, in the project's scan record, the
// input log of the run (util/input_log.h: every question it asked of the
// environment, the file system and the sources, with the answers), a digest
// of the makefile and of compile_commands.json beside it, whether the
// makefile compiles C, and the module files it names. The next run asks every question again; when all answers
// are the same and both files on disk are still the ones written, that
// makefile is what a regeneration would write, and it stands.

#include "project/project.h"
#include "util/text_list.h"

// 1 when the makefile of `project` stands: the scan record (open) holds a
// regeneration of the project whose questions all get the same answers now
// and whose makefile is unchanged. `*module_files` is then the list of
// module files that makefile names (malloc'd texts; release with
// ClearSimpleNodes) and `*compiles_c` whether it compiles C. 0 otherwise,
// and both are left alone. Call with the input log running, on the main
// thread, while no worker runs.
int MakefileStillStands(Project *project, TextList *module_files, bool *compiles_c);

// Keeps the regeneration that has just written the makefile of `project`
// and found nothing wrong, with the module files its makefile names
// (borrowed), for CloseScanRecord to write. Nothing when the input log or
// the record is off, or the makefile cannot be read back.
void KeepMakefileRegeneration(Project *project, TextList module_files);
