#!/usr/bin/env bash
# Configures and builds one build tree (Release unless the arguments say
# otherwise), all of it or the targets named after "--":
#
#   build.sh DIR [extra cmake arguments...] [-- TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
arguments=() targets=()
while (($#)) && [[ $1 != -- ]]; do arguments+=("$1"); shift; done
(($#)) && shift && targets=(--target "$@")
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${arguments[@]}" >/dev/null
cmake --build "$root/$dir" "${targets[@]}" -- -k 0
