#!/usr/bin/env bash
# What more processors (cluster nodes) can gain on a generated tree: the
# build's critical path, the lower bound and a list schedule for N CPUs, with
# job times measured on real gfortran and gcc compiles of the tree's own
# sources; and the same when each module's interface is compiled first.
#
#   bash bench/cluster_schedule.sh [options]
#     --sources N      size of the generated tree (default 20000; the mixed
#                      tree of bench/run.sh: gen_project's defaults)
#     --seed S         its seed (default 1); also seeds the draw below
#     --sample K       sources compiled for real (default 300, plus main.f90)
#     --rounds R       times each sample source is compiled (default 3; the
#                      median counts)
#     --cpus "N ..."   the CPU counts (default "2 4 8 16 32 64 128 256")
#     --link-s T       length of the link job (default 0: compiles only; the
#                      link depends on every object, so it adds T to every
#                      schedule)
#     --launcher-ms T  also the figures with T ms added to every compile and
#                      interface job (a launcher's cost per step; default 0:
#                      not shown)
#     --work DIR       where the tree goes (default a temporary directory,
#                      removed at the end); --keep keeps it
#     --reuse          with --work: take the sample's times of an earlier run
#                      there (DIR/times.tsv) instead of compiling again
#   BIN_DIR=/path/to/bin   vrprjtk, wmake, gen_project, fake_fc, schedule
#                          (default: build/bin of the checkout)
# Needs jq (reads compile_commands.json) and gfortran and gcc.
#
# How each of the N jobs gets a time:
#  1. The sample: every (jobs / K)-th compile of compile_commands.json (it is
#     in target name order, so every kind of source comes in its share), and
#     main.f90. The module files its compiles need (the closure of their
#     USEs) are made first by wmake with `gfortran -fsyntax-only` standing in
#     for the compiler.
#  2. Each sample source is compiled R times, one compile at a time, through
#     `fake_fc --run`: the compile as the makefile runs it, and (Fortran) the
#     interface alone, `gfortran -fsyntax-only` with the same arguments. A
#     source's time is the median of its R runs of processor time (user and
#     system of the compiler and the processes it waited for): on a cluster
#     node each compile has a CPU of its own, and processor time is what the
#     load of this shared machine moves least. Wall times are printed beside.
#  3. Every job of the tree then gets the times of one sample source of its
#     own kind (C, free-form module .f90, preprocessed .F90, fixed form .f,
#     submodule, main program), drawn with a fixed linear congruential
#     sequence from SEED ("drawn"); a sample source keeps its own. A second
#     assignment gives every job its kind's median ("median"), as a check that
#     the draw does not decide the figures.
set -euo pipefail
n=20000
seed=1
sample=300
rounds=3
cpus="2 4 8 16 32 64 128 256"
link_s=0
launcher_ms=0
work=
keep=0
reuse=0
while [ $# -gt 0 ]; do
  case $1 in
    --sources) n=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --sample) sample=${2:?}; shift 2 ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --cpus) cpus=${2:?}; shift 2 ;;
    --link-s) link_s=${2:?}; shift 2 ;;
    --launcher-ms) launcher_ms=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --reuse) reuse=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "cluster_schedule.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN_DIR:-$here/build/bin}
for tool in vrprjtk wmake gen_project fake_fc schedule; do
  [ -x "$bin/$tool" ] || { echo "cluster_schedule.sh: no $bin/$tool (cmake --build build --target $tool)" >&2; exit 1; }
done
command -v jq >/dev/null || { echo "cluster_schedule.sh: needs jq" >&2; exit 1; }
if [ -z "$work" ]; then
  work=$(mktemp -d)
  [ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
else
  mkdir -p "$work"
fi
export PATH="$bin:$PATH" HOME="$work/home"
mkdir -p "$HOME"
tree=$work/tree
say() { printf '%s\n' "$*" >&2; }

# --- the tree and its makefile -------------------------------------------------
if [ ! -f "$tree/Makefile.bench" ]; then
  rm -rf "$tree"
  gen_project "$n" "$seed" "$tree" >/dev/null
  (cd "$tree" && vrprjtk directories makefile bench.prj >/dev/null)
fi
cd "$tree"
# One line per compile: target, kind, then the command's words (the generated
# tree's words hold no blanks).
jq -r '.[] | [.output] + .arguments | @tsv' compile_commands.json |
  awk -F'\t' '{
    src = $NF; kind = "f90"
    if (src ~ /\.c$/) kind = "c"; else if (src ~ /_impl\.f90$/) kind = "submodule"; else if (src ~ /main\.f90$/) kind = "main"
    else if (src ~ /\.F90$/) kind = "F90"; else if (src ~ /\.f$/) kind = "f"
    printf "%s\t%s", $1, kind; for (i = 2; i <= NF; i++) printf "\t%s", $i; printf "\n" }' > "$work/jobs.tsv"
