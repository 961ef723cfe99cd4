#!/bin/bash
# The README's two commands on a fresh machine: a minimal root of this
# machine's Debian release with only what the README names (cmake,
# ninja-build, a C++ compiler, make, and GoogleTest as Debian's sources,
# not libgtest-dev), made by debootstrap; in it, a clone of this checkout
# runs `make run` and then `make test`. Needs root (CI is).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "fresh machine: $*" >&2
  exit 1
}

release=$(. /etc/os-release && echo "$VERSION_CODENAME")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

debootstrap --variant=minbase --include=cmake,ninja-build,g++,make,googletest \
  "$release" "$root" >"$scratch/debootstrap.log" 2>&1 ||
  fail "debootstrap failed: $(tail -n 5 "$scratch/debootstrap.log")"
if chroot "$root" dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "ok installed"; then
  fail "the root has libgtest-dev"
fi
git clone -q . "$root/src"

# In a mount and PID namespace of its own, so that /proc, /dev and /tmp of
# the root go with it; the commands see a clean environment, as a new
# user's shell gives.
in_root() {
  unshare --mount --pid --fork --propagation private bash -c '
    mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" && mount -t tmpfs tmpfs "$1/tmp" &&
    exec chroot "$1" env -i PATH=/usr/bin:/bin HOME=/root TERM=dumb JOBS="$2" bash -c "cd /src && $3"' \
    bash "$root" "${JOBS:-$(nproc)}" "$1"
}

shown=$(in_root 'make run </dev/null' 2>&1) || fail "make run failed: $(tail -n 20 <<<"$shown")"
grep -q "And that's all!" <<<"$shown" || fail "make run did not show the program's last line"
echo "make run: the program ran to its last line"
shown=$(in_root 'make test' 2>&1) || fail "make test failed: $(tail -n 40 <<<"$shown")"
grep -E "tests passed" <<<"$shown" || fail "make test ran no test"
