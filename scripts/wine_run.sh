#!/usr/bin/env bash
# Runs a Windows test program under wine for ctest and for test discovery.
#
#   wine_run.sh WINE-COMMAND... PROGRAM [ARGUMENTS...]
#
# The program's stdout and stderr go to files, printed when it ends: a helper
# process that wine starts along with a program (its services, when its
# session has to start anew) inherits the program's output, and had that been
# ctest's pipe, ctest would wait for the helper, which never ends, as if the
# test hung.
#
# Now and then wine fails to start a process at all: it ends at once, non-zero,
# with nothing on stdout, before the program's first line runs (seen once in CI,
# on a test whose program prints its first line before any test starts). Such a
# run is made once more, saying so on stderr. A program that printed anything
# keeps its result: a real failure is never run again.
set -uo pipefail
output=$(mktemp) errors=$(mktemp)
trap 'rm -f "$output" "$errors"' EXIT
run() {
  "$@" >"$output" 2>"$errors"
  status=$?
  cat "$output"
  cat "$errors" >&2
}
run "$@"
if ((status != 0)) && [[ ! -s $output ]]; then
  echo "wine_run.sh: wine ended with status $status before the program printed anything; running it again" >&2
  run "$@"
fi
exit "$status"
