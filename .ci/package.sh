#!/usr/bin/env bash
# Builds the packages and checks what each one holds:
#   - the Debian packages of a static build (preset package: lockstack and
#     liblockstack-dev) and of a shared one (package-shared: lockstack,
#     liblockstack1 and liblockstack-dev), each clean under lintian: any
#     error or warning fails;
#   - the source archive: the files git tracks, and nothing else, also when
#     the checkout lives under folders named build and .cache;
#   - from the win32 preset, the Windows .zip (stack-demo.exe and its papers).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
cd "$root"

fail() {
  echo "package: $*" >&2
  exit 1
}

# debs PRESET: builds the preset and makes its Debian packages.
debs() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  rm -f "build/$preset"/*.deb
  (cd "build/$preset" && cpack -G DEB >/dev/null)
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

doc_of() { echo "usr/share/doc/$1/copyright usr/share/doc/$1/changelog.gz usr/share/doc/$1/CHANGELOG.md"; }
lib=usr/lib/$multiarch
dev_files="usr/include/lockstack/stack.hpp usr/include/lockstack/export.hpp usr/include/lockstack/version.hpp usr/include/stack/stack.hpp
  $lib/cmake/lockstack/lockstackConfig.cmake $lib/cmake/lockstack/lockstackConfigVersion.cmake
  $lib/cmake/lockstack/lockstackTargets.cmake $lib/pkgconfig/lockstack.pc"

debs package
static_debs=(build/package/*.deb)
[[ ${#static_debs[@]} -eq 2 ]] || fail "the static build made ${static_debs[*]}"
# shellcheck disable=SC2046
holds build/package/lockstack_*.deb usr/bin/stack-demo usr/share/man/man1/stack-demo.1.gz $(doc_of lockstack)
# shellcheck disable=SC2046
holds build/package/liblockstack-dev_*.deb $dev_files "$lib/liblockstack.a" $(doc_of liblockstack-dev)
file -b build/package/_CPack_Packages/*/DEB/*/lockstack/usr/bin/stack-demo 2>/dev/null | grep -q ', stripped' ||
  dpkg-deb --fsys-tarfile build/package/lockstack_*.deb | tar -xO ./usr/bin/stack-demo | file -b - | grep -q ', stripped' ||
  fail "stack-demo is not stripped"

debs package-shared
shared_debs=(build/package-shared/*.deb)
[[ ${#shared_debs[@]} -eq 3 ]] || fail "the shared build made ${shared_debs[*]}"
# shellcheck disable=SC2046
holds build/package-shared/liblockstack1_*.deb "$lib/liblockstack.so.1" $(doc_of liblockstack1)
# shellcheck disable=SC2046
holds build/package-shared/liblockstack-dev_*.deb $dev_files "$lib/liblockstack.so"

for deb in "${static_debs[@]}" "${shared_debs[@]}"; do
  echo "package: lintian $deb"
  lintian --fail-on error,warning "$deb" || fail "lintian finds fault with $deb (above)"
done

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
echo "package: ${static_debs[*]} ${shared_debs[*]}: lintian-clean"
