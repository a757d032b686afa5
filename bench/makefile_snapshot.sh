#!/usr/bin/env bash
# makefile_snapshot.sh BIN_DIR OUT_DIR
#
# Writes, for a fixed set of projects, every makefile and compile_commands.json
# that vrprjtk generates into OUT_DIR, so that two checkouts' outputs can be
# compared byte for byte (diff -r): a restructuring of the makefile writer must
# leave every text as it was. The projects: the generated tree in each of its
# modes (and the mixed one as a shared and a static library, with coarrays,
# OpenMP, optimization and a few more switches on), and the bundled example
# with its sub-project. Each is written three times: with the scan record (a
# first run, then a standing run) and with the record off. The temporary
# tree's own path is written as @WORK@ in the copies, so that the outputs of
# two runs (even two at once) compare equal.
set -euo pipefail
bin=$(cd "${1:?usage: makefile_snapshot.sh BIN_DIR OUT_DIR}" && pwd)
out=${2:?usage: makefile_snapshot.sh BIN_DIR OUT_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/vrprjtk-snapshot.XXXXXX)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
export HOME=$work/home
mkdir -p "$HOME"
export PATH="$bin:$PATH"

gen=$bin/gen_project
[ -x "$gen" ] || { echo "no $gen: build the tree first" >&2; exit 1; }

# variant NAME PRJ-EDIT: a copy of the mixed tree with the project file edited by sed.
trees=()
make_tree() {
  local name=$1; shift
  "$gen" "$@" 300 7 "$work/$name" >/dev/null
  trees+=("$name")
}
make_tree mixed
make_tree f90 --F90 0 --c 0 --fixed 0 --includes 0
make_tree F90 --F90 100 --c 0 --fixed 0 --submodules 0 --includes 0
make_tree fixed --F90 0 --c 0 --fixed 100 --submodules 0
variant() {
  local name=$1 expr=$2
  cp -r "$work/mixed" "$work/$name"
  sed -i -e "$expr" "$work/$name/bench.prj"
  trees+=("$name")
}
variant shared 's/"Type": 0/"Type": 1/'
variant static 's/"Type": 0/"Type": 2/'
variant switches 's/"Enable OpenMP": "false"/"Enable OpenMP": "true"/; s/"Enable Coarrays": "false"/"Enable Coarrays": "true"/; s/"Optimization Mode": 0/"Optimization Mode": 2/; s/"Debugging": "true"/"Debugging": "false"/; s/"Runtime Diagnostics": "false"/"Runtime Diagnostics": "true"/; s/"Link LAPACK": 0/"Link LAPACK": 1/'

cp -r "$root/examples/calc" "$work/calc"

# Sub-projects to some depth: app -> libml.a -> libsh.a, a shared library
# beside them, and two sources that share a base name.
nested=$work/nested
mkdir -p "$nested/src/a" "$nested/src/b" "$nested/ml/sh" "$nested/dll"
prj() {  # prj FILE TYPE TARGET FILES...
  local file=$1 type=$2 target=$3 f sep=""
  shift 3
  {
    printf '{\n  "Root": { "Files": ['
    for f in "$@"; do printf '%s\n    { "filename": "%s", "enabled": 1 }' "$sep" "$f"; sep=,; done
    printf ' ] },\n  "Options": { "Revision": 2, "Type": %s, "Target": "%s",\n' "$type" "$target"
    printf '    "File Options": { "Build Directory": "build", "Module Directory": "modules" },\n'
    printf '    "Build Options": { "Makefile": "Makefile", "Auto Makefile": "true", "Auto Management": "true" } }\n}\n'
  } >"$file"
}
printf 'module msh\ncontains\n  integer function two()\n    two = 2\n  end function\nend module\n' >"$nested/ml/sh/sh.f90"
printf 'module mml\n  use msh\ncontains\n  integer function four()\n    four = 2 * two()\n  end function\nend module\n' >"$nested/ml/ml.f90"
printf 'module mdl\ncontains\n  integer function one()\n    one = 1\n  end function\nend module\n' >"$nested/dll/dl.f90"
printf 'module ua\ncontains\n  integer function five()\n    five = 5\n  end function\nend module\n' >"$nested/src/a/util.f90"
printf 'module ub\n  use ua\nend module\n' >"$nested/src/b/util.f90"
printf 'program app\n  use mml\n  use mdl\n  use ub\n  print *, four() + one() + five()\nend program\n' >"$nested/src/main.f90"
prj "$nested/ml/sh/sh.prj" 2 libsh.a sh.f90
prj "$nested/ml/ml.prj" 2 libml.a ml.f90 sh/sh.prj
prj "$nested/dll/dll.prj" 1 libdl.so dl.f90
prj "$nested/app.prj" 0 app src/main.f90 src/a/util.f90 src/b/util.f90 ml/ml.prj dll/dll.prj

snap() {  # snap TREE PRJ LABEL
  local dir=$1 prj=$2 label=$3 f
  mkdir -p "$out/$label"
  (cd "$dir" && vrprjtk makefile "$prj" >"$out/$label/stdout" 2>&1) || echo "exit $?" >>"$out/$label/stdout"
  sed -i "s|$work|@WORK@|g" "$out/$label/stdout"
  for f in $(cd "$dir" && find . \( -name 'Makefile*' -o -name compile_commands.json \) ! -name '*.cmdlog' | sort); do
    mkdir -p "$out/$label/$(dirname "$f")"
    sed "s|$work|@WORK@|g" "$dir/$f" >"$out/$label/$f"
  done
}

for t in "${trees[@]}"; do
  snap "$work/$t" bench.prj "$t/first"
  snap "$work/$t" bench.prj "$t/standing"
  rm -f "$work/$t"/Makefile* "$work/$t/compile_commands.json"
  VRPRJTK_NO_SCAN_RECORD=1 snap "$work/$t" bench.prj "$t/norecord"
done
snap "$work/calc" calc.prj calc/first
(cd "$work/calc" && vrprjtk build calc.prj >/dev/null 2>&1) || true
snap "$work/calc" calc.prj calc/built
rm -f "$work/calc"/Makefile* "$work/calc/compile_commands.json"
VRPRJTK_NO_SCAN_RECORD=1 snap "$work/calc" calc.prj calc/norecord
snap "$nested" app.prj nested/first
(cd "$nested" && vrprjtk -j 1 build app.prj >"$out/nested/build-output" 2>&1) || echo "exit $?" >>"$out/nested/build-output"
sed -i "s|$work|@WORK@|g" "$out/nested/build-output"
snap "$nested" app.prj nested/built
find "$nested" \( -name 'Makefile*' -o -name compile_commands.json \) -delete
VRPRJTK_NO_SCAN_RECORD=1 snap "$nested" app.prj nested/norecord
echo "snapshot of ${#trees[@]} generated trees and the example in $out"
