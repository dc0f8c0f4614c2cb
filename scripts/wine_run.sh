#!/usr/bin/env bash
# Runs a Windows program under wine for ctest and for test discovery.
#
#   wine_run.sh WINE PROGRAM [ARGUMENTS...]
#
# Now and then wine fails to start a process at all: it ends at once, non-zero,
# with nothing on stdout, before the program's first line runs (seen once in CI,
# on a test whose program prints its first line before any test starts). Such a
# run is made once more, saying so on stderr. A program that printed anything
# keeps its result: a real failure is never run again.
set -uo pipefail
wine=$1
shift
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$wine" "$@" | tee "$output"
status=${PIPESTATUS[0]}
if ((status != 0)) && [[ ! -s $output ]]; then
  echo "wine_run.sh: wine ended with status $status before the program printed anything; running it again" >&2
  "$wine" "$@"
  exit
fi
exit "$status"
