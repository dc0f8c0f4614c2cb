#!/usr/bin/env bash
# Sets the machine up, builds the project and runs the demo: a C host program
# (examples/demo_host.c) drives libbrevlon.so against the loopback fake edge
# server and logging endpoint, which serves examples/flags.json; then prints
# what the server received, uploads included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build

source "$root/scripts/fake_edge.sh"
received=$(mktemp)
trap 'kill "$fake_edge_pid" 2>/dev/null || true; rm -f "$received"' EXIT
start_fake_edge "$root/build/tests/fake_edge_server" "$received"

echo "== the host (examples/demo_host.c), against the edge server at $fake_edge_url"
"$root/build/examples/demo_host" "$fake_edge_url"

kill "$fake_edge_pid"
wait "$fake_edge_pid" || true
echo
echo "== what the edge server and the logging endpoint received"
python3 "$root/examples/print_requests.py" <"$received"
