# Sourced by the scripts that run hosts against the loopback fake edge server
# and logging endpoint with the bundled flags (examples/flags.json).
#
#   start_fake_edge SERVER_PROGRAM RECEIVED_FILE
#
# starts the server, which writes what it receives to RECEIVED_FILE, waits for
# its port and sets fake_edge_pid and fake_edge_url; the caller stops it. The
# proxy variables are cleared: the client talks to 127.0.0.1 only.
start_fake_edge() {
  local program=$1 received=$2 port
  unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  "$program" "$(dirname "${BASH_SOURCE[0]}")/../examples/flags.json" >"$received" &
  fake_edge_pid=$!
  for _ in $(seq 100); do
    grep -q '^port ' "$received" && break
    sleep 0.1
  done
  port=$(sed -n 's/^port //p' "$received")
  [[ -n $port ]] || { echo "the fake edge server did not start" >&2; return 1; }
  fake_edge_url="http://127.0.0.1:$port"
}
