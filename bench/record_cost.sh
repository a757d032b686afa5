#!/usr/bin/env bash
# record_cost.sh [PRELOAD] [ROUNDS]
#
# The cost of wmake's read record preload (libwmake_record.so): 1,000 runs of
# /bin/true and a gfortran compile of a module and its user, each without and
# with the preload, in interleaved rounds (default 5) so that a busy machine
# weighs on both alike. Prints, per side, the smallest elapsed and processor
# (user + system) time of the rounds, and the difference per process or per
# compile. PRELOAD defaults to build/lib/libwmake_record.so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preload=$(realpath "${1:-$root/build/lib/libwmake_record.so}")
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

trues_plain() { for _ in $(seq 1000); do /bin/true; done; }
trues_recorded() {
  for _ in $(seq 1000); do
    : > record
    LD_PRELOAD=$preload WMAKE_RECORD=$work/record /bin/true
  done
}
compiles_plain() { for _ in 1 2 3 4 5; do gfortran -O1 -c m.f90 u.f90; done; }
compiles_recorded() {
  for _ in 1 2 3 4 5; do
    : > record
    LD_PRELOAD=$preload WMAKE_RECORD=$work/record gfortran -O1 -c m.f90 u.f90
  done
}
# The empty-record truncation is paid on both sides.
trues_plain_truncating() { for _ in $(seq 1000); do : > record; /bin/true; done; }

best() { sort -n -k"$1" | head -1 | awk -v k="$1" '{ print $k }'; }

for kind in trues compiles; do
  : > "$kind.plain"
  : > "$kind.recorded"
  for _ in $(seq "$rounds"); do
    if [ "$kind" = trues ]; then
      measure trues_plain_truncating >> "$kind.plain"
    else
      measure compiles_plain >> "$kind.plain"
    fi
    measure "${kind}_recorded" >> "$kind.recorded"
  done
done

report() {  # kind, count, unit
  local pe pc re rc
  pe=$(best 1 < "$1.plain"); pc=$(best 2 < "$1.plain")
  re=$(best 1 < "$1.recorded"); rc=$(best 2 < "$1.recorded")
  printf '%-34s elapsed %7.3f s  cpu %7.3f s\n' "$3 x$2, without the preload:" "$pe" "$pc"
  printf '%-34s elapsed %7.3f s  cpu %7.3f s\n' "$3 x$2, with it:" "$re" "$rc"
  awk -v pe="$pe" -v re="$re" -v pc="$pc" -v rc="$rc" -v n="$2" -v u="$4" 'BEGIN {
    printf "  per %s: elapsed %+.0f us, cpu %+.0f us (%+.1f%% cpu)\n", u, (re - pe) * 1e6 / n,
           (rc - pc) * 1e6 / n, (pc > 0 ? (rc - pc) * 100 / pc : 0) }'
}
echo "preload: $preload; best of $rounds interleaved rounds; machine load: $(cut -d' ' -f1-3 /proc/loadavg)"
report trues 1000 "/bin/true" process
report compiles 5 "gfortran -O1 -c m.f90 u.f90" compile
echo "a compile's record: $(wc -l < record) lines, $(wc -c < record) bytes"
