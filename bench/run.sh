#!/usr/bin/env bash
# Times vrprjtk on generated Fortran projects.
#
# For every size N the runner generates one project tree (bench/gen_project)
# and times, on that same tree, several runs each of:
#   cat          reading every project file once (the floor of any scanner)
#   makedepf90   a dependency generator over the same Fortran sources
#   gfortran -E  one serial preprocessor run per .F90 source (only when the
#                tree has .F90 sources; what a regeneration must beat)
#   makefile     vrprjtk makefile: the dependency pass and the makefile writer,
#                with its scan record (no source changed since the last run)
#   no record    the same with VRPRJTK_NO_SCAN_RECORD=1: every source scanned
#   one edit     vrprjtk makefile after one source was changed, with and
#                without the record
#   no-op build  vrprjtk build on a fully built tree: regeneration plus an
#                up-to-date make run (trees up to --build-max sources), with
#                and without the scan record
#   make only    the make tool alone on that up-to-date tree
# and prints medians, ratios within the same run and peak memory.
# See bench/README.md for the figures and the targets.
#
#   bash bench/run.sh [options]
#     --sizes "N ..."   sizes to measure (default "1000 5000 20000")
#     --mode M          mixed (default), f90 (free-form .f90 only), F90 (.F90
#                       only) or fixed (fixed-form .f only)
#     --runs R          timed runs per figure (default 5; one more untimed
#                       run warms the caches first)
#     --seed S          generator seed (default 1)
#     --build-max N     do the full build and the no-op figures only up to N
#                       sources (default 5000; a full build is serial and slow)
#     --bin-dir DIR     where vrprjtk, wmake, gen_project and peak_rss are
#                       (default: build-bench/bin, else build/bin, of the checkout)
#     --work DIR        generate the trees here (default: a temporary directory,
#                       removed at the end unless --keep)
#     --keep            keep the generated trees
#     --no-references   skip makedepf90 and the serial gfortran -E runs (the
#                       latter take minutes for thousands of .F90 sources on
#                       a loaded machine); cat is still measured
#     --full-builds     clean full builds instead: wmake -j 1, wmake -j J and
#                       CMake + Ninja -j J (J: --jobs, default the processors)
#     --relink N        time the make tool relinking an N-source tree after a
#                       one-line edit (stand-in compiler and linker)
#     --real-link       with --relink: real objects and gfortran's link
#     --link-flags F    with --relink: link flags for the program, given to the
#                       make tool as PRJ_LFLAGS (e.g. -fuse-ld=lld)
#     --jobs J          jobs for the full builds and the relink
#     --fortran FC      the Fortran compiler of vrprjtk's makefiles and builds
#                       (its settings file's "Fortran Location") and of the
#                       CMake reference (CMAKE_Fortran_COMPILER), e.g.
#                       flang-new-19; default gfortran. The references
#                       (gfortran -E, the smoke check's plain build, the real
#                       link) stay gfortran's
#     --no-serial       with --full-builds: leave out the wmake -j 1 build
#     --wmake PATH      the make tool to time (default: wmake of --bin-dir)
#     --old-bin DIR     vrprjtk and wmake of an older checkout: with
#                       --compare-builds, timed side by side with --bin-dir's
#     --compare-builds N  no-op and one-edit `vrprjtk build` of an N-source
#                       free-form tree built with the stand-in compiler, the
#                       programs of --bin-dir against those of --old-bin, runs
#                       taken in turns (the edit: a comment line appended to
#                       src/main.f90); also the size of the make tool's log
#     --no-setup        do not install missing benchmark packages
#     --setup           only install the missing benchmark packages
#     --smoke           the CI check: N = 200, one run, no package install;
#                       also checks that generation is deterministic, builds
#                       the tree (with vrprjtk and wmake when they exist, else
#                       with gfortran and gcc in dependency order), runs the
#                       program and compares its checksum. No timing is judged.
#
# vrprjtk runs with HOME pointing at an empty directory, so it uses its
# built-in defaults rather than the settings of whoever runs the benchmark.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
sizes="1000 5000 20000"
mode=mixed
runs=5
seed=1
build_max=5000
bin_dir=""
work=""
keep=0
references=1
smoke=0
setup=1
setup_only=0
full_builds=0
relink=""
real_link=0
link_flags=""
jobs=$(nproc)
wmake_bin=""
old_bin=""
compare_builds=""
fc_command=""
serial=1

