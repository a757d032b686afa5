#!/usr/bin/env bash
# Clean builds of one generated tree with real gfortran, side by side:
#   plain   without the compile cache
#   empty   with an empty cache (every compile a miss, then stored)
#   warm    a fresh copy at the same place from the cache the empty run
#           filled (every compile a hit)
# and the store's size on disk. Each figure is one run, in the order
# plain, empty, warm, plain again (the first plain run warms the page cache;
# the ratios use the second).
#
#   bash bench/compile_cache.sh [N [SEED]]   (default 1000 sources, seed 1)
#   BIN_DIR=/path/to/bin                     (default: build/bin of the checkout)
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

declare -A took
build() {  # build NAME [VAR=VALUE]: a fresh copy at $work/p, timed
  local name=$1
  shift
  rm -rf "$work/p"
  cp -r "$work/tree" "$work/p"
  local start end
  start=$EPOCHREALTIME
  (cd "$work/p" && env "$@" vrprjtk build bench.prj > "$work/$name.out" 2>&1) ||
    { echo "$name: the build failed (see $work/$name.out)"; trap - EXIT; exit 1; }
  end=$EPOCHREALTIME
  took[$name]=$(echo "$end - $start" | bc)
}
build first X=1
build empty "VRPRJTK_CACHE=$work/store"
build warm "VRPRJTK_CACHE=$work/store"
build plain X=1
hits=$(grep -c ' (cached)$' "$work/warm.out" || true)
printf 'clean build of %s sources, real gfortran\n' "$n"
printf '  %-28s %8.2f s\n' "without the cache" "${took[plain]}" \
  "with an empty cache" "${took[empty]}" "from a warm cache" "${took[warm]}"
printf '  empty / without: %.3f   warm / without: %.3f   hits in the warm build: %s\n' \
  "$(echo "${took[empty]} / ${took[plain]}" | bc -l)" "$(echo "${took[warm]} / ${took[plain]}" | bc -l)" "$hits"
printf '  store: %s in %s files\n' "$(du -sh "$work/store" | cut -f1)" "$(find "$work/store" -type f | wc -l)"
