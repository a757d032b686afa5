#!/usr/bin/env bash
# The include check of scripts/include_cycles: the real trees (src/ and
# tools/wmake) pass; a copy of one of them with one planted include fails or
# passes as the table says, printing the offending line.
# Usage: include_cycles_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
check=$source_dir/scripts/include_cycles
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

output=$(bash "$check" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "the real tree: exit $status, output: $output"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tree | file | line planted after its first line | expected exit | expected output line ("" for none)
cases=(
  'src|util/text_list.cc|#include "makefile/rules.h"|1|upward: util/text_list.cc:2 includes makefile/rules.h'
  'src|settings/settings.cc|#include "index/index_db.h"|1|upward: settings/settings.cc:2 includes index/index_db.h'
  'src|format/json.cc|#include "format/project_options.h"|1|upward: format/json.cc:2 includes format/project_options.h'
  'src|util/text_list.cc|#include "makefile/rules.h"  // upward: planted on purpose|0|'
  'src|makefile/rules.cc|#include "depends/fortran_depends.h"|0|'
  'src|util/heap.h|#include "util/text_list.h"|1|circle: util/heap util/text_list'
  'wmake|wmake_os.cc|#include "wmake_model.h"|1|upward: tools/wmake/wmake_os.cc:2 includes wmake_model.h'
  'wmake|wmake_model.cc|#include "cache/compile_cache.h"|1|upward: tools/wmake/wmake_model.cc:2 includes cache/compile_cache.h'
  'wmake|cache/sha256.cc|#include "wmake_run.h"|1|upward: tools/wmake/cache/sha256.cc:2 includes wmake_run.h'
  'wmake|cache/sha256.cc|#include "wmake_run.h"  // upward: planted on purpose|0|'
  'wmake|wmake_run.cc|#include "cache/cache_store.h"|0|'
  'wmake|wmake_log.cc|#include "util/heap.h"|1|outside: tools/wmake/wmake_log.cc:2 includes util/heap.h'
  'wmake|wmake_log.cc|#include "util/spawn.h"|0|'
  'wmake|cache/sha256.h|#include "cache/cache_store.h"|1|circle: tools/wmake/cache/cache_store tools/wmake/cache/sha256'
)
for row in "${cases[@]}"; do
  IFS='|' read -r tree file planted expected_status expected_line <<<"$row"
  rm -rf "$work/src" "$work/wmake"
  cp -r "$source_dir/src" "$work/src"
  cp -r "$source_dir/tools/wmake" "$work/wmake"
  sed -i "1a $planted" "$work/$tree/$file"
  output=$(bash "$check" "$work/src" "$work/wmake" 2>&1)
  status=$?
  [ "$status" -eq "$expected_status" ] || fail "$file + $planted: exit $status, expected $expected_status; output: $output"
  if [ -n "$expected_line" ]; then
    grep -qxF "$expected_line" <<<"$output" || fail "$file + $planted: no line '$expected_line' in: $output"
  fi
done

# A folder or file outside the layers has no place in them.
# tree | new file | expected output line
extras=(
  'src|extra/x.h|no layer: extra/x.h'
  'wmake|extra/x.h|no layer: tools/wmake/extra/x.h'
  'wmake|wmake_extra.h|no layer: tools/wmake/wmake_extra.h'
)
for row in "${extras[@]}"; do
  IFS='|' read -r tree file expected_line <<<"$row"
  rm -rf "$work/src" "$work/wmake"
  cp -r "$source_dir/src" "$work/src"
  cp -r "$source_dir/tools/wmake" "$work/wmake"
  mkdir -p "$(dirname "$work/$tree/$file")"
  echo '#pragma once' >"$work/$tree/$file"
  output=$(bash "$check" "$work/src" "$work/wmake" 2>&1)
  status=$?
  [ "$status" -eq 1 ] && grep -qxF "$expected_line" <<<"$output" || fail "new $tree/$file: exit $status, output: $output"
done

[ "$failures" -eq 0 ] && echo "all include check cases passed"
exit $((failures > 0))
