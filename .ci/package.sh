#!/usr/bin/env bash
# Builds the packages and checks what each one holds:
#   - the Debian packages, lockstack, liblockstack1 and liblockstack-dev, of a
#     shared build (preset package-shared) whose liblockstack-dev also takes
#     the static archive and CMake file of a static one (preset package):
#     each clean under lintian (any error or warning fails), without
#     maintainer scripts, liblockstack1 with its shlibs line and ldconfig
#     trigger; installed and removed again by dpkg in a throwaway root, where
#     a program links with pkg-config, statically and shared, and
#     lockstack.pc is a distribution's (prefix=/usr, no system folders);
#   - the source archive: the files git tracks, and nothing else, also when
#     the checkout lives under folders named build and .cache;
#   - from the win32 preset, the Windows .zip (stack-demo.exe and its papers).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
version=$(sed -n 's/^project(lockstack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
cd "$root"

fail() {
  echo "package: $*" >&2
  exit 1
}

# build PRESET CMAKE_ARGS...: configures and builds the preset.
build() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

# holds DEB PATH...: fails unless the package holds every PATH.
holds() {
  local deb=$1 listing
  shift
  listing=$(dpkg-deb --contents "$deb")
  for wanted in "$@"; do
    grep -q -E " \./$wanted( -> .*)?\$" <<<"$listing" || fail "$deb lacks /$wanted"
  done
}

# control_of DEB: the names of the package's control members, on one line.
control_of() {
  local dir
  dir=$(mktemp -d)
  dpkg-deb --control "$1" "$dir"
  (cd "$dir" && printf '%s ' *)
  rm -rf "$dir"
}

doc_of() { echo "usr/share/doc/$1/copyright usr/share/doc/$1/changelog.gz usr/share/doc/$1/CHANGELOG.md"; }
lib=usr/lib/$multiarch
cmake_dir=$lib/cmake/lockstack
dev_files="usr/include/lockstack/stack.hpp usr/include/lockstack/export.hpp usr/include/lockstack/version.hpp usr/include/lockstack/config.hpp usr/include/stack/stack.hpp
  $cmake_dir/lockstackConfig.cmake $cmake_dir/lockstackConfigVersion.cmake
  $cmake_dir/lockstackStaticTargets.cmake $cmake_dir/lockstackSharedTargets.cmake $lib/pkgconfig/lockstack.pc
  $lib/liblockstack.a $lib/liblockstack.so"

build package
build package-shared -DLOCKSTACK_PACKAGE_STATIC_BUILD="$root/build/package"
rm -f build/package-shared/*.deb
(cd build/package-shared && cpack -G DEB >/dev/null)
debs=(build/package-shared/*.deb)
[[ ${#debs[@]} -eq 3 ]] || fail "the packages are ${debs[*]}"
program=$(echo build/package-shared/lockstack_*.deb)
library=$(echo build/package-shared/liblockstack1_*.deb)
development=$(echo build/package-shared/liblockstack-dev_*.deb)
# shellcheck disable=SC2046
holds "$program" usr/bin/stack-demo usr/share/man/man1/stack-demo.1.gz $(doc_of lockstack)
# shellcheck disable=SC2046
holds "$library" "$lib/liblockstack.so.1" $(doc_of liblockstack1)
# shellcheck disable=SC2046,SC2086
holds "$development" $dev_files $(doc_of liblockstack-dev)
dpkg-deb --fsys-tarfile "$program" | tar -xO ./usr/bin/stack-demo | file -b - | grep -q ', stripped' ||
  fail "stack-demo is not stripped"

# No maintainer script: dpkg's ldconfig trigger does their one job, and a
# postrm would leave a removed liblockstack1 behind as config-files (rc).
for deb in "$program" "$development"; do
  [[ $(control_of "$deb") == "control md5sums " ]] || fail "$deb has control files $(control_of "$deb")"
done
[[ $(control_of "$library") == "control md5sums shlibs triggers " ]] ||
  fail "$library has control files $(control_of "$library")"
shlibs=$(dpkg-deb --info "$library" shlibs)
[[ $shlibs == "liblockstack 1 liblockstack1 (>= $version)" ]] || fail "$library's shlibs: $shlibs"
[[ $(dpkg-deb --info "$library" triggers) == "activate-noawait ldconfig" ]] || fail "$library lacks the ldconfig trigger"
# Every package, the library's file name and the Debian changelog's newest
# entry carry the project's version; the changelog keeps the entries of
# 1.0.0 and 1.1.0 below.
for deb in "${debs[@]}"; do
  [[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "$deb is not version $version"
done
holds "$library" "$lib/liblockstack.so.$version"
changelog=$(dpkg-deb --fsys-tarfile "$library" | tar -xO ./usr/share/doc/liblockstack1/changelog.gz | gzip -dc)
[[ $(dpkg-parsechangelog -l- -S Version <<<"$changelog") == "$version" ]] ||
  fail "the Debian changelog's newest entry is not $version"
grep -q '^lockstack (1\.0\.0) ' <<<"$changelog" || fail "the Debian changelog lost 1.0.0's entry"
grep -q '^lockstack (1\.1\.0) ' <<<"$changelog" || fail "the Debian changelog lost 1.1.0's entry"

for deb in "${debs[@]}"; do
  echo "package: lintian $deb"
  lintian --fail-on error,warning "$deb" || fail "lintian finds fault with $deb (above)"
done

# Installed by dpkg in a root of their own (their libc6 and libstdc++6
# are the system's; no superuser needed): a program built with pkg-config
# links the shared library, and with --static the archive; then removed,
# nothing stays.
dpkg_root=$(mktemp -d)
mkdir -p "$dpkg_root"/var/lib/dpkg/{info,updates,triggers}
touch "$dpkg_root/var/lib/dpkg/status"
throwaway_dpkg() { dpkg --root="$dpkg_root" --force-not-root --force-depends "$@" >/dev/null 2>&1; }
throwaway_dpkg --install "${debs[@]}" || fail "dpkg does not install ${debs[*]}"
out=$(mktemp -d)
export PKG_CONFIG_PATH="$dpkg_root/$lib/pkgconfig"
[[ $(pkg-config --modversion lockstack) == "$version" ]] || fail "lockstack.pc is not version $version"
# lockstack.pc as a distribution ships it: prefix=/usr, no -I or -L for the
# system's folders (pkgconf drops them only when it can see them as such),
# and the one file whichever of the two builds was installed last: the
# shared library's define, which --static takes back.
[[ $(pkg-config --variable=prefix lockstack) == /usr ]] || fail "lockstack.pc's prefix is $(pkg-config --variable=prefix lockstack)"
system_flags=$(pkg-config --cflags-only-I --libs-only-L lockstack)
[[ -z ${system_flags// /} ]] || fail "lockstack.pc gives flags for the system's folders: $system_flags"
cflags=$(pkg-config --cflags lockstack | xargs)
[[ $cflags == "-DLOCKSTACK_SHARED" ]] || fail "pkg-config --cflags: $cflags"
cflags=$(pkg-config --static --cflags lockstack | xargs)
[[ $cflags == "-DLOCKSTACK_SHARED -ULOCKSTACK_SHARED" ]] || fail "pkg-config --static --cflags: $cflags"
# The throwaway root stands for /: pkg-config prefixes its paths with it.
export PKG_CONFIG_SYSROOT_DIR="$dpkg_root"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$out/shared" tests/consumer/main.cpp $(pkg-config --cflags --libs lockstack)
readelf -d "$out/shared" | grep -q 'Shared library: \[liblockstack.so.1\]' || fail "pkg-config links no liblockstack.so.1"
LD_LIBRARY_PATH="$dpkg_root/$lib" "$out/shared" >/dev/null || fail "the program linked by pkg-config fails"
# shellcheck disable=SC2046
g++ -std=c++17 -static -o "$out/static" tests/consumer/main.cpp $(pkg-config --static --cflags --libs lockstack) ||
  fail "g++ -static with pkg-config --static does not link"
"$out/static" >/dev/null || fail "the program linked by pkg-config --static fails"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
rm -rf "$out"
throwaway_dpkg --remove lockstack liblockstack-dev liblockstack1 || fail "dpkg does not remove the packages"
left=$(dpkg-query --root="$dpkg_root" -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null || true)
[[ -z $left ]] || fail "removed, dpkg still knows: $left"
left=$(find "$dpkg_root" -path "$dpkg_root/var" -prune -o ! -type d -print)
[[ -z $left ]] || fail "removed, files stay: $left"
rm -rf "$dpkg_root"
echo "package: installed and removed by dpkg; pkg-config links shared and --static"

# source_archive CHECKOUT: makes the source archive of CHECKOUT, configured
# with the package preset, and prints its path. Where CHECKOUT is a git
# checkout, fails unless the archive holds exactly what git tracks there.
source_archive() {
  local checkout=$1 archive
  (cd "$checkout" && cmake --preset package >/dev/null)
  rm -f "$checkout"/build/package/lockstack-*.tar.gz
  (cd "$checkout/build/package" && cpack --config CPackSourceConfig.cmake >/dev/null)
  archive=$(echo "$checkout"/build/package/lockstack-*.tar.gz)
  if git -C "$checkout" rev-parse --git-dir >/dev/null 2>&1; then
    diff <(tar -tzf "$archive" | grep -v '/$' | sed 's|^[^/]*/||' | sort) \
      <(git -C "$checkout" ls-files --cached --others --exclude-standard | sort) >&2 ||
      fail "$archive holds other files than git tracks (< archive, > git)"
  fi
  echo "$archive"
}

