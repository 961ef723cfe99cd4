#!/usr/bin/env bash
# Builds tests/consumer against lockstack three ways: find_package on a tree
# installed by `cmake --install` (and then moved, since the package must be
# relocatable), add_subdirectory and FetchContent on this source tree.
#
#   .ci/consumer.sh [preset]        (default: release)
set -euo pipefail

preset=${1:-release}
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/consumer"
jobs=$(nproc)

cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

rm -rf "$work"
mkdir -p "$work"
cmake --install "build/$preset" --prefix "$work/staging" >/dev/null
mv "$work/staging" "$work/prefix"
prefix="$work/prefix"

for installed in include/stack/stack.hpp include/stack/allocator.hpp lib/liblockstack.a \
  bin/stack-demo lib/cmake/lockstack/lockstackConfig.cmake \
  lib/cmake/lockstack/lockstackConfigVersion.cmake; do
  [[ -f "$prefix/$installed" ]] || { echo "consumer: not installed: $installed"; exit 1; }
done
bytes=$("$prefix/bin/stack-demo" </dev/null | wc -c)
[[ $bytes -eq 458 ]] || { echo "consumer: installed program wrote $bytes bytes"; exit 1; }

# consume WAY [cmake arguments]: configures, builds and runs the consumer.
consume() {
  local way=$1
  shift
  cmake -S tests/consumer -B "$work/$way" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DLOCKSTACK_CONSUME="$way" "$@" >/dev/null
  cmake --build "$work/$way" -j "$jobs" >/dev/null
  echo -n "$way: "
  "$work/$way/consumer"
}

find_installed=(-DCMAKE_PREFIX_PATH="$prefix" -DLOCKSTACK_EXPECTED_PREFIX="$prefix"
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
consume find_package "${find_installed[@]}"
consume subdirectory -DLOCKSTACK_SOURCE_DIR="$root"
consume fetchcontent -DLOCKSTACK_SOURCE_DIR="$root"

# SameMajorVersion: 1.0.0 answers a request for 1.0, and no other major.
for wanted in 0.9 2.0; do
  if cmake -S tests/consumer -B "$work/version-$wanted" -G Ninja "${find_installed[@]}" \
    -DLOCKSTACK_VERSION_WANTED="$wanted" >"$work/version-$wanted.log" 2>&1; then
    echo "consumer: find_package(lockstack $wanted) accepted version 1.0.0"
    exit 1
  fi
  grep -q "compatible with requested version \"$wanted\"" "$work/version-$wanted.log" || {
    cat "$work/version-$wanted.log"
    exit 1
  }
done
echo "consumer: all three ways work; versions 0.9 and 2.0 are refused"
