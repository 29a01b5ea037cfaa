#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds over its seed corpus (copied
# into a work directory, so the repository's seeds stay as they are).
# Any crash, leak, sanitizer report or timeout is a finding: exit non-zero.
set -u
target=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus" "$work/findings"
[ -d "$seeds" ] && cp -n "$seeds"/* "$work/corpus/" 2>/dev/null
log="$work/run.log"
"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" >"$log" 2>&1
status=$?
grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$log" | tail -n 2
if [ $status -ne 0 ]; then
  tail -n 60 "$log"
  echo "finding kept in $work/findings/"
fi
exit $status
