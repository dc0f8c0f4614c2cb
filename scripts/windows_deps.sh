#!/usr/bin/env bash
# Installs the Windows cross toolchain and wine from Debian's packages, then
# builds what the Windows DLL and its tests link, for mingw-w64, into a
# prefix: RE2 from Debian's own source package (fetched with apt's source
# tools, signature-checked against Debian's archive key, version pinned) and
# GoogleTest from the sources of Debian's googletest package.
#
#   windows_deps.sh PREFIX
#
# A prefix that is already complete is left alone; concurrent runs wait
# for each other.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$1

re2_version=20220601+dfsg-1
# dpkg-dev unpacks the source package; perl, python3-six and unicode-data
# regenerate RE2's Unicode tables, as Debian's own build of it does.
packages=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev perl python3 python3-six python3-pytest unicode-data googletest
          cmake ninja-build ca-certificates)

bash "$root/scripts/setup.sh" "${packages[@]}"

mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock 9
stamp="$prefix/.complete-re2-$re2_version-googletest-$(dpkg-query -W -f='${Version}' googletest)"
[[ -e $stamp ]] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
cross_build() {  # cross_build SOURCE_DIR NAME [cmake arguments...]
  local source=$1 name=$2; shift 2
  cmake -S "$source" -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$work/build-$name" >/dev/null
  cmake --install "$work/build-$name" >/dev/null
}

# Debian's source package of re2, from the bookworm archive through a
# private apt configuration: the machine's own apt sources stay untouched.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/re2"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >"$apt_dir/sources.list"
apt_options=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root
             -o Debug::NoLocking=1)
apt-get "${apt_options[@]}" -qq update
(cd "$work/re2" && apt-get "${apt_options[@]}" -qq source "re2=$re2_version" >/dev/null)
re2_source=$(echo "$work"/re2/re2-*/)
make -C "$re2_source" -s REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_casefold.cc re2/unicode_groups.cc
cross_build "$re2_source" re2 -DRE2_BUILD_TESTING=OFF -DBUILD_SHARED_LIBS=OFF

cross_build /usr/src/googletest googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF

touch "$stamp"
