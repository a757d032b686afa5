/*
 * Decides whether a shell command line is plain enough for wmake to run without /bin/sh, and runs
 * the built-in echo. ReadWord is the shared tokenizer: it gathers plain characters and quoted runs
 * and returns false on anything else. WmParseEcho and WmSplitPlainCommand both loop over
 * SkipBlanks and then ReadWord, and both reject a '>' glued to a word. WmParseEcho fills a
 * WmEchoCommand, which WmRunEcho later writes, opening any redirection file itself and handing the
 * bytes to WmWriteAll.
 */
#include "wmake_echo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wmake_os.h"

namespace {

// A character that stands for itself to the shell; any other unquoted character makes ReadWord
// fail.
bool IsPlain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         strchr("_./,:+=@%-", c) != nullptr;
}

// Reads one word starting at *at (not at white space); false on shell syntax
// the built-in does not imitate.
bool ReadWord(const std::string &line, size_t *at, std::string *word) {
  size_t i = *at;
  word->clear();
  // Quoted runs join their neighbours, so ab"c d"e is the single word `abc de`; a blank or '>'
  // ends the word.
  while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '>') {
    char c = line[i];
    if (c == '"' || c == '\'') {
      size_t end = line.find(c, i + 1);
      if (end == std::string::npos) return false;
      for (size_t k = i + 1; k < end; k++) {
        char q = line[k];
        // A backslash rejects the line inside either quote kind, while '$' and '`' reject it only
        // inside double quotes, so '$HOME' is accepted as the literal $HOME.
        if (q == '\\' || (c == '"' && (q == '$' || q == '`'))) return false;
      }
      // Only the text between the quotes is kept, so "" adds nothing, yet the word still counts as
      // an (empty) word.
      word->append(line, i + 1, end - i - 1);
      // A word that fails leaves *at untouched, because *at is only updated after the loop ends.
      i = end + 1;
    } else if (IsPlain(c)) {
      word->push_back(c);
      i++;
    } else {
      return false;
    }
  }
  *at = i;
  return true;
}

void SkipBlanks(const std::string &line, size_t *at) {
  while (*at < line.size() && (line[*at] == ' ' || line[*at] == '\t')) ++*at;
}

}  // namespace

bool WmParseEcho(const std::string &line, WmEchoCommand *echo) {
  if (line.compare(0, 4, "echo") != 0) return false;
  size_t at = 4;
  // "echoes" or "echo>f" fail here; the name must be followed by a blank or by the end of the
  // line.
  if (at < line.size() && line[at] != ' ' && line[at] != '\t') return false;
  // Every field is reset because the same WmEchoCommand may be parsed into more than once.
  echo->text.clear();
  echo->redirect = kWmEchoStdout;
  echo->file.clear();
  bool first = true;
  std::string word;
  for (;;) {
    SkipBlanks(line, &at);
    if (at >= line.size()) break;
    if (line[at] == '>') {
      // Only `> file` or `>> file` at the very end.
      at++;
      echo->redirect = kWmEchoTruncate;
      // Checking for a second '>' makes ">>" append. With ">>>", ReadWord stops at once on the
      // third '>', leaving the file name empty, so the line is rejected.
      if (at < line.size() && line[at] == '>') {
        echo->redirect = kWmEchoAppend;
        at++;
      }
      SkipBlanks(line, &at);
      if (at >= line.size() || !ReadWord(line, &at, &echo->file) || echo->file.empty()) return false;
      SkipBlanks(line, &at);
      // Anything after the file name, such as a further word or a second redirection, sends the
      // line to the shell.
      if (at < line.size()) return false;
      break;
    }
    if (!ReadWord(line, &at, &word)) return false;
    // `word>file` would be fine, `2>file` would not: only `>` after a blank.
    if (at < line.size() && line[at] == '>') return false;
    if (first && !word.empty() && word[0] == '-') return false;  // an option of echo, or of some echo
    // Words are joined by one space, so `echo a   b` writes "a b\n", as the shell's echo does.
    if (!first) echo->text.push_back(' ');
    echo->text += word;
    first = false;
  }
  // A bare `echo` gives just "\n".
  echo->text.push_back('\n');
  return true;
}

bool WmSplitPlainCommand(const std::string &line, std::vector<std::string> *words) {
  // The words the shell gives a meaning of its own as a command (dash's
  // keywords and built-ins whose names are plain words).
  static const char *const kShellWords[] = {
      ".",     ":",        "alias",    "bg",    "break",  "case",   "cd",      "command", "continue",
      "do",    "done",     "echo",     "elif",  "else",   "esac",   "eval",    "exec",    "exit",
      "export", "false",   "fc",       "fg",    "fi",     "for",    "getopts", "hash",    "if",
      "in",    "jobs",     "kill",     "local", "printf", "pwd",    "read",    "readonly", "return",
      "set",   "shift",    "test",     "then",  "times",  "trap",   "true",    "type",    "ulimit",
      "umask", "unalias",  "unset",    "until", "wait",   "while"};
  words->clear();
  size_t at = 0;
  std::string word;
  for (;;) {
    SkipBlanks(line, &at);
    if (at >= line.size()) break;
    // A '>' anywhere rejects the line here, unlike echo, which accepts one trailing redirection.
    if (line[at] == '>' || !ReadWord(line, &at, &word)) return false;
    if (at < line.size() && line[at] == '>') return false;
    words->push_back(word);
  }
  if (words->empty()) return false;
  const std::string &program = words->front();
  // A '=' in the first word marks an assignment such as FOO=1 cc; an empty program, from a leading
  // "", is refused as well.
  if (program.empty() || program.find('=') != std::string::npos) return false;
  for (const char *shell_word : kShellWords)
    if (program == shell_word) return false;
  return true;
}

bool WmRunEcho(const WmEchoCommand &echo, int out_fd) {
  int fd = out_fd;
  if (echo.redirect != kWmEchoStdout) {
    // O_CLOEXEC keeps the file out of later commands. The 0666 mode is reduced by the umask, as it
    // is for the shell's redirection.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (echo.redirect == kWmEchoAppend ? O_APPEND : O_TRUNC);
    do {
      fd = WmOsOpen(echo.file.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
  }
  // The result of the write is not checked: only a failed open makes WmRunEcho return false.
  WmWriteAll(fd, echo.text.data(), echo.text.size());
  // Only a descriptor opened here is closed; the caller's out_fd stays open.
  if (fd != out_fd) close(fd);
  return true;
}

void WmWriteAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A return of 0 also stops, so a descriptor that accepts nothing cannot make the loop spin;
    // partial writes move data on and repeat.
    if (written <= 0) return;
    data += written;
    size -= static_cast<size_t>(written);
  }
}
