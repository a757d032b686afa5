#!/usr/bin/env bash
# The no-op build side by side with CMake + Ninja's, on two trees built by both:
#   generated  the bench's generated tree (gen_project, mixed mode, --size
#              sources, seed 1), vrprjtk's project file as generated
#   small      two sources beside the project file that `vrprjtk init .`
#              writes: m.F90, a module that uses #ifdef, and main.f90
# Each tree is built once by `vrprjtk build` (real gfortran, the read record
# on: libwmake_record.so beside wmake, as the normal build has it) and once
# by CMake + Ninja from the same sources with the makefile's flags
# (bench/cmake_reference.sh). Then PAIRS interleaved pairs of no-op builds:
# `vrprjtk build` (the whole of it: regeneration check, make tool) and
# `ninja`, one after the other, so that the load of a shared machine weighs
# on both alike. Every no-op is checked to have compiled nothing. The make
# tool alone on the same tree (`wmake -h -e -f <makefile> all`, as vrprjtk
# runs it) is timed in each round as well: vrprjtk's own part is the rest.
# Prints each figure's median processor time (user + system of the command
# and all it started, bash's `time`) and wall time, and their ratios.
#
#   bash bench/noop.sh [--pairs N] [--size N] [--jobs J] [--bin-dir DIR]
#                      [--work DIR] [--keep] [--trees "generated small"]
#     --pairs N    no-op pairs per tree (default 15)
#     --size N     sources of the generated tree (default 2000)
#     --jobs J     jobs of both builds (default 2)
#     --bin-dir D  vrprjtk, wmake, libwmake_record.so and gen_project (default
#                  build/bin of this checkout)
#     --work D     where the trees go (default a temporary directory, removed
#                  at the end unless --keep); a tree already built there by
#                  an earlier run with --keep is used as it is
#     --trees T    which trees (default both)
#
# vrprjtk runs with HOME pointing at an empty directory (built-in settings).
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=15
size=2000
jobs=2
bin_dir="$root/build/bin"
work=""
keep=0
trees="generated small"

die() { echo "noop.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --pairs) pairs=${2:?}; shift 2 ;;
    --size) size=${2:?}; shift 2 ;;
    --jobs) jobs=${2:?}; shift 2 ;;
    --bin-dir) bin_dir=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --trees) trees=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done
for v in "$pairs" "$size" "$jobs"; do [[ $v =~ ^[0-9]+$ ]] || die "not a number: $v"; done
bin_dir=$(cd "$bin_dir" && pwd)
for f in vrprjtk wmake libwmake_record.so gen_project; do
  [ -e "$bin_dir/$f" ] || die "no $f in $bin_dir (build vrprjtk, wmake, wmake_record and gen_project)"
done
command -v cmake >/dev/null && command -v ninja >/dev/null || die "cmake and ninja are needed"
command -v gfortran >/dev/null || die "gfortran is needed"

