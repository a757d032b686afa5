#pragma once
// The "run" word: the project's program, started with its launch options.
//
// The arguments are the "Command Line Arguments" text split into words as a
// shell would split plain words and quoted text (no shell ever sees it: no
// variables, globs or redirections); the working directory is the "Working
// Directory" joined to the project directory, or the project directory when
// it is empty. While the program runs the toolkit ignores SIGINT, SIGQUIT,
// SIGTERM and SIGHUP, which the program gets with their default actions.

#include <string>
#include <vector>

struct Project;

// The words of `text`: runs of characters separated by blanks, where text in
// double quotes (where a backslash before " \ $ or ` stands for that
// character, as in the shell) or single quotes keeps its blanks.
// With `backslash_escapes`, a backslash outside quotes stands for the
// character after it, as in /bin/sh (command lines of a makefile); without
// it, it is a plain character (launch arguments, which may hold Windows
// paths). The splitting is kWordsArguments or kWordsArgumentsEscaped of the
// one splitter (util/command_words.h).
std::vector<std::string> SplitArguments(const char *text, bool backslash_escapes = false);

// The program a "run" starts: the target of an executable project, or the
// "Executable" of the launch options of a library project; empty when there
// is none. Absolute.
std::string GetLaunchProgram(const Project *project);

// Runs the project's program with its launch options, then `extra` (the
// words after "--" on the command line) as further arguments, and waits for
// it. Its exit status, 128 + the signal number when a signal ended it, or -1
// (with `*reason` set) when it could not be started.
int LaunchProject(const Project *project, std::string *reason,
                  const std::vector<std::string> &extra = std::vector<std::string>());

// The "test" word: runs each test program of `project` and says how each
// went. The test programs are those of the enabled sub-projects (in the
// project's file order), then of the project itself, whose "Launch
// Options" hold "Test": "true"; each runs as "run" runs it (its arguments,
// its working directory), with standard input empty, for at most its "Test
// Time Limit" seconds (300 when not given). One line per test:
//   PASS tests/check.prj (0.12 s)
//   FAIL tests/check.prj (exit status 1, 0.10 s)
//   FAIL tests/slow.prj (time limit of 300 s)
// then "N passed, M failed". Returns 0 when every test passed (or there
// were none), 1 otherwise.
int RunProjectTests(const Project *project);