jobs=$(wc -l < "$work/jobs.tsv")
awk -F'\t' -v jobs="$jobs" -v k="$sample" '
  BEGIN { step = jobs / k; if (step < 1) step = 1; next_at = step / 2 }
  NR - 1 >= next_at || $2 == "main" { print; if (NR - 1 >= next_at) next_at += step }' "$work/jobs.tsv" > "$work/sample.tsv"
say "tree: $jobs compiles; sample: $(wc -l < "$work/sample.tsv") of them"

if [ "$reuse" = 1 ] && [ -s "$work/times.tsv" ]; then
  say "sample times: $work/times.tsv of an earlier run"
else
# --- the module files the sample needs ----------------------------------------
cat > "$work/syntax_fc" <<'EOF'
#!/bin/sh
# The compiler's interface pass standing in for the compile: writes the
# module files, and an empty object for the make tool.
out=; prev=
for a in "$@"; do [ "$prev" = -o ] && out=$a; prev=$a; done
gfortran -fsyntax-only "$@" && : > "$out"
EOF
chmod +x "$work/syntax_fc"
mapfile -t fortran_targets < <(awk -F'\t' '$2 != "c" { print $1 }' "$work/sample.tsv")
WMAKE_NO_RECORD=1 wmake -j 2 -h -e -f Makefile.bench FC="$work/syntax_fc" "${fortran_targets[@]}" > "$work/modules.log" 2>&1 ||
  { say "making the sample's module files failed (see $work/modules.log)"; exit 1; }
say "module files made: $(ls modules | wc -l) ($(grep -c '^Compiling' "$work/modules.log") interface passes)"

# --- the sample, compiled -------------------------------------------------------
rm -f "$work"/full.* "$work"/interface.*
for ((r = 0; r < rounds; r++)); do
  while IFS=$'\t' read -r -a words; do
    kind=${words[1]}
    command=("${words[@]:2}")
    FAKE_FC_TRACE=$work/full.$r fake_fc --run "${command[@]}" ||
      { say "compile failed: ${command[*]}"; exit 1; }
    if [ "$kind" != c ]; then
      FAKE_FC_TRACE=$work/interface.$r fake_fc --run "${command[0]}" -fsyntax-only "${command[@]:1}" ||
        { say "interface pass failed: ${command[*]}"; exit 1; }
    fi
  done < "$work/sample.tsv"
  say "round $((r + 1)) of $rounds done"
done
# Per sample source: kind, target, median processor and wall time of the
# compile and of the interface pass (microseconds; -1: none).
awk -F'\t' '
  function median(list,   v, m, i, j, t) {
    m = split(list, v, " ")
    for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return m == 0 ? -1 : (m % 2 ? v[(m + 1) / 2] : int((v[m / 2] + v[m / 2 + 1]) / 2))
  }
  FILENAME ~ /sample.tsv$/ { kind[$1] = $2; order[++count] = $1; next }
  { split($0, f, " "); key = (FILENAME ~ /full/ ? "f" : "i") SUBSEP f[4]
    cpu[key] = cpu[key] " " f[3]; wall[key] = wall[key] " " (f[2] - f[1]) }
  END { for (i = 1; i <= count; i++) { t = order[i]
    printf "%s\t%s\t%d\t%d\t%d\t%d\n", kind[t], t, median(cpu["f" SUBSEP t]), median(wall["f" SUBSEP t]),
      median(cpu["i" SUBSEP t]), median(wall["i" SUBSEP t]) } }' \
  "$work/sample.tsv" "$work"/full.* $(ls "$work"/interface.* 2>/dev/null) > "$work/times.tsv"
fi

# --- every job's times ------------------------------------------------------------
# costs.drawn and costs.median: "TARGET US [INTERFACE_US]" for schedule -c.
assign() {  # assign drawn|median EXTRA_US
  awk -F'\t' -v how="$1" -v extra="$2" -v seed="$seed" -v link_us="$(echo "$link_s * 1000000 / 1" | bc)" '
    function median(list,   v, m, i, j, t) {
      m = split(list, v, " ")
      for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
      return m % 2 ? v[(m + 1) / 2] : int((v[m / 2] + v[m / 2 + 1]) / 2)
    }
    BEGIN { x = seed % 16777216 }
    FILENAME ~ /times.tsv$/ {
      n[$1]++; full[$1, n[$1]] = $3; iface[$1, n[$1]] = $5; own_full[$2] = $3; own_iface[$2] = $5
      fl[$1] = fl[$1] " " $3; il[$1] = il[$1] " " $5; next }
    FNR == 1 { for (k in n) { mf[k] = median(fl[k]); mi[k] = median(il[k]) } }
    {
      t = $1; k = $2
      if (t in own_full) { f = own_full[t]; i = own_iface[t] }
      else if (how == "median") { f = mf[k]; i = mi[k] }
      else { x = (x * 65793 + 4282663) % 16777216; pick = int(x * n[k] / 16777216) + 1; f = full[k, pick]; i = iface[k, pick] }
      if (i < 0) printf "%s %d\n", t, f + extra; else printf "%s %d %d\n", t, f + extra, i + extra
    }
    END { printf "bench %d\n", link_us }' "$work/times.tsv" "$work/jobs.tsv"
}
assign drawn 0 > "$work/costs.drawn"
assign median 0 > "$work/costs.median"
[ "$launcher_ms" = 0 ] || assign drawn $((launcher_ms * 1000)) > "$work/costs.launcher"

