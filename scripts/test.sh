#!/usr/bin/env bash
# Sets the machine up, builds everything and runs all tests.
#
#   test.sh [extra cmake arguments...]     (CI adds -DBREVLON_WERROR=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build "$@"
# Tests talk only to servers on 127.0.0.1: never through a proxy.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)"
