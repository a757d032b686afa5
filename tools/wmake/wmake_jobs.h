#pragma once
// Job slots shared between nested make tools: the GNU make jobserver.
//
// A pool holds N-1 tokens (one byte each) in a pipe; every make tool of the
// tree runs its first job on its own implicit slot and takes a token from the
// pipe for each further job, giving it back when the job ends. The server
// (the outermost wmake with -j N, N > 1) creates the pipe and exports
//   MAKEFLAGS=" -jN --jobserver-auth=R,W"
// to its commands; a client (a wmake started by a make tool with such
// MAKEFLAGS, through `vrprjtk build` for example) joins that pool. Clients
// accept --jobserver-auth=R,W, --jobserver-fds=R,W and --jobserver-auth=fifo:PATH.

#include <string>

struct WmJobPool {
  bool active = false;   // a pool is used (server or client)
  bool server = false;   // we created it
  int read_fd = -1;      // our own non-blocking descriptor to take tokens from
  int write_fd = -1;     // where tokens go back
  int tokens_held = 0;   // tokens taken and not yet given back
  int created_read = -1, created_write = -1;  // the server's pipe, inherited by the commands
};

// Finds a jobserver in `makeflags` (may be null) and joins it. Returns false
// (the pool left inactive) when there is none or its descriptors do not work.
bool WmJoinJobPool(WmJobPool *pool, const char *makeflags);

// Creates a pool of `jobs` slots and sets MAKEFLAGS in the environment for the
// commands. False (pool inactive) when the pipe cannot be made.
bool WmCreateJobPool(WmJobPool *pool, int jobs);

// Takes one token without waiting. True when one was taken.
bool WmTakeToken(WmJobPool *pool);

// Gives one held token back.
void WmGiveToken(WmJobPool *pool);

// Gives back every held token, closes our descriptors (and the server's
// pipe) and, for a server, removes MAKEFLAGS from the environment again.
void WmCloseJobPool(WmJobPool *pool);

// Lock descriptors handed over by the program that started us (vrprjtk
// holds its build locks so; the variable WMAKE_LOCK_FDS names them as
// "<fd>:<device>:<inode>" entries separated by commas). Each descriptor
// that is open on that very file is kept open while we run, so the lock
// lasts as long as the make run, and marked close-on-exec, so that no
// command (nor a daemon it starts) holds it. The variable is removed from
// the environment. Returns how many were kept.
int WmKeepHandedLocks();
