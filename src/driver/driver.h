#pragma once
// The command-line driver: `vrprjtk <command> [<command> ...] <projectfile>`.
//
// Start-up: heap, SQLite (serialized), the index, the dependency engine,
// the compiler options `opts`, then the project. Then each command word in
// order ("directories", "makefile", "build", "version", compared without
// regard to case; other words are accepted silently): the makefile is
// regenerated before every word when the project's auto_makefile flag is 1,
// "makefile" otherwise touches an existing makefile (or writes a missing
// one), "directories" and "build" create the build and module directories,
// "build" then runs the make tool. Only the driver prints progress and
// errors (standard output, line buffered).
//
// One build of a project at a time: before the first word that writes,
// touches or builds the makefile, the run takes the project's build locks
// (its makefile's, build directory's and module directory's;
// util/build_lock.h) and keeps them to the end, saying once
// "Waiting for another build of <project> to finish" while another run
// holds one; the make tool is handed them, so they last while it runs.
// A run with a "build" word whose project file an ancestor run is building
// (a sub-project cycle) prints "ERROR: Sub-project cycle: a.prj -> b.prj ->
// a.prj" and exits with 97 before anything else. A "build" whose makefile step failed (no whole makefile) does
// not run the make tool: it fails with 97. SIGINT, SIGTERM and SIGHUP go
// to the make tool's process group while it runs; the run then fails with
// 97 when it has ended. A stop at any other time ends the run at once with
// 97 and the same failure line, leaving the old makefile in place
// (util/stop.h).

struct Project;

// Process exit codes.
enum DriverExitCode {
  DRIVER_EXIT_OK = 0,             // all words done, or usage printed
  DRIVER_EXIT_INIT_REFUSED = 1,   // init could not write its project file
  DRIVER_EXIT_USAGE = 2,          // an unknown option or a malformed one
  DRIVER_EXIT_BUILD_FAILED = 97,  // a "build" failed; later words skipped
  DRIVER_EXIT_LOAD_FAILED = 98,   // the project file could not be loaded
  DRIVER_EXIT_INIT_FAILED = 99,   // the database engine could not be configured
};

// The program's version, shown by the banner.
#define VRPRJTK_VERSION "3.41"

// Prints the banner, the usage line for `program`, the command list and an
// empty line on standard output.
void usage(const char *program);

// Starts the heap, configures SQLite for serialized use and initialises it,
// opens the index and compiles the dependency patterns. False (after
// printing the error line) when SQLite cannot be configured.
bool basic_init();

// Scans every file of the project and writes its makefile; failures are
// printed. True when a whole makefile is in place (also when no file of the
// project was accepted), so that a build may go on; false when the make
// tool must not run. Called on its own, it is a run of its own: what the
// regeneration found is not kept for a later build.
bool build_makefile(Project *project);

// Updates the times of the project's existing makefile (never creates it).
// False when there is no makefile.
bool touch_makefile(Project *project);

// Writes the target marker and runs the make tool
// (<make> -h -e -f <makefile> all) in the project directory, in a process
// group of its own that stop signals are passed on to. True exactly when it
// exits with status 0 and no stop came; false when it fails, cannot be
// started or was stopped. Called on its own, it holds no build lock.
bool perform_build(Project *project);

// Creates `build_directory` and `module_directory` (relative to the
// directory of `project_filename`) with mode 0700 when missing; only the
// last component is created; failures are silent.
void CheckDirectories(const char *build_directory, const char *module_directory,
                      const char *project_filename);

// The command loop: returns the process exit code (DriverExitCode), or for
// "run" the program's own exit status. Options (driver/command_line.h) come
// anywhere among the words; "init [DIRECTORY]" needs no project file;
// "clean" runs the makefile's clean rule and then "clean" on every enabled
// sub-project; "run" builds as "build" does and then starts the program
// (driver/launch.h). Before a word that runs the make tool, the make tool
// and the compilers must be found, the listed sources must exist and the
// target must not be a directory (driver/preflight.h).
int DriverMain(int argc, char **argv);
