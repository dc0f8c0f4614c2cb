#!/usr/bin/env bash
# Runs every fuzz target of a build tree for a short time, starting from its
# seed folder; as many targets at once as there are cores, each reported
# whole when it ends. A target named with a count of rounds runs that many
# times in a row, each round from the corpus the rounds before it grew, so
# that what fails only now and then shows.
#
#   fuzz_smoke.sh BUILD_DIR SECONDS_PER_ROUND [TARGET=ROUNDS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/$1; seconds=$2; shift 2
declare -A rounds_of
for named in "$@"; do rounds_of[${named%=*}]=${named#*=}; done
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

# Runs one target; its report goes to $results/NAME.log, its outcome to $results/NAME.failed.
fuzz_target() {
  local target=$1 name corpus seeds log rounds round
  name=$(basename "$target")
  corpus=$(mktemp -d -p "$results")
  seeds=$root/fuzz/seeds/$name
  log=$results/$name.log
  rounds=${rounds_of[$name]:-1}
  : >"$log"
  for ((round = 1; round <= rounds; round++)); do
    echo "-- $name for ${seconds}s (round $round of $rounds)" >>"$log"
    if "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) >"$log.run" 2>&1; then
      grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log.run" >>"$log" || true
    else
      tail -n 60 "$log.run" >>"$log"
      echo "-- $name FAILED" >>"$log"
      touch "$results/$name.failed"
      break
    fi
  done
  rm -rf "$corpus" "$log.run"
  cat "$log"
}

for target in "$dir"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
  fuzz_target "$target" &
done
wait
if compgen -G "$results/*.failed" >/dev/null; then
  exit 1
fi
