#pragma once
// The project index: one SQLite database held in memory for the life of the
// process. It records the loaded projects, their folder trees, their files,
// which project and folder each file belongs to, and the module and include
// relations found by the dependency scanner.
//
// Ids: every object is named by the integer row id of its table (projects,
// folders, files), passed around as int32_t; -1 means none or failure.
// Project and folder ids of real rows start at 101, file ids at 1000001.
//
// Allocation: an operation whose name begins with H returns heap blocks
// (HeapAlloc, release with HeapFree or ClearSimpleHeapNodes); the same name
// without H returns C-allocator memory (free or ClearSimpleNodes).
//
// Threads: the connection is opened in full-mutex mode on a library
// configured for serialized threading, so any thread may use index_db; a
// prepared statement stays with the thread that prepared it. Locks, taken in
// this order when both are needed: dependency_q_mutex (scanner), then
// freeze_module_tables_mutex (see index_modules.h). Neither is recursive.
//
// Every index operation first tests index_db and returns its failure value
// when it is null (the database could not be opened).

#include <pthread.h>

#include <cstdint>

#include "index/index_connection.h"  // index_db, the one connection

struct sqlite3_stmt;

// Held by every write to the module and include tables and for the whole
// writing of a makefile. Plain mutex, initialised by InitializeIndexing.
extern pthread_mutex_t freeze_module_tables_mutex;

// Opens the in-memory database, runs the pragmas, creates the schema and the
// seed rows, registers the custom SQL functions _BUILD_QUICK_EDESC and
// _QUICK_TYPE, and initialises freeze_module_tables_mutex (always, even when
// opening fails). On failure to open prints
// "ERROR \b\b Indexing could not be started" and leaves index_db null.
void InitializeIndexing();

// Generic field access on one row by id. `table` and `field` must be fixed
// identifiers of the schema (they are checked against it and formatted into
// the statement text); values are always bound or formatted as integers.
// All do nothing and return their failure value when index_db is null, the id
// is negative, or a name is null or not an identifier of the schema.

// Copy of the text of `field` in row `id`; null when there is no row, the
// value is NULL, or anything fails. Release with free.
char *IndexingGetTextField(int32_t id, const char *table, const char *field);
// As IndexingGetTextField, but a heap block (release with HeapFree).
char *HIndexingGetTextField(int32_t id, const char *table, const char *field);
// The integer value of `field` in row `id`; -1 when there is no row, the value
// is NULL, or anything fails.
int32_t IndexingGetIntField(int32_t id, const char *table, const char *field);
// Same as IndexingGetIntField (the statement text is a heap block).
int32_t HIndexingGetIntField(int32_t id, const char *table, const char *field);
// Sets `field` of row `id` to `value`. Called by the development
// environment; the toolkit itself only reads fields.
void IndexingUpdateIntField(int32_t id, const char *table, const char *field, int32_t value);
// Sets `field` of row `id` to `text`, or to SQL NULL when text is null.
void IndexingUpdateTextField(int32_t id, const char *table, const char *field, const char *text);

// Copy of the text of column `column` of the current row of `statement`: a
// zero-filled heap block when on_heap is non-zero, else a malloc block. Null
// when the value is SQL NULL, has no text, or memory runs out.
char *MGIndexSafeGetTextColumn(sqlite3_stmt *statement, int column, int on_heap);

// "BEGIN TRANSACTION" / "COMMIT TRANSACTION" on index_db; results ignored.
// A transaction is connection-wide: other threads' statements join it.
void IndexingBeginTransaction();
void IndexingCommitTransaction();

// Records a temporary file (type 0) or directory (type 1) in the register of
// temporaries. Nothing when index_db or name is null; failures are ignored.
void IndexingReportTemporary(const char *name, int type);

// Calls `visit` with the name of every recorded temporary of `type`, in the
// order recorded. Returns how many were visited; -1 when index_db is null or
// the register cannot be read.
int IndexingForEachTemporary(int type, void (*visit)(const char *name));

// Records `name` with `type` (0 file, 1 directory) in the register of
// temporaries (IndexingReportTemporary). Deletes nothing.
void ReportTemporary(const char *name, int type);

// Removes the registered temporary directories (type 1) that are still
// empty, so that a run leaves no litter in the temporary directory; a
// directory that holds anything is left alone. Called once when the toolkit
// exits.
void RemoveEmptyTemporaryDirectories();