die() { echo "run.sh: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=${2?}; shift 2 ;;
    --mode) mode=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --build-max) build_max=${2:?}; shift 2 ;;
    --bin-dir) bin_dir=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-references) references=0; shift ;;
    --no-setup) setup=0; shift ;;
    --setup) setup_only=1; shift ;;
    --smoke) smoke=1; shift ;;
    --full-builds) full_builds=1; shift ;;
    --relink) relink=${2:?}; shift 2 ;;
    --real-link) real_link=1; shift ;;
    --link-flags) link_flags=${2?}; shift 2 ;;
    --jobs) jobs=${2:?}; shift 2 ;;
    --fortran) fc_command=${2:?}; shift 2 ;;
    --no-serial) serial=0; shift ;;
    --wmake) wmake_bin=${2:?}; shift 2 ;;
    --old-bin) old_bin=${2:?}; shift 2 ;;
    --compare-builds) compare_builds=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (see --help)" ;;
  esac
done

for v in "$runs" "$seed" "$build_max" "$jobs" $relink $compare_builds $sizes; do
  [[ $v =~ ^[0-9]+$ ]] || die "not a number: $v"
done
[ "$runs" -ge 1 ] || die "--runs must be at least 1"
case "$mode" in
  mixed) gen_opts=() ;;
  f90) gen_opts=(--F90 0 --c 0 --fixed 0 --includes 0) ;;
  F90) gen_opts=(--F90 100 --c 0 --fixed 0 --submodules 0 --includes 0) ;;
  fixed) gen_opts=(--F90 0 --c 0 --fixed 100 --submodules 0) ;;
  *) die "--mode must be mixed, f90, F90 or fixed" ;;
esac
if [ "$smoke" = 1 ]; then
  sizes=200 runs=1 setup=0
  [ "$build_max" -ge 200 ] || build_max=200
fi

# --- bench-only packages (kept out of scripts/dev) --------------------------
packages=(time makedepf90)
install_missing() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  command -v apt-get >/dev/null || { echo "note: missing ${missing[*]} and no apt-get"; return 0; }
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
if [ "$setup_only" = 1 ]; then install_missing; exit 0; fi
if [ "$setup" = 1 ] && command -v dpkg-query >/dev/null; then install_missing; fi