# --- figures ------------------------------------------------------------------------
list=$(echo $cpus | tr ' ' ',')
echo "tree: gen_project $n $seed ($jobs compiles and the link); sample of $(wc -l < "$work/sample.tsv"), $rounds rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "sample, medians per kind (ms): compile processor / wall, interface pass processor / wall, interface / compile"
awk -F'\t' '
  function median(list,   v, m, i, j, t) {
    m = split(list, v, " ")
    for (i = 2; i <= m; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
  }
  { n[$1]++; fc[$1] = fc[$1] " " $3; fw[$1] = fw[$1] " " $4; ic[$1] = ic[$1] " " $5; iw[$1] = iw[$1] " " $6
    sf += $3; if ($5 >= 0) { si += $5; sff += $3 } }
  END {
    printf "  %-10s %5s %10s %10s %10s %10s %8s\n", "kind", "count", "compile", "wall", "interface", "wall", "ratio"
    for (k in n) {
      a = median(fc[k]); b = median(ic[k])
      printf "  %-10s %5d %10.1f %10.1f %10s %10s %8s\n", k, n[k], a / 1000, median(fw[k]) / 1000,
        b < 0 ? "-" : sprintf("%.1f", b / 1000), b < 0 ? "-" : sprintf("%.1f", median(iw[k]) / 1000),
        b < 0 ? "-" : sprintf("%.2f", b / a)
    }
    printf "  Fortran sample: interface passes %.1f s of processor time against %.1f s for the compiles (%.2f)\n",
      si / 1e6, sff / 1e6, si / sff
  }' "$work/times.tsv"
run() {  # run NAME TITLE schedule-arguments...: the table, kept in $work/NAME.out
  local name=$1 title=$2
  shift 2
  echo
  echo "$title"
  schedule -j "$list" "$@" Makefile.bench all | tee "$work/$name.out"
}
# One line per N from a plain and a split run: speed-ups over the plain work
# (every compile once, one after another), and how far the schedule is
# above the critical path.
summary() {  # summary TITLE PLAIN SPLIT
  echo
  echo "$1"
  awk '
    FILENAME ~ /'"$2"'.out$/ && /^  work/ { work = $(NF - 5) }
    FILENAME ~ /'"$2"'.out$/ && /^  critical path/ { cp = $(NF - 5) }
    FILENAME ~ /'"$3"'.out$/ && /^  critical path/ { cps = $(NF - 5) }
    $1 ~ /^[0-9]+$/ && NF == 8 { if (FILENAME ~ /'"$2"'.out$/) { lb[$1] = $2; ls[$1] = $4; order[++n] = $1 } else { slb[$1] = $2; sls[$1] = $4 } }
    END {
      printf "  work %.1f s, critical path %.2f s; interfaces first: critical path %.2f s\n", work, cp, cps
      printf "  %6s %11s %13s %9s %9s %13s %9s %9s\n", "N", "lower bound", "list schedule", "speed-up", "/ path", "interfaces 1st", "speed-up", "gain"
      for (i = 1; i <= n; i++) { k = order[i]
        printf "  %6d %9.2f s %11.2f s %9.1f %9.2f %11.2f s %9.1f %9.2f\n", k, lb[k], ls[k], work / ls[k], ls[k] / cp,
          sls[k], work / sls[k], ls[k] / sls[k] }
    }' "$work/$2.out" "$work/$3.out"
}
run drawn "job times drawn from the sample (link: ${link_s} s)" -c "$work/costs.drawn"
run drawn_split "the same, module interfaces first (-s)" -c "$work/costs.drawn" -s
run median "every job its kind's median" -c "$work/costs.median"
run median_split "the same, module interfaces first (-s)" -c "$work/costs.median" -s
if [ "$launcher_ms" != 0 ]; then
  run launcher "job times drawn, plus ${launcher_ms} ms launcher cost per compile and interface job" -c "$work/costs.launcher"
  run launcher_split "the same, module interfaces first (-s)" -c "$work/costs.launcher" -s
fi
echo
echo "summary: speed-ups over the work of the plain compiles; \"/ path\": list schedule / critical path; \"gain\": list schedule / with interfaces first"
summary "job times drawn" drawn drawn_split
summary "kind medians" median median_split
[ "$launcher_ms" = 0 ] || summary "drawn, ${launcher_ms} ms per step" launcher launcher_split
