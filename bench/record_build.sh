#!/usr/bin/env bash
# record_build.sh [N] [SEED] [PAIRS]
#
# What the read record costs a whole build: clean builds of the generated
# tree of N sources (default 1,000) with real gfortran through vrprjtk and
# wmake, with every job recorded and with WMAKE_NO_RECORD=1, in PAIRS
# interleaved pairs (default 7) so that the load of a shared machine weighs
# on both alike; then a no-op build of each. With BASE_BIN_DIR set (the
# build/bin of another checkout, e.g. the commit before the record), the
# side without the record runs that checkout's vrprjtk and wmake instead. Prints the processor time (user
# + system of the build and everything it started) and the elapsed time of
# each pair, their medians and the ratio record / no record. Run it on an
# idle machine, once.
set -euo pipefail
n=${1:-1000}
seed=${2:-1}
pairs=${3:-7}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN_DIR:-$here/build/bin}
work=$(mktemp -d /tmp/record-build.XXXXXX)
trap 'rm -rf "$work"' EXIT
export PATH="$bin:$PATH" HOME="$work/home"
mkdir -p "$HOME"
"$bin/gen_project" "$n" "$seed" "$work/tree" > /dev/null

# build NAME WORD [VAR=VALUE...]: vrprjtk WORD in $work/p, timed into
# $work/NAME.time as "elapsed cpu".
build() {
  local name=$1 word=$2
  shift 2
  (cd "$work/p" && /usr/bin/time -f '%e %U %S' -o "$work/$name.raw" env "$@" vrprjtk "$word" bench.prj \
    > "$work/$name.out" 2>&1) || { echo "$name: the build failed (see $work/$name.out)"; trap - EXIT; exit 1; }
  awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }' "$work/$name.raw" > "$work/$name.time"
}

# The side without the record: this checkout with the record switched off,
# or the other checkout's programs.
off=(WMAKE_NO_RECORD=1)
if [ -n "${BASE_BIN_DIR:-}" ]; then
  base=$(cd "$BASE_BIN_DIR" && pwd)
  off=("PATH=$base:$PATH")
fi

fresh() { rm -rf "$work/p" && cp -r "$work/tree" "$work/p"; }

: > "$work/on.all"
: > "$work/off.all"
: > "$work/on.noop"
: > "$work/off.noop"
for ((pair = 0; pair < pairs; pair++)); do
  for side in on off; do
    fresh
    if [ "$side" = on ]; then build "$side" build X=1; else build "$side" build "${off[@]}"; fi
    cat "$work/$side.time" >> "$work/$side.all"
    if [ "$side" = on ]; then build noop build X=1; else build noop build "${off[@]}"; fi
    cat "$work/noop.time" >> "$work/$side.noop"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v k="$2" '{ print $k }' "$1" | median; }
echo "clean builds of $n generated sources (seed $seed), real gfortran, $pairs interleaved pairs;" \
  "without the record: ${BASE_BIN_DIR:-this checkout, WMAKE_NO_RECORD=1};" \
  "machine load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  pair  recorded: elapsed cpu   not recorded: elapsed cpu"
paste -d' ' "$work/on.all" "$work/off.all" | awk '{ printf "  %4d  %17s %6s   %21s %6s\n", NR, $1, $2, $3, $4 }'
for kind in all noop; do
  oc=$(column "$work/on.$kind" 2) fc=$(column "$work/off.$kind" 2)
  oe=$(column "$work/on.$kind" 1) fe=$(column "$work/off.$kind" 1)
  label=$([ "$kind" = all ] && echo "clean build" || echo "no-op build")
  printf '  %s, medians: cpu %.2f s / %.2f s = %.3f; elapsed %.2f s / %.2f s = %.3f\n' "$label" "$oc" "$fc" \
    "$(echo "$oc / $fc" | bc -l)" "$oe" "$fe" "$(echo "$oe / $fe" | bc -l)"
done
