#!/usr/bin/env bash
# Clean builds of one generated tree with real gfortran, side by side:
#   plain   without the compile cache
#   empty   with an empty cache (every compile a miss, then stored)
#   warm    a fresh copy at the same place from the cache the empty run
#           filled (every compile a hit)
# and the store's size on disk; wall and processor time. A first plain build warms the page cache;
# then ROUNDS rounds (default 1) of plain, empty (a new store each round)
# and warm, one after the other so that the load of a shared machine
# falls on all three; the ratios use the medians.
#
#   bash bench/compile_cache.sh [N [SEED]]   (default 1000 sources, seed 1)
#   BIN_DIR=/path/to/bin                     (default: build/bin of the checkout)
#   ROUNDS=3                                 (default 1)
# Needs /usr/bin/time (Debian package time).
set -euo pipefail
n=${1:-1000}
seed=${2:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN_DIR:-$here/build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH="$bin:$PATH" HOME="$work/home"
mkdir -p "$HOME"
"$bin/gen_project" "$n" "$seed" "$work/tree" > /dev/null

declare -A took cpu
build() {  # build NAME [VAR=VALUE]: a fresh copy at $work/p, timed
  local name=$1
  shift
  rm -rf "$work/p"
  cp -r "$work/tree" "$work/p"
  # Wall time, and the processor time of the build and every process it
  # started (less moved by the load of a shared machine).
  (cd "$work/p" && /usr/bin/time -f '%e %U %S' -o "$work/$name.time" env "$@" vrprjtk build bench.prj \
    > "$work/$name.out" 2>&1) || { echo "$name: the build failed (see $work/$name.out)"; trap - EXIT; exit 1; }
  read -r wall user system < "$work/$name.time"
  took[$name]=$wall
  cpu[$name]=$(echo "$user + $system" | bc)
}
rounds=${ROUNDS:-1}
build first X=1
plain=() empty=() warm=() plain_cpu=() empty_cpu=() warm_cpu=()
for ((round = 0; round < rounds; round++)); do
  build plain X=1
  plain+=("${took[plain]}") plain_cpu+=("${cpu[plain]}")
  rm -rf "$work/store"
  build empty "VRPRJTK_CACHE=$work/store"
  empty+=("${took[empty]}") empty_cpu+=("${cpu[empty]}")
  build warm "VRPRJTK_CACHE=$work/store"
  warm+=("${took[warm]}") warm_cpu+=("${cpu[warm]}")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
p=$(median "${plain[@]}") e=$(median "${empty[@]}") w=$(median "${warm[@]}")
hits=$(grep -c ' (cached)$' "$work/warm.out" || true)
printf 'clean build of %s sources, real gfortran, median of %s round(s)\n' "$n" "$rounds"
printf '  %-28s %8.2f s   (%s)\n' "without the cache" "$p" "${plain[*]}" \
  "with an empty cache" "$e" "${empty[*]}" "from a warm cache" "$w" "${warm[*]}"
printf '  empty / without: %.3f   warm / without: %.3f   hits in the warm build: %s\n' \
  "$(echo "$e / $p" | bc -l)" "$(echo "$w / $p" | bc -l)" "$hits"
pc=$(median "${plain_cpu[@]}") ec=$(median "${empty_cpu[@]}") wc=$(median "${warm_cpu[@]}")
printf '  processor time: without %.1f s, empty %.1f s, warm %.1f s; empty / without: %.3f   warm / without: %.3f\n' \
  "$pc" "$ec" "$wc" "$(echo "$ec / $pc" | bc -l)" "$(echo "$wc / $pc" | bc -l)"
printf '  store: %s in %s files\n' "$(du -sh "$work/store" | cut -f1)" "$(find "$work/store" -type f | wc -l)"
