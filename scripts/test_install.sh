#!/usr/bin/env bash
# Builds the project as a user would (Release, the compiler's defaults plus
# any extra cmake arguments), installs it into a staging prefix and proves the
# installation from outside: the demo host (examples/demo_host.c) built once
# through pkg-config and once through find_package(brevlon), then the minimal
# hosts in Python (ctypes), Rust (extern "C") and Go (cgo) of examples/hosts,
# each run against the loopback fake edge server with the bundled flags.
#
#   test_install.sh [DIR] [extra cmake arguments...]     (default build)
#
# The hosts talk to the tests' fake edge server, so BREVLON_TESTS stays on.
# Given the build tree and arguments of the test command (scripts/test.sh),
# it builds nothing anew.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=${1:-build}
dir="$root/$name"
shift || true
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$name" "$@"
stage="$dir/stage"
rm -rf "$stage"
cmake --install "$dir" --prefix "$stage" >/dev/null
libdir=$(dirname "$(find "$stage" -name brevlon.pc)")/..
export PKG_CONFIG_PATH="$libdir/pkgconfig" LD_LIBRARY_PATH="$libdir"
version=$(pkg-config --modversion brevlon)
echo "== installed brevlon $version into $stage"

source "$root/scripts/fake_edge.sh"
trap 'kill "$fake_edge_pid" 2>/dev/null || true' EXIT
start_fake_edge "$dir/tests/fake_edge_server" "$dir/received.txt"
url=$fake_edge_url

# Runs a host and checks that it printed the flag it reads.
expect_flag() {
  local output
  output=$("$@")
  echo "$output" | tail -n 3
  grep -q 'MIDNIGHT' <<<"$output" || { echo "FAILED: $1 did not print the flag" >&2; exit 1; }
}

echo "== C host through pkg-config"
# shellcheck disable=SC2046  # pkg-config prints several arguments
cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$dir/demo_host_pkgconfig" "$root/examples/demo_host.c" \
  $(pkg-config --cflags --libs brevlon)
expect_flag "$dir/demo_host_pkgconfig" "$url"

echo "== C host through find_package(brevlon $version)"
cmake -S "$root/examples/consumer" -B "$dir/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$stage" \
  -DBREVLON_VERSION="$version" >/dev/null
cmake --build "$dir/consumer" >/dev/null
expect_flag "$dir/consumer/demo_host" "$url"

echo "== Python host (ctypes)"
expect_flag /usr/bin/python3 "$root/examples/hosts/host.py" "$libdir/libbrevlon.so" "$url"

echo "== Rust host (extern \"C\", Debian's rustc)"
/usr/bin/rustc --edition 2021 -O -L "$libdir" -l dylib=brevlon -o "$dir/rust_host" "$root/examples/hosts/host.rs"
expect_flag "$dir/rust_host" "$url"

echo "== Go host (cgo, Debian's Go)"
# Only the standard library and cgo: no module download, a build cache of our own.
(cd "$root/examples/hosts" && GOCACHE="$dir/go-cache" GOPATH="$dir/go" GOPROXY=off \
  /usr/bin/go build -o "$dir/go_host" host.go)
expect_flag "$dir/go_host" "$url"
