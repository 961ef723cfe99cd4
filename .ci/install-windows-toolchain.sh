#!/bin/bash
# Installs, from Debian's packages, what `make windows` and `make test-windows`
# need and this machine lacks: the mingw-w64 cross compilers for 32-bit
# Windows, Wine with its 32-bit part, and GoogleTest's sources. Does nothing
# when all of it is there; otherwise takes a minute or two, quietly.
set -euo pipefail

missing=()
command -v i686-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-i686)
command -v wine >/dev/null || missing+=(wine)
[[ -x /usr/lib/wine/wine ]] || missing+=(wine32:i386)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(googletest)
[[ ${#missing[@]} -eq 0 ]] && exit 0

exec bash "$(dirname "$0")/install-debian-packages.sh" "${missing[@]}"
