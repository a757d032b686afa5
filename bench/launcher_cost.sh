#!/usr/bin/env bash
# What the job launcher costs per compile on one node: a clean build of a
# generated tree with every compile run as a Slurm step (VRPRJTK_LAUNCHER=srun
# inside salloc) against the same build run locally, both with 2 jobs, one
# run each (after one untimed local build that warms the page cache).
#
#   bash bench/launcher_cost.sh [N [SEED]]   (default 300 sources, seed 1)
#   BIN_DIR=/path/to/bin     vrprjtk, wmake, gen_project (default: build/bin)
#   CLUSTER_DIR=DIR          the cluster's directory (default: a temporary
#                            one); `scripts/slurm-cluster start DIR` starts it
#                            (or finds it running), and it is stopped at the
#                            end when this script started it
# Needs /usr/bin/time, Slurm and munge (scripts/slurm-cluster), root as the
# cluster script does, and a wmake with the job launcher.
#
# Figures: wall time; processor time of the build and the processes it
# waited for (/usr/bin/time: locally every compile; through srun the srun
# clients only, since the compiles are children of slurmstepd); and the
# processor time of the whole machine over the build (/proc/stat, every
# process: slurmctld, slurmd, slurmstepd and the compiles included, so it is
# only meaningful on an otherwise idle machine). Per compile: the difference
# divided by the compiles that ran; the wall difference is multiplied by the
# 2 jobs first (the time a job slot spends per compile).
set -euo pipefail
n=${1:-300}
seed=${2:-1}
jobs=2
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${BIN_DIR:-$here/build/bin}
cluster_script=$here/scripts/slurm-cluster
for tool in vrprjtk wmake gen_project; do
  [ -x "$bin/$tool" ] || { echo "launcher_cost.sh: no $bin/$tool" >&2; exit 1; }
done
[ -x "$cluster_script" ] || { echo "launcher_cost.sh: needs $cluster_script (the one-node cluster)" >&2; exit 1; }
grep -q VRPRJTK_LAUNCHER "$bin/wmake" || { echo "launcher_cost.sh: $bin/wmake has no job launcher" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "launcher_cost.sh: needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
cluster=${CLUSTER_DIR:-$work/cluster}
started=0
finish() {
  [ "$started" = 1 ] && timeout 120 "$cluster_script" stop "$cluster" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT
export PATH="$bin:$PATH" HOME="$work/home"
mkdir -p "$HOME"
if [ ! -s "$cluster/run/slurmctld.pid" ] || ! kill -0 "$(cat "$cluster/run/slurmctld.pid")" 2>/dev/null; then
  started=1
fi
timeout 300 "$cluster_script" start "$cluster" >/dev/null
eval "$("$cluster_script" env "$cluster")"
gen_project "$n" "$seed" "$work/tree" >/dev/null

# Processor time of the whole machine so far, in seconds (/proc/stat's first
# line: user, nice, system, irq, softirq, steal; idle and iowait left out).
machine_cpu() {
  awk '/^cpu / { printf "%.2f\n", ($2 + $3 + $4 + $7 + $8 + $9) / ticks }' ticks="$(getconf CLK_TCK)" /proc/stat
}

declare -A wall cpu machine compiles
build() {  # build NAME [launcher]: a fresh copy at $work/NAME, timed
  local name=$1 how=${2:-}
  rm -rf "$work/$name"
  cp -r "$work/tree" "$work/$name"
  local before after
  before=$(machine_cpu)
  if [ "$how" = srun ]; then
    # salloc runs the command here, in the allocation; timed inside it, so
    # waiting for the allocation does not count.
    (cd "$work/$name" && timeout 3600 salloc --quiet -N 1 -n "$jobs" \
      /usr/bin/time -f '%e %U %S' -o "$work/$name.time" env VRPRJTK_LAUNCHER=srun vrprjtk -j "$jobs" build bench.prj \
      > "$work/$name.out" 2>&1) || { echo "$name: the build failed:"; tail -20 "$work/$name.out"; exit 1; }
  else
    (cd "$work/$name" && /usr/bin/time -f '%e %U %S' -o "$work/$name.time" vrprjtk -j "$jobs" build bench.prj \
      > "$work/$name.out" 2>&1) || { echo "$name: the build failed:"; tail -20 "$work/$name.out"; exit 1; }
  fi
  after=$(machine_cpu)
  local w u s
  read -r w u s < "$work/$name.time"
  wall[$name]=$w
  cpu[$name]=$(echo "$u + $s" | bc)
  machine[$name]=$(echo "$after - $before" | bc)
  compiles[$name]=$(grep -c '^Compiling' "$work/$name.out" || true)
  [ "$(cd "$work/$name" && ./bench)" = "$(cat "$work/tree/expected_output.txt")" ] ||
    { echo "$name: the program's output is not the expected one"; exit 1; }
}
build warm
build local
build srun srun
grep -q 'no Slurm allocation' "$work/srun.out" && { echo "srun: wmake compiled outside the allocation"; exit 1; }
# The launcher must not change what is built.
for f in $(cd "$work/local" && ls build/*.o modules/*); do
  cmp -s "$work/local/$f" "$work/srun/$f" || { echo "srun: $f differs from the local build's"; exit 1; }
done

printf 'clean build of %s sources (seed %s), -j %s, one run each; %s compiles; load before: %s\n' \
  "$n" "$seed" "$jobs" "${compiles[local]}" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  %-34s %10s %16s %16s\n' "" "wall s" "build's CPU s" "machine's CPU s"
printf '  %-34s %10.2f %16.2f %16.2f\n' "local" "${wall[local]}" "${cpu[local]}" "${machine[local]}" \
  "srun (VRPRJTK_LAUNCHER=srun, salloc)" "${wall[srun]}" "${cpu[srun]}" "${machine[srun]}"
c=${compiles[srun]}
printf '  added per compile: %.3f s of a job slot (wall x %s jobs), %.3f s of the machine'"'"'s processor time\n' \
  "$(echo "(${wall[srun]} - ${wall[local]}) * $jobs / $c" | bc -l)" "$jobs" \
  "$(echo "(${machine[srun]} - ${machine[local]}) / $c" | bc -l)"
printf '  srun / local: wall %.2f, machine processor time %.2f\n' \
  "$(echo "${wall[srun]} / ${wall[local]}" | bc -l)" "$(echo "${machine[srun]} / ${machine[local]}" | bc -l)"
