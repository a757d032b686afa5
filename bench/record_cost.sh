#!/usr/bin/env bash
# record_cost.sh [PRELOAD] [ROUNDS]
#
# The cost of wmake's read record preload (libwmake_record.so): 1,000 runs of
# /bin/true and a gfortran compile of a module and its user, each without and
# with the preload, in interleaved rounds (default 5) so that a busy machine
# weighs on both alike. Prints, per side, the smallest elapsed and processor
# (user + system) time of the rounds, and the difference per process or per
# compile. PRELOAD defaults to build/bin/libwmake_record.so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preload=$(realpath "${1:-$root/build/bin/libwmake_record.so}")
rounds=${2:-5}
work=$(mktemp -d /tmp/record-cost.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A module with some body and a user of it, so that f951 reads a module file.
{
  echo "module m"
  echo "  implicit none"
  echo "contains"
  for i in $(seq 1 60); do
    echo "  pure function f$i(x) result(y)"
    echo "    real, intent(in) :: x(:)"
    echo "    real :: y"
    echo "    y = sum(x * $i.0) / max(size(x), 1)"
    echo "  end function f$i"
  done
  echo "end module m"
} > m.f90
{
  echo "program u"
  echo "  use m"
  echo "  real :: a(10) = 1.0"
  for i in $(seq 1 60); do echo "  print *, f$i(a)"; done
  echo "end program u"
} > u.f90
gfortran -c m.f90

# The times of running "$@" as one compound command: "elapsed cpu" in seconds.
measure() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" > /dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }'
}

# 1,000 processes started by a small spawner (not by the shell, whose own
# fork would dominate); only the children get the preload. Its times are
# the children's, as getrusage sees them.
cat > spawn.c <<'C'
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char **environ;
int main(int argc, char **argv) {  // spawn COUNT PROGRAM [ENV=VALUE...]
  int count = atoi(argv[1]);
  char *env[256];
  int n = 0;
  for (char **e = environ; *e && n < 200; e++) env[n++] = *e;
  for (int i = 3; i < argc && n < 255; i++) env[n++] = argv[i];
  env[n] = NULL;
  char *args[] = {argv[2], NULL};
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (int i = 0; i < count; i++) {
    pid_t pid;
    int status;
    if (posix_spawn(&pid, argv[2], NULL, NULL, args, env) != 0) return 1;
    waitpid(pid, &status, 0);
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  struct rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  printf("%.3f %.3f\n", (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9,
         u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6);
  return 0;
}
C
gcc -O2 -o spawn spawn.c

compiles_plain() { for _ in 1 2 3 4 5; do gfortran -O1 -c m.f90 u.f90; done; }
compiles_recorded() {
  for _ in 1 2 3 4 5; do
    : > record
    LD_PRELOAD=$preload WMAKE_RECORD=$work/record gfortran -O1 -c m.f90 u.f90
  done
}

best() { sort -n -k"$1" | head -1 | awk -v k="$1" '{ print $k }'; }

for kind in trues compiles; do
  : > "$kind.plain"
  : > "$kind.recorded"
  for _ in $(seq "$rounds"); do
    if [ "$kind" = trues ]; then
      ./spawn 1000 /bin/true >> "$kind.plain"
      : > record
      ./spawn 1000 /bin/true "LD_PRELOAD=$preload" "WMAKE_RECORD=$work/record" >> "$kind.recorded"
    else
      measure compiles_plain >> "$kind.plain"
      measure compiles_recorded >> "$kind.recorded"
    fi
  done
done

report() {  # kind, count, unit
  local pe pc re rc
  pe=$(best 1 < "$1.plain"); pc=$(best 2 < "$1.plain")
  re=$(best 1 < "$1.recorded"); rc=$(best 2 < "$1.recorded")
  printf '%-34s elapsed %7.3f s  cpu %7.3f s\n' "$3 x$2, without the preload:" "$pe" "$pc"
  printf '%-34s elapsed %7.3f s  cpu %7.3f s\n' "$3 x$2, with it:" "$re" "$rc"
  awk -v pe="$pe" -v re="$re" -v pc="$pc" -v rc="$rc" -v n="$2" -v u="$4" 'BEGIN {
    printf "  per %s: elapsed %+.3f ms, cpu %+.3f ms (%+.1f%% cpu)\n", u, (re - pe) * 1e3 / n,
           (rc - pc) * 1e3 / n, (pc > 0 ? (rc - pc) * 100 / pc : 0) }'
}
echo "preload: $preload; best of $rounds interleaved rounds; machine load: $(cut -d' ' -f1-3 /proc/loadavg)"
report trues 1000 "/bin/true" process
report compiles 5 "gfortran -O1 -c m.f90 u.f90" compile
echo "a compile's record: $(wc -l < record) lines, $(wc -c < record) bytes"