archive=$(source_archive "$root")
echo "package: $archive"

# CPack matches its ignore patterns against whole paths: a checkout under
# folders named build and .cache (~/build/lockstack, a CI's cache) must be
# packed whole too. Its source is what the current checkout has committed.
if git rev-parse --git-dir >/dev/null 2>&1; then
  nested=build/.cache/package-checkout
  rm -rf "$nested"
  git clone --quiet --no-hardlinks "$root" "$nested"
  archive=$(source_archive "$nested")
  echo "package: from a checkout under build/.cache: $archive"
  rm -rf "$nested"
fi

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
rm -f build/win32/lockstack-*.zip
(cd build/win32 && cpack -G ZIP >/dev/null)
zip=$(echo build/win32/lockstack-*.zip)
files=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
[[ $files == "CHANGELOG.md LICENSE.txt README.txt stack-demo.exe " ]] || fail "$zip holds $files"
# It must start on a Windows without MinGW: only the system's own DLLs.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q -d "$unpacked" "$zip"
imports=$(i686-w64-mingw32-objdump -p "$unpacked"/*/stack-demo.exe | sed -n 's/^\s*DLL Name: //p')
foreign=$(grep -viE '^(kernel32|user32|advapi32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$' <<<"$imports" | tr "\n" " " || true)
[[ -z $foreign ]] || fail "stack-demo.exe needs DLLs the zip does not hold: $foreign"
echo "package: $zip"
echo "package: ${debs[*]}: lintian-clean"
