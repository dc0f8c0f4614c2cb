#!/usr/bin/env bash
# Installs the Windows cross toolchain and wine from Debian's packages, then
# builds what the Windows DLL and its tests link, for mingw-w64, into a
# prefix: RE2 and ICU's common library from Debian's own source packages
# (fetched with apt's source tools, signature-checked against Debian's
# archive key, versions pinned) and GoogleTest from the sources of Debian's
# googletest package.
#
#   windows_deps.sh PREFIX
#
# A prefix that is already complete is left alone; concurrent runs wait
# for each other.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=$1

re2_version=20220601+dfsg-1
# The ICU of Debian 12, whose libicu-dev the Linux build uses.
icu_version=72.1-3+deb12u1
# dpkg-dev unpacks the source package; perl, python3-six and unicode-data
# regenerate RE2's Unicode tables, as Debian's own build of it does;
# icu-devtools packages ICU's data.
packages=(g++-mingw-w64-x86-64-posix wine64 dpkg-dev perl python3 python3-six python3-pytest unicode-data googletest
          icu-devtools cmake ninja-build ca-certificates)

bash "$root/scripts/setup.sh" "${packages[@]}"

mkdir -p "$prefix"
exec 9>"$prefix.lock"
flock 9
stamp="$prefix/.complete-re2-$re2_version-icu-$icu_version-googletest-$(dpkg-query -W -f='${Version}' googletest)"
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

# Debian's source packages of re2 and icu, from the bookworm archive through
# a private apt configuration: the machine's own apt sources stay untouched.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/re2" "$work/icu"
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

# ICU's common library with, compiled in, a data package holding only the
# UTS #46 mapping table (uts46.nrm) out of the package's prebuilt data: the
# rest of what IDNA reads (normalisation, bidi and joining properties) is
# compiled into the library's code.
(cd "$work/icu" && apt-get "${apt_options[@]}" -qq source "icu=$icu_version" >/dev/null)
icu_source=$(echo "$work"/icu/icu-*/source)
icu_data=$(basename "$icu_source"/data/in/icudt*l.dat .dat)
mkdir -p "$work/icu-data/items"
icupkg -x uts46.nrm -d "$work/icu-data/items" "$icu_source/data/in/$icu_data.dat"
icupkg -s "$work/icu-data/items" -a uts46.nrm new "$work/icu-data/$icu_data.dat"
genccode -q -d "$work/icu-data" "$work/icu-data/$icu_data.dat"
cross_build "$root/cmake/icu_common" icu -DICU_SOURCE="$icu_source" -DICU_DATA_C="$work/icu-data/${icu_data}_dat.c" \
  -DICU_DATA_SYMBOL="${icu_data}_dat" -DICU_ENTRY_POINT="${icu_data%l}_dat"

cross_build /usr/src/googletest googletest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF

touch "$stamp"
