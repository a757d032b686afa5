// peak_rss: runs a program and records its peak memory, for machines
// without /usr/bin/time.
//
//   peak_rss -o FILE program [arguments...]
//
// Runs the program (looked up on PATH) with the same standard streams, waits
// for it, and writes to FILE the two lines that bench/run.sh reads from
// /usr/bin/time -v as well:
//   Maximum resident set size (kbytes): N
//   Exit status: S
// N is the largest resident set of the program or of any descendant it
// waited for. Exits with the program's status (128 + signal number when it
// was killed), or 127 when it could not be started.

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  if (argc < 4 || strcmp(argv[1], "-o") != 0) {
    fputs("usage: peak_rss -o FILE program [arguments...]\n", stderr);
    return 2;
  }
  const char *report = argv[2];
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    fprintf(stderr, "peak_rss: fork: %s\n", strerror(errno));
    return 127;
  }
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    fprintf(stderr, "peak_rss: cannot run %s: %s\n", argv[3], strerror(errno));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  pid_t got;
  do {
    got = wait4(pid, &status, 0, &usage);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    fprintf(stderr, "peak_rss: wait: %s\n", strerror(errno));
    return 127;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
  FILE *out = fopen(report, "w");
  if (!out) {
    fprintf(stderr, "peak_rss: cannot write %s: %s\n", report, strerror(errno));
    return code != 0 ? code : 1;
  }
  fprintf(out, "Maximum resident set size (kbytes): %ld\nExit status: %d\n", usage.ru_maxrss, code);
  if (fclose(out) != 0 && code == 0) return 1;
  return code;
}
