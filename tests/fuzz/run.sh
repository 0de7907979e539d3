#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every fuzz target side by side for the given seconds, each on a copy of its seed corpus in the
# build folder (so the repository is never written), and fails when any of them finds something.
# Usage: run.sh BUILD_DIR SECONDS
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
seeds=$(cd "$(dirname "$0")/../data/fuzz" && pwd)
declare -A max_len=([title_list]=4096 [rename_batch]=32 [pass_record]=1024)
targets=(title_list rename_batch pass_record)

pids=()
for t in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$t
  mkdir -p "$corpus" "$build/fuzz-artifacts"
  cp -r "$seeds/$t/." "$corpus/"
  "$build/tests/fuzz/fuzz_$t" "$corpus" -max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=25 \
    -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" >"$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done

failed=0
passed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log=$build/fuzz_$t.log
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$t: ${runs:-?} executions in ${seconds} s, no findings (corpus $(ls "$build/fuzz-corpus/$t" | wc -l) inputs)"
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "fuzz_$t: FAILED, the end of $log:"
    tail -n 60 "$log"
    ls "$build/fuzz-artifacts/$t-"* 2>/dev/null
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
