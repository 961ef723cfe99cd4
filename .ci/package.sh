#!/usr/bin/env bash
# Builds the packages and checks what each one holds: the .deb from the
# release preset (program, headers, library, CMake files) and, from the
# win32 preset, the Windows .zip (stack-demo.exe and its README).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
cd "$root"

fail() {
  echo "package: $*" >&2
  exit 1
}

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
rm -f build/release/lockstack_*.deb
(cd build/release && cpack -G DEB)
deb=$(echo build/release/lockstack_*.deb)
listing=$(dpkg-deb --contents "$deb")
for wanted in usr/bin/stack-demo usr/include/stack/stack.hpp usr/include/stack/allocator.hpp \
  usr/lib/liblockstack.a usr/lib/cmake/lockstack/lockstackConfig.cmake \
  usr/lib/cmake/lockstack/lockstackConfigVersion.cmake usr/lib/cmake/lockstack/lockstackTargets.cmake; do
  grep -q " \./$wanted\$" <<<"$listing" || fail "$deb lacks /$wanted"
done
echo "package: $deb"

if ! cmake --list-presets 2>/dev/null | grep -q '"win32"'; then
  echo "package: there is no win32 preset, so no Windows .zip"
  exit 0
fi
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
rm -f build/win32/lockstack-*.zip
(cd build/win32 && cpack -G ZIP)
zip=$(echo build/win32/lockstack-*.zip)
files=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort | tr '\n' ' ')
[[ $files == "README.txt stack-demo.exe " ]] || fail "$zip holds $files"
# It must start on a Windows without MinGW: only the system's own DLLs.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
unzip -q -d "$unpacked" "$zip"
imports=$(i686-w64-mingw32-objdump -p "$unpacked"/*/stack-demo.exe | sed -n 's/^\s*DLL Name: //p')
foreign=$(grep -viE '^(kernel32|user32|advapi32|msvcrt|ucrtbase|api-ms-win-.*)\.dll$' <<<"$imports" | tr "\n" " " || true)
[[ -z $foreign ]] || fail "stack-demo.exe needs DLLs the zip does not hold: $foreign"
echo "package: $zip"
