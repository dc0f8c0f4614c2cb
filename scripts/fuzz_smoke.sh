#!/usr/bin/env bash
# Runs every fuzz target of a build tree for a short time, starting from its seed folder.
# fuzz_smoke.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/$1; seconds=$2
status=0
for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  log=$(mktemp)
  seeds=$root/fuzz/seeds/$name
  echo "-- $name for ${seconds}s"
  if "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
  else
    tail -n 60 "$log"
    echo "-- $name FAILED"
    status=1
  fi
  rm -rf "$corpus" "$log"
done
exit $status
