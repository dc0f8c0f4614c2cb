#!/usr/bin/env bash
# Cross-builds brevlon.dll, its tests and the example host for 64-bit
# Windows with mingw-w64, after installing the toolchain and wine and
# building the dependencies (scripts/windows_deps.sh). ctest then runs the
# tests under wine.
#
#   build_windows.sh DIR [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
deps="$root/.cache/windows-deps"
bash "$root/scripts/windows_deps.sh" "$deps"
# wine sets its prefix up on first use; doing it once here keeps the test
# programs that the build runs (to list their tests) from racing to do it.
mkdir -p "$root/$dir"
WINEPREFIX="$root/$dir/wine" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
# Release, as the Linux test build; debug information would make the DLL a
# hundred times larger.
bash "$root/scripts/build.sh" "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DBREVLON_WINDOWS_DEPS="$deps" -DBREVLON_BENCH=OFF "$@"