# --- work directory and tools -----------------------------------------------
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/vrbench.XXXXXX")
  [ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
else
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
fi
mkdir -p "$work/home" "$work/tools"
if [ -n "$fc_command" ]; then
  command -v "$fc_command" >/dev/null || die "no Fortran compiler $fc_command"
  # Only the Fortran compiler: every other setting keeps its built-in default.
  mkdir -p "$work/home/.vendrel"
  printf '{"Fortran Location": "%s"}\n' "$fc_command" >"$work/home/.vendrel/Compiler.3.json"
fi

if [ -z "$bin_dir" ]; then
  for d in "$root/build-bench/bin" "$root/build/bin"; do
    if [ -x "$d/gen_project" ] || [ -x "$d/vrprjtk" ]; then bin_dir=$d; break; fi
  done
fi
[ -z "$bin_dir" ] || bin_dir=$(cd "$bin_dir" && pwd)
[ -z "$old_bin" ] || old_bin=$(cd "$old_bin" && pwd)

# A bench tool from the build, or compiled here when the build has none.
tool() {
  local name=$1
  if [ -n "$bin_dir" ] && [ -x "$bin_dir/$name" ]; then
    echo "$bin_dir/$name"
  else
    [ -x "$work/tools/$name" ] ||
      g++ -std=c++20 -O2 -o "$work/tools/$name" "$root/bench/$name.cc" >&2 || die "cannot compile $name"
    echo "$work/tools/$name"
  fi
}
gen=$(tool gen_project)

have_vrprjtk=0
if [ -n "$bin_dir" ] && [ -x "$bin_dir/vrprjtk" ] && [ -x "$bin_dir/wmake" ]; then
  have_vrprjtk=1
  export PATH="$bin_dir:$PATH"  # vrprjtk finds wmake, and its makefiles find vrprjtk
fi
[ -n "$wmake_bin" ] || { [ "$have_vrprjtk" = 1 ] && wmake_bin="$bin_dir/wmake"; } || true
have_makedepf90=0
command -v makedepf90 >/dev/null && have_makedepf90=1
if [ -x /usr/bin/time ] && /usr/bin/time -v -o /dev/null true 2>/dev/null; then
  memtool=(/usr/bin/time -v -o)
else
  memtool=("$(tool peak_rss)" -o)
fi

now_us() {
  if [ -n "${EPOCHREALTIME:-}" ]; then echo "${EPOCHREALTIME/./}"; else echo $(( $(date +%s%N) / 1000 )); fi
}

# --- measuring ----------------------------------------------------------------
# measure KEY OUT command...: runs the command $runs times, with standard
# output to OUT and standard error to a log. The keys that warm something up
# get one untimed run first (cat fills the page cache with the tree, the first
# vrprjtk makefile writes the makefile), except in the smoke check. Records the
# median wall time in seconds in med[KEY] and the largest peak resident set in
# MB in mem[KEY]. A failing command stops the runner with its log.
declare -A med mem
measure() {
  local key=$1 out=$2
  shift 2
  local log="$work/log.$key" stat="$work/stat.$key" times=() peak=0 r t0 t1 kb
  local warm=0 total
  [ "$smoke" = 0 ] && { [ "$key" = cat ] || [ "$key" = makefile ]; } && warm=1
  total=$((runs + warm))
  for ((r = 0; r < total; r++)); do
    t0=$(now_us)
    if ! "${memtool[@]}" "$stat" "$@" >"$out" 2>"$log"; then
      echo "FAILED: $*" >&2
      tail -n 30 "$log" >&2
      [ "$out" = /dev/null ] || tail -n 30 "$out" >&2
      exit 1
    fi
    t1=$(now_us)
    [ "$warm" = 1 ] && [ "$r" = 0 ] && continue
    times+=($((t1 - t0)))
    kb=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$stat")
    [ -n "$kb" ] && [ "$kb" -gt "$peak" ] && peak=$kb
  done
  med[$key]=$(printf '%s\n' "${times[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m / 1e6 }')
  mem[$key]=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
}

ratio() { awk -v a="${1:-}" -v b="${2:-}" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }

# The plain compile of the smoke check when vrprjtk is not there yet: every
# source in the generator's dependency order, then link.
plain_build() {
  local dir=$1 f b
  mkdir -p "$dir/build" "$dir/modules"
  while read -r f; do
    b=$(basename "${f%.*}")
    case "$f" in
      *.c) gcc -c -o "$dir/build/$b.o" "$dir/$f" ;;
      *) gfortran -c -J "$dir/modules" -DBENCH_FEATURE -o "$dir/build/$b.o" "$dir/$f" ;;
    esac || die "plain compile of $f failed"
  done <"$dir/compile_order.txt"
  gfortran -o "$dir/bench" "$dir"/build/*.o || die "plain link failed"
}

check_output() {
  local dir=$1 got
  got=$(cd "$dir" && ./bench) || die "the generated program failed"
  [ "$got" = "$(cat "$dir/expected_output.txt")" ] ||
    die "the generated program printed '$got', expected '$(cat "$dir/expected_output.txt")'"
  echo "  program output: $got (as expected)"
}

# --- full builds and the relink ----------------------------------------------
# clean_time KEY RESET command...: runs RESET (untimed), then the command,
# $runs times; the median wall time goes to med[KEY]. Output to a log.
clean_time() {
  local key=$1 reset=$2 times=() r t0 t1
  shift 2
  for ((r = 0; r < runs; r++)); do
    bash -c "$reset" || die "reset for $key failed"
    t0=$(now_us)
    "$@" >"$work/log.$key" 2>&1 || { tail -n 30 "$work/log.$key" >&2; die "$key failed: $*"; }
    t1=$(now_us)
    times+=($((t1 - t0)))
  done
  med[$key]=$(printf '%s\n' "${times[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m / 1e6 }')
}

# makefile_value and cmake_reference_lists: the CMake + Ninja reference.
source "$root/bench/cmake_reference.sh"

# Clean full builds of the tree in the current directory: wmake -j 1, wmake
# -j J (the runner sets WMAKE_JOBS, so an older wmake without -j works too),
# and CMake + Ninja with J jobs over the same sources and flags.
full_build_figures() {
  local n=$1 cm="$work/cmake-src" cb="$work/cmake-build"
  HOME="$work/home" vrprjtk makefile bench.prj >/dev/null || die "vrprjtk makefile failed"
  local reset='rm -rf build modules bench Makefile.bench.cmdlog && mkdir -p build modules'
  if [ "$serial" = 1 ]; then
    WMAKE_JOBS=1 clean_time wmake1 "$reset" "$wmake_bin" -h -e -f Makefile.bench all
    check_output "$PWD"
  fi
  WMAKE_JOBS=$jobs clean_time wmakej "$reset" "$wmake_bin" -h -e -f Makefile.bench all
  check_output "$PWD"
  if command -v cmake >/dev/null && command -v ninja >/dev/null; then
    # The makefile's flags, as vrprjtk wrote them for its compilers (with
    # flang, no -gdwarf-4 and none of the flags flang refuses).
    local cmake_fc="" sources=()
    [ -z "$fc_command" ] || cmake_fc="-DCMAKE_Fortran_COMPILER='$(command -v "$fc_command")'"
    rm -rf "$cm" && mkdir -p "$cm"
    mapfile -t sources < <(sed "s|^|$PWD/|" compile_order.txt)
    cmake_reference_lists Makefile.bench bench "Fortran C" "$cm/CMakeLists.txt" "${sources[@]}"
    clean_time ninja "rm -rf '$cb' && cmake -S '$cm' -B '$cb' -G Ninja $cmake_fc >/dev/null" \
      ninja -C "$cb" -j "$jobs"
    check_output_of "$cb/bench" "$PWD"
    # No-op builds of the built trees, side by side: the whole of
    # `vrprjtk build` (its standing makefile and the make tool) against Ninja.
    HOME="$work/home" WMAKE_JOBS=$jobs vrprjtk build bench.prj >/dev/null 2>&1 || die "vrprjtk build failed"
    HOME="$work/home" WMAKE_JOBS=$jobs clean_time vrprjtk_noop true vrprjtk build bench.prj
    clean_time ninja_noop true ninja -C "$cb" -j "$jobs"
  else
    echo "  cmake or ninja missing: no CMake + Ninja figure"
  fi
  printf '  %-40s %10s %8s\n' "clean full build, N = $n, $runs run(s)" "median s" "vs -j 1"
  [ "$serial" = 0 ] || printf '  %-40s %10s %8s\n' "wmake -j 1" "${med[wmake1]}" "1.00"
  printf '  %-40s %10s %8s\n' "wmake -j $jobs" "${med[wmakej]}" "$(ratio "${med[wmakej]}" "${med[wmake1]:-}")"
  [ -z "${med[ninja]:-}" ] ||
    printf '  %-40s %10s %8s   wmake -j %s / ninja: %s\n' "CMake + Ninja -j $jobs (build only)" "${med[ninja]}" \
      "$(ratio "${med[ninja]}" "${med[wmake1]:-}")" "$jobs" "$(ratio "${med[wmakej]}" "${med[ninja]}")"
  [ -z "${med[ninja_noop]:-}" ] ||
    printf '  %-40s %10s %8s   vrprjtk / ninja: %s\n' "no-op: vrprjtk build / ninja" "${med[vrprjtk_noop]}" \
      "${med[ninja_noop]}" "$(ratio "${med[vrprjtk_noop]}" "${med[ninja_noop]}")"
  build_rows+=("$n|$mode|${med[wmake1]:--}|${med[wmakej]}|${med[ninja]:--}")
}

# Output check of a program built elsewhere.
check_output_of() {
  local program=$1 dir=$2 got
  got=$("$program") || die "$program failed"
  [ "$got" = "$(cat "$dir/expected_output.txt")" ] || die "$program printed '$got'"
  echo "  program output of $(basename "$program"): as expected"
}

# The relink: an N-source mixed tree built with the stand-in compiler, then
# one source changed by one line and the make tool timed making the program
# again (one compile, the object list, the link: all stand-ins but the make
# tool itself). With --real-link every object the stand-in writes is a real
# one (a copy of a small compiled module whose symbols are renamed for each
# object), the link is gfortran's over those objects, and the link alone is
# timed as well.
real_link_templates() {
  local t="$work/templates"
  mkdir -p "$t"
  cat >"$t/vrobj.f90" <<'F90'
module vrobj_xxxxxxxxxxxx
  implicit none
  private
  integer, parameter, public :: vrobj_xxxxxxxxxxxx_k = 7
  integer, public :: vrobj_xxxxxxxxxxxx_table(16) = 1
  public :: vrobj_xxxxxxxxxxxx_f, vrobj_xxxxxxxxxxxx_g
contains
  function vrobj_xxxxxxxxxxxx_f(x) result(y)
    integer, intent(in) :: x
    integer :: y
    y = mod(x + vrobj_xxxxxxxxxxxx_k + vrobj_xxxxxxxxxxxx_table(mod(x, 16) + 1), 9973)
  end function vrobj_xxxxxxxxxxxx_f
  subroutine vrobj_xxxxxxxxxxxx_g(x)
    integer, intent(inout) :: x
    x = vrobj_xxxxxxxxxxxx_f(x) * 3
    if (x < 0) print *, 'negative', x
  end subroutine vrobj_xxxxxxxxxxxx_g
end module vrobj_xxxxxxxxxxxx
F90
  printf "program main\n  print '(a)', 'relinked'\nend program main\n" >"$t/main.f90"
  (cd "$t" && gfortran -c -mcmodel=small -o vrobj.o vrobj.f90 && gfortran -c -mcmodel=small -o main.o main.f90) ||
    die "cannot compile the template objects"
  export FAKE_FC_OBJECT="$t/vrobj.o" FAKE_FC_MAIN_OBJECT="$t/main.o" FAKE_FC_LINKER=gfortran
}

# No-op and one-edit `vrprjtk build` of one generated free-form tree, built
# once per side with the stand-in compiler (given to vrprjtk through its
# settings), the two sides' runs taken in turns. Each side finds its own
# wmake, and its makefiles their vrprjtk, first on PATH.
compare_builds_figure() {
  local n=$1 fake side dir r t0 t1 home="$work/home-fake" edited
  declare -A took=()
  fake=$(tool fake_fc)
  mkdir -p "$home/.vendrel"
  printf '{"Fortran Location":"%s","C Location":"%s","AR Location":"ar"}\n' "$fake" "$fake" \
    >"$home/.vendrel/Compiler.3.json"
  side_bin() { [ "$1" = new ] && echo "$bin_dir" || echo "$old_bin"; }
  for side in new old; do
    dir="$work/compare-$side"
    rm -rf "$dir"
    "$gen" --F90 0 --c 0 --fixed 0 --includes 0 "$n" "$seed" "$dir" >/dev/null
    (cd "$dir" && PATH="$(side_bin $side):$PATH" HOME="$home" vrprjtk directories bench.prj >/dev/null) ||
      die "vrprjtk directories failed ($side)"
  done
  sleep 2  # the scan record keeps no file changed less than two seconds before a run
  for side in new old; do
    (cd "$work/compare-$side" && PATH="$(side_bin $side):$PATH" HOME="$home" WMAKE_JOBS=$jobs \
      vrprjtk build bench.prj >"$work/log.compare" 2>&1) ||
      { tail -n 30 "$work/log.compare" >&2; die "the full build failed ($side)"; }
  done
  edited=src/main.f90  # no users: one compile and the link
  for ((r = 0; r < runs; r++)); do
    for side in new old; do
      cd "$work/compare-$side"
      t0=$(now_us)
      PATH="$(side_bin $side):$PATH" HOME="$home" WMAKE_JOBS=$jobs vrprjtk build bench.prj >"$work/log.compare" 2>&1 ||
        die "the no-op build failed ($side)"
      t1=$(now_us)
      took[noop_$side]+=" $((t1 - t0))"
      ! grep -q '^Compiling' "$work/log.compare" || die "the no-op build compiled ($side)"
      echo "! edit $r" >>"$edited"
      t0=$(now_us)
      PATH="$(side_bin $side):$PATH" HOME="$home" WMAKE_JOBS=$jobs vrprjtk build bench.prj >"$work/log.compare" 2>&1 ||
        die "the one-edit build failed ($side)"
      t1=$(now_us)
      took[edit_$side]+=" $((t1 - t0))"
      grep -q '^Compiling' "$work/log.compare" || die "the one-edit build compiled nothing ($side)"
    done
  done
  cd "$work"
  local figure
  for figure in noop_new noop_old edit_new edit_old; do
    med[$figure]=$(printf '%s\n' ${took[$figure]} | sort -n |
      awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f", m / 1e6 }')
  done
  echo "  no-op build:    ${med[noop_new]} s against ${med[noop_old]} s: $(ratio "${med[noop_new]}" "${med[noop_old]}")"
  echo "  one-edit build: ${med[edit_new]} s against ${med[edit_old]} s: $(ratio "${med[edit_new]}" "${med[edit_old]}")"
  echo "  make tool's log: $(stat -c %s "$work/compare-new/Makefile.bench.cmdlog") bytes" \
    "(older: $(stat -c %s "$work/compare-old/Makefile.bench.cmdlog") bytes)"
}

relink_figure() {
  local n=$1 dir="$work/relink$1" fake r t0 t1 times=() macros=()
  fake=$(tool fake_fc)
  [ -z "$link_flags" ] || macros=("PRJ_LFLAGS=$link_flags")
  rm -rf "$dir"
  "$gen" "$n" "$seed" "$dir" >/dev/null
  cd "$dir"
  HOME="$work/home" vrprjtk makefile bench.prj >/dev/null || die "vrprjtk makefile failed"
  mkdir -p build modules
  [ "$real_link" = 0 ] || real_link_templates
  WMAKE_JOBS=$jobs "$wmake_bin" -h -e -f Makefile.bench FC="$fake" CC="$fake" "${macros[@]}" all >"$work/log.relink" 2>&1 ||
    { tail -n 30 "$work/log.relink" >&2; die "stand-in build failed"; }
  for ((r = 0; r < runs; r++)); do
    echo "! edit $r" >>src/main.f90
    t0=$(now_us)
    WMAKE_JOBS=$jobs "$wmake_bin" -h -e -f Makefile.bench FC="$fake" CC="$fake" "${macros[@]}" all >"$work/log.relink" 2>&1 ||
      { tail -n 30 "$work/log.relink" >&2; die "relink failed"; }
    t1=$(now_us)
    times+=($((t1 - t0)))
    grep -q "Generating bench" "$work/log.relink" || die "the relink did not link"
  done
  med[relink]=$(printf '%s\n' "${times[@]}" | sort -n |
    awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1e6 }')
  if [ "$real_link" = 0 ]; then
    echo "  relink of $n sources after a one-line edit, make tool alone: ${med[relink]} s (median of $runs)"
  else
    [ "$(./bench)" = relinked ] || die "the relinked program does not run"
    # The link line of the makefile, run by hand: its first object and the list.
    local first
    first=$(grep -o '"build/[^"]*\.o" "-Wl,@build/objects.lst"' Makefile.bench | head -n 1 | cut -d'"' -f2)
    [ -n "$first" ] || die "no link line with an object list in the makefile"
    times=()
    for ((r = 0; r < runs; r++)); do
      t0=$(now_us)
      gfortran -o bench "$first" "-Wl,@build/objects.lst" $link_flags || die "the link failed"
      t1=$(now_us)
      times+=($((t1 - t0)))
    done
    med[link]=$(printf '%s\n' "${times[@]}" | sort -n |
      awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1e6 }')
    echo "  relink of $n sources after a one-line edit, real link of $(wc -l <build/objects.lst) objects" \
      "($(du -sk build | cut -f1) kB in build/): ${med[relink]} s (median of $runs)"
    echo "  the link alone (gfortran, the makefile's link line${link_flags:+, $link_flags}): ${med[link]} s (median of $runs)"
    # The same link with the other linkers installed (-fuse-ld=, in the
    # project's link flags), for comparison.
    local ld
    for ld in gold lld mold; do
      command -v "ld.$ld" >/dev/null || continue
      times=()
      for ((r = 0; r < runs; r++)); do
        t0=$(now_us)
        gfortran -fuse-ld=$ld -o bench "$first" "-Wl,@build/objects.lst" || die "the link with $ld failed"
        t1=$(now_us)
        times+=($((t1 - t0)))
      done
      [ "$(./bench)" = relinked ] || die "the program linked by $ld does not run"
      echo "  the link alone with -fuse-ld=$ld: $(printf '%s\n' "${times[@]}" | sort -n |
        awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m / 1e6 }') s"
    done
    unset FAKE_FC_OBJECT FAKE_FC_MAIN_OBJECT FAKE_FC_LINKER
  fi
  echo "  ($(grep -c '^Compiling' "$work/log.relink") compile, $(wc -l <Makefile.bench) makefile lines)"
  cd "$work"
  [ "$keep" = 1 ] || rm -rf "$dir"
}

# --- one size -----------------------------------------------------------------
rows=()
build_rows=()
run_size() {
  local n=$1 dir="$work/n$1"
  rm -rf "$dir"
  "$gen" "${gen_opts[@]}" "$n" "$seed" "$dir" | sed 's/^/  /'
  if [ "$smoke" = 1 ]; then
    rm -rf "$work/again"
    "$gen" "${gen_opts[@]}" "$n" "$seed" "$work/again" >/dev/null
    diff -r "$dir" "$work/again" >/dev/null || die "the generator is not deterministic"
    rm -rf "$work/again"
    echo "  same seed, same tree: yes"
  fi

  local all=() fortran=() pre=() incdirs
  mapfile -t all <"$dir/files.txt"
  mapfile -t fortran < <(grep -Ev '\.(c|inc)$' "$dir/files.txt")
  mapfile -t pre < <(grep '\.F90$' "$dir/files.txt" || true)
  incdirs=$(cd "$dir" && ls -d src/g* | paste -sd: -)
  med=() mem=()

  cd "$dir"
  if [ "$full_builds" = 1 ]; then
    if [ "$have_vrprjtk" = 1 ] && [ "$n" -le "$build_max" ]; then
      full_build_figures "$n"
    else
      echo "  no full builds: vrprjtk not built, or N over --build-max"
    fi
    cd "$work"
    [ "$keep" = 1 ] || rm -rf "$dir"
    return 0
  fi
  measure cat /dev/null cat -- "${all[@]}"
  if [ "$have_makedepf90" = 1 ] && [ "$references" = 1 ]; then
    measure makedepf90 "$work/makedepf90.mk" makedepf90 -D BENCH_FEATURE -m 'modules/%m.mod' -b build \
      -I "$incdirs" "${fortran[@]}"
  fi
  if [ ${#pre[@]} -gt 0 ] && [ "$references" = 1 ]; then
    # What a regeneration has to beat: the preprocessor run for every .F90
    # source, one after another, as vrprjtk itself runs it (a temporary output).
    printf '%s\n' "${pre[@]}" >"$work/pre.txt"
    measure cpp /dev/null bash -c 'while read -r f; do
        gfortran -o "$1" -cpp -E -DBENCH_FEATURE -fmax-errors=201 "$f" || exit 1
      done <"$2"; rm -f "$1"' cpp "$work/pp.F90" "$work/pre.txt"
  fi
  if [ "$have_vrprjtk" = 1 ]; then
    # The scan record lives in the build directory, and keeps only files
    # whose time stamps are two seconds old.
    HOME="$work/home" vrprjtk directories bench.prj >/dev/null
    sleep 2
    HOME="$work/home" measure makefile "$work/out.makefile" vrprjtk makefile bench.prj
    # A standing makefile starts no process and reads no source's contents:
    # only the questions of its input log are asked again.
    if command -v strace >/dev/null; then
      # (A sanitizer build's leak check cannot run under ptrace.)
      HOME="$work/home" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -qq -e trace=execve,openat -o "$work/strace.makefile" \
        "$(command -v vrprjtk)" makefile bench.prj >/dev/null || die "vrprjtk makefile under strace failed"
      local started opened
      started=$(grep -c 'execve(' "$work/strace.makefile" || true)
      opened=$(grep -E 'openat\(.*\.(f90|F90|f|F|for|ftn|c|inc|h)"' "$work/strace.makefile" | grep -vc ENOENT || true)
      echo "  standing makefile: $((started - 1)) processes started, $opened sources opened"
      [ "$started" -le 1 ] && [ "$opened" -eq 0 ] || echo "  WARNING: a standing makefile started processes or read sources"
    fi
    if [ "$smoke" = 0 ]; then
      HOME="$work/home" VRPRJTK_NO_SCAN_RECORD=1 measure makefile_off "$work/out.makefile" \
        vrprjtk makefile bench.prj
      # One more line in one source before every run, a different source each
      # time (the first free-form one of the list, then on).
      local edit_list="$work/edit.txt"
      awk -v k=$((2 * runs + 2)) '/\.[fF]90$/ && n < k { print; n++ }' "$dir/files.txt" >"$edit_list"
      local edit_cmd='f=$(sed -n "1p" "$1"); sed -i 1d "$1"; echo "! edited" >>"$f"; exec vrprjtk makefile bench.prj'
      HOME="$work/home" measure edit "$work/out.makefile" bash -c "$edit_cmd" edit "$edit_list"
      HOME="$work/home" VRPRJTK_NO_SCAN_RECORD=1 measure edit_off "$work/out.makefile" \
        bash -c "$edit_cmd" edit "$edit_list"
      HOME="$work/home" vrprjtk makefile bench.prj >/dev/null  # the record of the edits
    fi
    # Automatic makefile management names the makefile after the project file.
    [ -s Makefile.bench ] || { cat "$work/out.makefile" >&2; die "vrprjtk makefile wrote no Makefile.bench"; }
    if [ "$n" -le "$build_max" ]; then
      local t0 t1
      t0=$(now_us)
      HOME="$work/home" vrprjtk build bench.prj >"$work/out.fullbuild" 2>&1 ||
        { tail -n 40 "$work/out.fullbuild" >&2; die "vrprjtk build of N=$n failed"; }
      t1=$(now_us)
      med[full]=$(awk -v d=$((t1 - t0)) 'BEGIN { printf "%.1f", d / 1e6 }')
      echo "  full build: ${med[full]} s"
      check_output "$dir"
      touch "$work/stamp"
      sleep 1  # file times of a rebuild would otherwise tie with the stamp
      HOME="$work/home" measure noop "$work/out.noop" vrprjtk build bench.prj
      [ "$smoke" = 1 ] || HOME="$work/home" VRPRJTK_NO_SCAN_RECORD=1 measure noop_off "$work/out.noop" \
        vrprjtk build bench.prj
      HOME="$work/home" measure make "$work/out.make" wmake -h -e -f Makefile.bench all
      local rebuilt
      rebuilt=$(find build modules -newer "$work/stamp" \( -name '*.o' -o -name '*.mod' -o -name '*.smod' \) | wc -l)
      if [ "$rebuilt" -ne 0 ]; then
        echo "  WARNING: the no-op build rewrote $rebuilt objects or module files"
        [ "$smoke" = 1 ] && die "a build of an up-to-date tree recompiled files"
      fi
    fi
  elif [ "$smoke" = 1 ]; then
    echo "  vrprjtk or wmake not built: checking the tree with gfortran and gcc in dependency order"
    plain_build "$dir"
    check_output "$dir"
  fi
  cd "$work"

  printf '  %-34s %10s %9s %9s\n' "N = $n, $runs run(s)" "median s" "peak MB" "vs cat"
  local k label
  for k in cat makedepf90 cpp makefile makefile_off edit edit_off noop noop_off make; do
    [ -n "${med[$k]:-}" ] || continue
    case $k in
      cat) label="cat (read every file once)" ;;
      makedepf90) label="makedepf90" ;;
      cpp) label="gfortran -E, serial, ${#pre[@]} .F90" ;;
      makefile) label="vrprjtk makefile" ;;
      makefile_off) label="vrprjtk makefile, no record" ;;
      edit) label="makefile after one edit" ;;
      edit_off) label="the same, no record" ;;
      noop) label="vrprjtk build (no-op)" ;;
      noop_off) label="the same, no record" ;;
      make) label="wmake alone (up to date)" ;;
    esac
    printf '  %-34s %10s %9s %9s\n' "$label" "${med[$k]}" "${mem[$k]}" "$(ratio "${med[$k]}" "${med[cat]}")"
  done
  if [ -n "${med[makefile]:-}" ]; then
    [ -z "${med[makedepf90]:-}" ] ||
      echo "  vrprjtk makefile / makedepf90:   $(ratio "${med[makefile]}" "${med[makedepf90]}")"
    [ -z "${med[cpp]:-}" ] ||
      echo "  vrprjtk makefile / gfortran -E:  $(ratio "${med[makefile]}" "${med[cpp]}")"
    [ -z "${med[makefile_off]:-}" ] ||
      echo "  makefile, record / no record:    $(ratio "${med[makefile]}" "${med[makefile_off]}")"
    [ -z "${med[edit_off]:-}" ] ||
      echo "  one edit, record / no record:    $(ratio "${med[edit]}" "${med[edit_off]}")"
    [ -z "${med[noop_off]:-}" ] ||
      echo "  no-op build, record / no record: $(ratio "${med[noop]}" "${med[noop_off]}")"
  fi
  rows+=("$n|${#all[@]}|${med[cat]:-}|${med[makedepf90]:-}|${med[cpp]:-}|${med[makefile]:-}|${mem[makefile]:-}|${med[noop]:-}|${med[make]:-}")
  [ "$keep" = 1 ] || [ "$smoke" = 1 ] || rm -rf "$dir"
}

echo "vrprjtk benchmark: mode $mode, seed $seed, $(nproc) cores, $(date -u +%Y-%m-%d)"
echo "checkout: $(git -C "$root" log -1 --format="%h %cd" --date=short 2>/dev/null || echo unknown)"
[ "$have_vrprjtk" = 1 ] && echo "vrprjtk: $bin_dir/vrprjtk" || echo "vrprjtk: not built (its figures are skipped)"
[ "$have_makedepf90" = 1 ] || echo "makedepf90: not installed (its figures are skipped)"
[ -z "$fc_command" ] || echo "Fortran compiler: $fc_command ($("$fc_command" --version 2>&1 | head -n 1))"
for n in $sizes; do
  echo
  echo "N = $n"
  run_size "$n"
done

if [ -n "$compare_builds" ]; then
  [ "$have_vrprjtk" = 1 ] || die "--compare-builds needs vrprjtk and wmake"
  [ -x "$old_bin/vrprjtk" ] && [ -x "$old_bin/wmake" ] || die "--compare-builds needs --old-bin with vrprjtk and wmake"
  echo
  echo "Builds side by side, N = $compare_builds: $bin_dir against $old_bin"
  compare_builds_figure "$compare_builds"
  [ -n "$sizes" ] || [ -n "$relink" ] || exit 0
fi
if [ -n "$relink" ]; then
  [ "$have_vrprjtk" = 1 ] || die "--relink needs vrprjtk and wmake"
  echo
  echo "Relink, N = $relink (make tool: $wmake_bin, $jobs jobs)"
  relink_figure "$relink"
  [ -n "$sizes" ] || exit 0
fi
if [ "$full_builds" = 1 ]; then
  echo
  echo "Full builds (seconds, medians of $runs; $jobs jobs; make tool: ${wmake_bin:-none};" \
    "Fortran compiler: ${fc_command:-gfortran}):"
  echo
  echo "| N | mode | wmake -j 1 | wmake -j $jobs | CMake + Ninja -j $jobs | -j $jobs / -j 1 | wmake / Ninja |"
  echo "|---|---|---|---|---|---|---|"
  for row in "${build_rows[@]}"; do
    IFS='|' read -r n m a b c <<<"$row"
    echo "| $n | $m | $a | $b | $c | $(ratio "$b" "$a") | $(ratio "$b" "$c") |"
  done
  exit 0
fi

# --- summary ------------------------------------------------------------------
echo
echo "Summary (seconds, medians of $runs; peak memory of vrprjtk makefile in MB):"
echo
echo "| N | files | cat | makedepf90 | gfortran -E | vrprjtk makefile | vs makedepf90 | vs gfortran -E | peak MB | no-op build | wmake alone |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
declare -A mk_time
for row in "${rows[@]}"; do
  IFS='|' read -r n files c md cpp mk pk noop mko <<<"$row"
  mk_time[$n]=$mk
  echo "| $n | $files | ${c:--} | ${md:--} | ${cpp:--} | ${mk:--} | $(ratio "$mk" "$md") | $(ratio "$mk" "$cpp") | ${pk:--} | ${noop:--} | ${mko:--} |"
done
if [ -n "${mk_time[5000]:-}" ] && [ -n "${mk_time[20000]:-}" ]; then
  echo
  echo "vrprjtk makefile, 20000 / 5000 sources: $(ratio "${mk_time[20000]}" "${mk_time[5000]}")"
fi
exit 0
