#!/usr/bin/env bash
# The include check of scripts/include_cycles: the real tree passes; a copy
# of it with one planted include fails or passes as the table says, printing
# the offending line.
# Usage: include_cycles_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
check=$source_dir/scripts/include_cycles
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

output=$(bash "$check" "$source_dir/src" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "the real tree: exit $status, output: $output"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# file | line planted after its first line | expected exit | expected output line ("" for none)
cases=(
  'util/text_list.cc|#include "makefile/rules.h"|1|upward: util/text_list.cc:2 includes makefile/rules.h'
  'settings/settings.cc|#include "index/index_db.h"|1|upward: settings/settings.cc:2 includes index/index_db.h'
  'format/json.cc|#include "format/project_options.h"|1|upward: format/json.cc:2 includes format/project_options.h'
  'util/text_list.cc|#include "makefile/rules.h"  // upward: planted on purpose|0|'
  'makefile/rules.cc|#include "depends/fortran_depends.h"|0|'
  'util/heap.h|#include "util/text_list.h"|1|circle: util/heap util/text_list'
)
for row in "${cases[@]}"; do
  IFS='|' read -r file planted expected_status expected_line <<<"$row"
  rm -rf "$work/src"
  cp -r "$source_dir/src" "$work/src"
  sed -i "1a $planted" "$work/src/$file"
  output=$(bash "$check" "$work/src" 2>&1)
  status=$?
  [ "$status" -eq "$expected_status" ] || fail "$file + $planted: exit $status, expected $expected_status; output: $output"
  if [ -n "$expected_line" ]; then
    grep -qxF "$expected_line" <<<"$output" || fail "$file + $planted: no line '$expected_line' in: $output"
  fi
done

# A folder outside the layers has no place in them.
rm -rf "$work/src"
cp -r "$source_dir/src" "$work/src"
mkdir "$work/src/extra"
echo '#pragma once' >"$work/src/extra/x.h"
output=$(bash "$check" "$work/src" 2>&1)
status=$?
[ "$status" -eq 1 ] && grep -qxF 'no layer: extra/x.h' <<<"$output" || fail "new folder: exit $status, output: $output"

[ "$failures" -eq 0 ] && echo "all include check cases passed"
exit $((failures > 0))
