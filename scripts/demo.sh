#!/usr/bin/env bash
# Sets the machine up, builds the project and runs the demo: a C host program
# (examples/demo_host.c) drives libbrevlon.so against the loopback fake edge
# server and logging endpoint, which serves examples/flags.json; then prints
# what the server received, uploads included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build

# The client talks to 127.0.0.1 only: never through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
received=$(mktemp)
"$root/build/tests/fake_edge_server" "$root/examples/flags.json" >"$received" &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$received"' EXIT
for _ in $(seq 100); do
  grep -q '^port ' "$received" && break
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$received")
[[ -n $port ]] || { echo "the fake edge server did not start" >&2; exit 1; }

echo "== the host (examples/demo_host.c), against the edge server at 127.0.0.1:$port"
"$root/build/examples/demo_host" "http://127.0.0.1:$port"

kill "$server"
wait "$server" || true
echo
echo "== what the edge server and the logging endpoint received"
python3 "$root/examples/print_requests.py" <"$received"