source "$root/bench/cmake_reference.sh"

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/vrnoop.XXXXXX")
  [ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
else
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
fi
mkdir -p "$work/home"
export PATH="$bin_dir:$PATH" HOME="$work/home" WMAKE_JOBS=$jobs
unset WMAKE_NO_RECORD VRPRJTK_NO_SCAN_RECORD

# The trees, each in $work/<tree>/<tree> (init names the project after its folder) with its CMake build in $work/<tree>/cmake.
make_generated() {
  local dir=$1
  "$bin_dir/gen_project" "$size" 1 "$dir" >/dev/null
  echo bench.prj
}

make_small() {
  local dir=$1
  mkdir -p "$dir"
  cat >"$dir/m.F90" <<'F90'
module m
  implicit none
contains
  integer function answer()
#ifdef BIG
    answer = 84
#else
    answer = 42
#endif
  end function answer
end module m
F90
  cat >"$dir/main.f90" <<'F90'
program small
  use m
  implicit none
  print '(i0)', answer()
end program small
F90
  (cd "$dir" && vrprjtk init . >/dev/null) || die "vrprjtk init failed"
  echo small.prj
}

# prepare TREE: the tree built by vrprjtk and by CMake + Ninja; prints the
# project file's name.
prepare() {
  local tree=$1 dir="$work/$1/$1" cb="$work/$1/cmake" project name sources=() languages=Fortran
  if [ -f "$work/$tree/project" ] && [ -f "$cb/build.ninja" ]; then
    cat "$work/$tree/project"
    return 0
  fi
  rm -rf "$work/$tree"
  mkdir -p "$work/$tree"
  project=$("make_$tree" "$dir")
  name=${project%.prj}
  (cd "$dir" && vrprjtk build "$project" >"$work/$tree/full.log" 2>&1) ||
    { tail -n 30 "$work/$tree/full.log" >&2; die "vrprjtk build of $tree failed"; }
  if [ "$tree" = generated ]; then
    mapfile -t sources < <(sed "s|^|$dir/|" "$dir/compile_order.txt")
    languages="Fortran C"
  else
    sources=("$dir/m.F90" "$dir/main.f90")
  fi
  mkdir -p "$work/$tree/lists"
  cmake_reference_lists "$dir/Makefile.$name" "$name" "$languages" "$work/$tree/lists/CMakeLists.txt" "${sources[@]}"
  cmake -S "$work/$tree/lists" -B "$cb" -G Ninja >"$work/$tree/cmake.log" 2>&1 ||
    { tail -n 30 "$work/$tree/cmake.log" >&2; die "cmake of $tree failed"; }
  ninja -C "$cb" -j "$jobs" >"$work/$tree/ninja.log" 2>&1 ||
    { tail -n 30 "$work/$tree/ninja.log" >&2; die "ninja build of $tree failed"; }
  # The first no-op of each settles what a build leaves (the makefile's
  # record, ninja's log).
  (cd "$dir" && vrprjtk build "$project" >/dev/null 2>&1) || die "vrprjtk no-op of $tree failed"
  ninja -C "$cb" >/dev/null || die "ninja no-op of $tree failed"
  echo "$project" >"$work/$tree/project"
  echo "$project"
}

# timed OUT TIMES command...: runs the command in the current directory with
# its output to OUT, appending "wall cpu" (seconds) to TIMES.
timed() {
  local out=$1 times=$2 line
  shift 2
  line=$( { TIMEFORMAT='%3R %3U %3S'; time "$@" >"$out" 2>&1; } 2>&1 ) || { tail -n 30 "$out" >&2; die "failed: $*"; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$line" >>"$times"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m }'
}
column() { awk -v k="$2" '{ print $k }' "$1" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }

rows=()
for tree in $trees; do
  case "$tree" in generated|small) ;; *) die "unknown tree $tree" ;; esac
  echo "preparing the $tree tree (full builds by vrprjtk and by CMake + Ninja) ..." >&2
  project=$(prepare "$tree")
  dir="$work/$tree/$tree" cb="$work/$tree/cmake"
  : >"$work/$tree/vrprjtk.times"
  : >"$work/$tree/ninja.times"
  : >"$work/$tree/wmake.times"
  for ((pair = 0; pair < pairs; pair++)); do
    (cd "$dir" && timed "$work/$tree/vrprjtk.out" "$work/$tree/vrprjtk.times" vrprjtk build "$project")
    ! grep -qE "^(\[[0-9]+/[0-9]+\] )?(Compiling |Generating ${project%.prj}\$)" "$work/$tree/vrprjtk.out" ||
      die "the vrprjtk no-op of $tree built something (see $work/$tree/vrprjtk.out)"
    timed "$work/$tree/ninja.out" "$work/$tree/ninja.times" ninja -C "$cb"
    grep -q 'no work to do' "$work/$tree/ninja.out" || die "the ninja no-op of $tree built something"
    (cd "$dir" && timed "$work/$tree/wmake.out" "$work/$tree/wmake.times" wmake -h -e -f "Makefile.${project%.prj}" all)
    [ ! -s "$work/$tree/wmake.out" ] || die "the wmake no-op of $tree wrote something (see $work/$tree/wmake.out)"
  done
  vc=$(column "$work/$tree/vrprjtk.times" 2) nc=$(column "$work/$tree/ninja.times" 2)
  vw=$(column "$work/$tree/vrprjtk.times" 1) nw=$(column "$work/$tree/ninja.times" 1)
  wc=$(column "$work/$tree/wmake.times" 2) ww=$(column "$work/$tree/wmake.times" 1)
  case "$tree" in
    generated) label="generated, $size sources" ;;
    small) label="small (m.F90 + main.f90)" ;;
  esac
  rows+=("| $label | processor | $vc | $nc | $(ratio "$vc" "$nc") | $wc |"
    "| $label | wall | $vw | $nw | $(ratio "$vw" "$nw") | $ww |")
done

echo "No-op builds, medians of $pairs interleaved pairs (seconds); $jobs jobs; $(nproc) cores;" \
  "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "programs: $bin_dir; $(cmake --version | head -n 1); ninja $(ninja --version)"
echo
echo "| tree | time | vrprjtk build | ninja | vrprjtk / ninja | wmake alone |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
