#pragma once
// Warnings about a project document: members the loader does not know (with
// the nearest known name when one is close), values of the wrong JSON type
// or out of range, and option groups in a file read in the revision-1
// layout. They change nothing: the loader reads the document exactly as it
// would without them (project_io.h); they only say what it ignores or reads
// differently from what the file seems to mean.

#include "util/text_list.h"

struct json_value;

// One line per finding, each beginning with `path` and ": " (malloc'd texts;
// release with ClearSimpleNodes), in document order; null when nothing is
// wrong or `root` is null.
TextList CheckProjectDocument(const json_value *root, const char *path);

// CheckProjectDocument on the file `path` (read and parsed the way the
// loader does, repair included); null when it cannot be read or parsed.
TextList CheckProjectFile(const char *path);

// The edit distance of `a` and `b` (letters compared without regard to case).
int NameDistance(const char *a, const char *b);
