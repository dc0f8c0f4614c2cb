#!/usr/bin/env bash
# Sets the machine up, builds the project and runs the demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" build
"$root/build/examples/json_demo" "$root/examples/flags.json"
