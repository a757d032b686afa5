#!/usr/bin/env bash
# The first build of a fresh checkout of a generated tree (a quarter of its
# modules preprocessed .F90) with real gfortran, three ways:
#   cold       an empty store: every source preprocessed for the scan,
#              every compile a miss (and stored)
#   compiles   a fresh checkout elsewhere, the store the cold build filled
#              with the scan's answers taken out: every compile a hit, the
#              scan preprocesses as before it kept answers there
#   warm       a fresh checkout elsewhere, the whole store: nothing
#              preprocessed, every compile a hit
# and, when asked, two cold first builds beside them:
#   older      OLD_BIN_DIR's programs (an older checkout's build/bin) from an
#              empty store, as the cold row
#   cmake      CMAKE=1: CMake + Ninja from scratch (configure, then ninja),
#              the same sources with the makefile's flags
# For each: the time to the first compile (the first "Compiling" line the
# build prints, whether the compile runs or comes from the cache; for
# Ninja, the configure step plus the start of the first object's edge in
# .ninja_log), the same for the first Fortran compile (a C source needs no
# scan, and CMake starts those at once), the whole build, and the
# preprocessor runs (gfortran -E) it started. Every build runs JOBS jobs (default 2). ROUNDS rounds (default
# 1), one after the other so that the load of a shared machine falls on all
# of them; medians.
#
#   bash bench/scan_cache.sh [N [SEED]]   (default 2000 sources, seed 1)
#   BIN_DIR=/path/to/bin                  (default: build/bin of the checkout)
#   OLD_BIN_DIR=/path/to/bin              (the "older" row; none by default)
#   CMAKE=1                               (the "cmake" row; off by default)
#   ROUNDS=3                              (default 1)
#   PRE=25                                (percent of preprocessed modules)
#   JOBS=2                                (jobs of every build)
set -euo pipefail
n=${1:-2000}
seed=${2:-1}
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN_DIR:-$here/build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# gfortran behind a script that notes each run that only preprocesses.
real=$(command -v gfortran)
mkdir -p "$work/wrap" "$work/home"
printf '#!/bin/sh\nfor a in "$@"; do [ "$a" = -E ] && echo E >> %s; done\nexec %s "$@"\n' \
  "$work/preprocessed.log" "$real" > "$work/wrap/gfortran"
chmod +x "$work/wrap/gfortran"
export PATH="$work/wrap:$PATH" HOME="$work/home" WMAKE_JOBS=${JOBS:-2}
"$bin/gen_project" --F90 "${PRE:-25}" "$n" "$seed" "$work/tree" > /dev/null
pre=$(grep -c '\.F90$' "$work/tree/files.txt" || true)

declare -A first first_fortran whole runs
build() {  # build NAME PLACE STORE [BIN]: a fresh copy at $work/PLACE built with STORE
  local name=$1 place=$work/$2 store=$3 programs=${4:-$bin}
  rm -rf "$place"
  mkdir -p "$(dirname "$place")"
  cp -r "$work/tree" "$place"
  : > "$work/preprocessed.log"
  local start stamp="" fortran=""
  start=$EPOCHREALTIME
  # The build's lines as they come; the time of the first compile noted.
  while IFS= read -r line; do
    [ -z "$stamp" ] && [[ $line == Compiling* ]] && stamp=$EPOCHREALTIME
    [ -z "$fortran" ] && [[ $line == Compiling* ]] && [[ $line != *.c ]] && fortran=$EPOCHREALTIME
    printf '%s\n' "$line" >> "$work/$name.out"
  done < <(cd "$place" && env VRPRJTK_CACHE="$store" PATH="$programs:$PATH" vrprjtk -j "$WMAKE_JOBS" build bench.prj 2>&1
           echo "exit $?")
  local end=$EPOCHREALTIME
  grep -q '^exit 0$' "$work/$name.out" || { echo "$name: the build failed (see $work/$name.out)"; trap - EXIT; exit 1; }
  first[$name]=$(echo "${stamp:-$end} - $start" | bc)
  first_fortran[$name]=$(echo "${fortran:-$end} - $start" | bc)
  whole[$name]=$(echo "$end - $start" | bc)
  runs[$name]=$(wc -l < "$work/preprocessed.log")
  rm -f "$work/$name.out"
}

