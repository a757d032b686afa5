#pragma once
// The built-in echo of wmake: a command line `echo <words>`, optionally
// followed by `> file` or `>> file`, is done without starting /bin/sh when
// its words use no shell syntax whose result we would have to imitate.
//
// Accepted words are runs of plain characters (letters, digits and
// _ . / , : + = @ % -) and of double- or single-quoted text without
// backslashes, `$`, backquotes or the other quote inside double quotes. A
// backslash anywhere (the /bin/sh echo of Debian turns \n, \c, ... into
// control characters), a first word starting with '-' (echo options), a
// glob, a variable, a command substitution, a second redirection, a pipe
// or a list, and anything else not listed above make the line go to the shell.

#include <cstddef>
#include <string>
#include <vector>

enum WmEchoRedirect { kWmEchoStdout = 0, kWmEchoTruncate = 1, kWmEchoAppend = 2 };

struct WmEchoCommand {
  std::string text;                        // what echo writes, with its line end
  WmEchoRedirect redirect = kWmEchoStdout;
  std::string file;                        // the redirection's file name, unquoted
};

// Parses the command line `line` (prefixes already removed). True with *echo
// filled when the built-in may do it; false when the shell must.
bool WmParseEcho(const std::string &line, WmEchoCommand *echo);

// Splits a command line the shell would only split into words: words as
// the built-in echo accepts them (above), no redirection, no assignment
// before the program, and a program that is no shell keyword or built-in.
// True with `words` filled (an empty quoted word is kept, as the shell
// keeps it); false when the line needs /bin/sh.
bool WmSplitPlainCommand(const std::string &line, std::vector<std::string> *words);

// Writes `echo->text` to `out_fd`, or to the redirection's file. Returns false
// (writing nothing) when the file cannot be opened: the caller then leaves the
// line to the shell, whose message the user knows. A short write to out_fd is
// not an error, as with the shell when its output is closed.
bool WmRunEcho(const WmEchoCommand &echo, int out_fd);

// Writes all `size` bytes of `data` to `fd`, going on after interruptions;
// stops silently at the first other failure.
void WmWriteAll(int fd, const char *data, size_t size);
