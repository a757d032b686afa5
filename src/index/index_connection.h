#pragma once
// The index's one SQLite connection, on its own so that the statement
// helpers below the index operations can reach it (defined in index_db.cc).

struct sqlite3;

// The one connection, shared by every thread. Null before InitializeIndexing
// and when the database could not be opened. Lives until the process exits.
extern sqlite3 *index_db;
