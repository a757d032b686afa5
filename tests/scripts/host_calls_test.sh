#!/usr/bin/env bash
# The door check of scripts/host_calls: the real trees (src/ and
# tools/wmake) pass; a copy of one of them with one planted line fails or
# passes as the table says, naming the planted line.
# Usage: host_calls_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
check=$source_dir/scripts/host_calls
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

output=$(bash "$check" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "the real trees: exit $status, output: $output"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tree | file | line planted after its first line | expected exit | expected output line prefix ("" for none)
cases=(
  'src|depends/preprocess.cc|const char *home = getenv("HOME");|1|host: depends/preprocess.cc:2: '
  'src|makefile/rules.cc|pid_t child = fork();|1|host: makefile/rules.cc:2: '
  'src|driver/launch.cc|pid_t child = SpawnProgram(request, &error);|1|host: driver/launch.cc:2: '
  'src|util/paths.cc|std::string found = FindCommandOnPath("gcc", path);|1|host: util/paths.cc:2: '
  'src|util/paths.cc|FILE *out = fopen(path, "w");|0|'
  'src|util/paths.cc|int fd = open(path, O_RDONLY);  // host: a lock|0|'
  'src|util/process.cc|pid_t child = fork();|0|'
  'wmake|wmake_run.cc|pid_t child = fork();|1|host: tools/wmake/wmake_run.cc:2: '
  'wmake|main.cc|const char *home = getenv("HOME");|1|host: tools/wmake/main.cc:2: '
  'wmake|cache/cache_store.cc|FILE *out = fopen(path, "w");|1|host: tools/wmake/cache/cache_store.cc:2: '
  'wmake|cache/compile_cache.cc|unlink(path);|1|host: tools/wmake/cache/compile_cache.cc:2: '
  'wmake|wmake_plan.cc|clock_gettime(CLOCK_REALTIME, &now);|1|host: tools/wmake/wmake_plan.cc:2: '
  'wmake|wmake_run.cc|kill(-pid, SIGTERM);|1|host: tools/wmake/wmake_run.cc:2: '
  'wmake|wmake_jobs.cc|setenv("MAKEFLAGS", flags, 1);|1|host: tools/wmake/wmake_jobs.cc:2: '
  'wmake|wmake_jobs.cc|for (char **e = environ; *e; e++) {}|1|host: tools/wmake/wmake_jobs.cc:2: '
  'wmake|wmake_log.cc|WmIdentity now = WmIdentityOf(name);|0|'
  'wmake|wmake_log.cc|// unlink(path) goes through the door|0|'
  'wmake|wmake_os.cc|pid_t child = fork();|0|'
)
for row in "${cases[@]}"; do
  IFS='|' read -r tree file planted expected_status expected_line <<<"$row"
  rm -rf "$work/src" "$work/wmake"
  cp -r "$source_dir/src" "$work/src"
  cp -r "$source_dir/tools/wmake" "$work/wmake"
  sed -i "1a $planted" "$work/$tree/$file"
  output=$(bash "$check" "$work/src" "$work/wmake" 2>&1)
  status=$?
  [ "$status" -eq "$expected_status" ] || fail "$tree/$file + $planted: exit $status, expected $expected_status; output: $output"
  if [ -n "$expected_line" ]; then
    grep -qF "$expected_line" <<<"$output" || fail "$tree/$file + $planted: no line '$expected_line...' in: $output"
  fi
done

[ "$failures" -eq 0 ] && echo "all door check cases passed"
exit $((failures > 0))
