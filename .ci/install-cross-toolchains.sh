#!/bin/bash
# Installs, from Debian's packages, what `make test-i686` and
# `make test-aarch64` need and this machine lacks: the cross compilers for
# 32-bit x86 and 64-bit ARM Linux, the i386 run-time libraries that the
# 32-bit programs run with here, qemu's user-mode emulator for the ARM ones,
# and GoogleTest's sources. Does nothing when all of it is there.
#
# Not g++-multilib: on Debian 12 it cannot be installed beside
# g++-aarch64-linux-gnu. qemu comes without its binfmt handlers, which would
# change how this whole machine starts foreign programs; the tests start the
# emulator themselves.
set -euo pipefail

missing=()
command -v i686-linux-gnu-g++ >/dev/null || missing+=(g++-i686-linux-gnu)
command -v aarch64-linux-gnu-g++ >/dev/null || missing+=(g++-aarch64-linux-gnu)
command -v qemu-aarch64 >/dev/null || command -v qemu-aarch64-static >/dev/null || missing+=(qemu-user)
[[ -e /lib/ld-linux.so.2 ]] || missing+=(libc6:i386)
[[ -e /usr/lib/i386-linux-gnu/libstdc++.so.6 ]] || missing+=(libstdc++6:i386)
[[ -f /usr/src/googletest/CMakeLists.txt ]] || missing+=(googletest)
[[ ${#missing[@]} -eq 0 ]] && exit 0

exec bash "$(dirname "$0")/install-debian-packages.sh" --no-install-recommends "${missing[@]}"