# CMake + Ninja from scratch over a fresh copy: the configure step, then
# ninja; the first compile is the earliest start of an object's edge in
# ninja's log (milliseconds from ninja's start).
. "$here/bench/cmake_reference.sh"
build_cmake() {
  local place=$work/cmake-src build=$work/cmake-build sources=()
  rm -rf "$place" "$build"
  cp -r "$work/tree" "$place"
  mapfile -t sources < <(sed "s|^|$place/|" "$place/compile_order.txt")
  cmake_reference_lists "$work/p/Makefile.bench" bench "Fortran C" "$place/CMakeLists.txt" "${sources[@]}"
  : > "$work/preprocessed.log"
  local start configured end
  start=$EPOCHREALTIME
  cmake -S "$place" -B "$build" -G Ninja -DCMAKE_Fortran_COMPILER="$work/wrap/gfortran" > "$work/cmake.out" 2>&1 ||
    { echo "cmake: configure failed (see $work/cmake.out)"; trap - EXIT; exit 1; }
  configured=$EPOCHREALTIME
  ninja -C "$build" -j "$WMAKE_JOBS" >> "$work/cmake.out" 2>&1 ||
    { echo "cmake: ninja failed (see $work/cmake.out)"; trap - EXIT; exit 1; }
  end=$EPOCHREALTIME
  local first_ms fortran_ms
  first_ms=$(awk -F'\t' '!/^#/ && $4 ~ /\.o$/ { if (m == "" || $1 < m) m = $1 } END { print m }' "$build/.ninja_log")
  fortran_ms=$(awk -F'\t' '!/^#/ && $4 ~ /\.o$/ && $4 !~ /\.c\.o$/ { if (m == "" || $1 < m) m = $1 } END { print m }' \
    "$build/.ninja_log")
  first[cmake]=$(echo "$configured - $start + ${first_ms:-0} / 1000" | bc -l)
  first_fortran[cmake]=$(echo "$configured - $start + ${fortran_ms:-0} / 1000" | bc -l)
  whole[cmake]=$(echo "$end - $start" | bc)
  runs[cmake]=$(wc -l < "$work/preprocessed.log")
}

rows=("cold:an empty store")
[ -z "${OLD_BIN_DIR:-}" ] || rows+=("older:an empty store, the older programs")
[ "${CMAKE:-0}" != 1 ] || rows+=("cmake:CMake + Ninja from scratch")
rows+=("compiles:warm store without the scan's answers" "warm:warm store")
rounds=${ROUNDS:-1}
declare -A firsts fortran_firsts wholes
for ((round = 0; round < rounds; round++)); do
  rm -rf "$work/store" "$work/store-compiles"
  build cold p "$work/store"
  if [ -n "${OLD_BIN_DIR:-}" ]; then
    rm -rf "$work/store-older"
    build older older "$work/store-older" "$OLD_BIN_DIR"
  fi
  [ "${CMAKE:-0}" != 1 ] || build_cmake
  # The same store without the scan's answers: their manifests name the
  # output "scan".
  cp -r "$work/store" "$work/store-compiles"
  grep -rl ' scan$' "$work/store-compiles/v1/m" | xargs -r rm -f
  build compiles elsewhere/q "$work/store-compiles"
  build warm elsewhere/q "$work/store"
  for row in "${rows[@]}"; do
    name=${row%%:*}
    firsts[$name]+="${first[$name]} "
    fortran_firsts[$name]+="${first_fortran[$name]} "
    wholes[$name]+="${whole[$name]} "
  done
done
median() { printf '%s\n' $@ | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'first build of a fresh checkout, %s sources (%s preprocessed), real gfortran, %s jobs, median of %s round(s)\n' \
  "$n" "$pre" "$WMAKE_JOBS" "$rounds"
printf '  %-46s %14s %16s %12s %14s\n' "" "first compile" "first Fortran" "whole build" "gfortran -E"
for row in "${rows[@]}"; do
  name=${row%%:*}
  printf '  %-46s %12.2f s %14.2f s %10.2f s %14s\n' "${row#*:}" "$(median ${firsts[$name]})" \
    "$(median ${fortran_firsts[$name]})" "$(median ${wholes[$name]})" "${runs[$name]}"
done
