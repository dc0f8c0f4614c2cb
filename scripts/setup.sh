#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, or the
# ones named as arguments. Idempotent: apt is only asked when a package is
# missing.
set -euo pipefail
packages=(
  cmake ninja-build pkg-config g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev
  libre2-dev libcurl4-openssl-dev libssl-dev libicu-dev
  ca-certificates
  python3 python3-pytest
  rustc golang-go
)
if (($#)); then
  packages=("$@")
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Several builds may set up at once: one apt at a time, waiting for dpkg's lock.
  exec 9>/var/lock/brevlon-setup.lock
  flock 9
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
