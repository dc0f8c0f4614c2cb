#!/usr/bin/env bash
# Builds the Windows DLL and its tests (scripts/build_windows.sh), runs
# every test under wine and checks what an installation holds.
#
#   test_windows.sh [DIR] [extra cmake arguments...]     (default build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build-windows}
shift || true
bash "$root/scripts/build_windows.sh" "$dir" "$@"
# Tests talk only to servers on 127.0.0.1: never through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
# One wine session for the whole run, started before the tests and kept
# until they end: a session that ends while nothing runs starts anew with the
# next program, and the helper processes it starts would hold that test's
# output open until they end (the host tests' programs run under wine itself).
# `wineserver -p` makes only a server it starts persistent, so the one the
# build's test discovery may have left running, which ends when idle, goes
# first.
export WINEPREFIX="$root/$dir/wine" WINEDEBUG=-all
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -p
trap '/usr/lib/wine/wineserver -k || true' EXIT
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1
# A test that wine leaves hanging fails at its timeout and runs once more.
ctest --test-dir "$root/$dir" --output-on-failure -j "$(nproc)" --repeat after-timeout:2
# The installation holds what a Windows host links and loads.
stage="$root/$dir/stage"
rm -rf "$stage"
cmake --install "$root/$dir" --prefix "$stage" >/dev/null
for file in bin/brevlon.dll lib/brevlon.lib include/brevlon.h include/brevlon_version.h lib/pkgconfig/brevlon.pc \
            lib/cmake/brevlon/brevlonConfig.cmake; do
  [[ -e $stage/$file ]] || { echo "FAILED: the installation lacks $file" >&2; exit 1; }
done
echo "installed: brevlon.dll, brevlon.lib and the headers"
