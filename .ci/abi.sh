#!/usr/bin/env bash
# make abi: liblockstack.so.1 against the library 1.0 shipped, built from
# commit 6bd211a, on each of its two Linux paths: the futex lock and the
# std::mutex lock of the other POSIX systems (LOCKSTACK_PORTABLE). For each:
#   - abidiff against the path's baseline in abi/, with
#     abi/suppressions.abignore: an addition passes, a removed or changed
#     function, variable or type fails unless the file says why it may;
#   - abi/layout.py: no class of the baseline grows and no member of it
#     moves, which the suppression of Stack's new members cannot tell;
#   - a program built against 1.0's headers and shared library
#     (abi/program_of_1_0.cpp) runs unchanged on today's library.
# The library is built with debug information, so that abidiff sees the
# types too.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/abi"
jobs=${JOBS:-$(nproc)}
release_1_0=6bd211a
cd "$root"

fail() {
  echo "abi: $*" >&2
  exit 1
}

git cat-file -e "$release_1_0^{commit}" 2>/dev/null ||
  fail "commit $release_1_0 (1.0) is not in this clone; a shallow clone lacks it (git fetch --unshallow)"
rm -rf "$work"
mkdir -p "$work"

# quietly LOG COMMAND...: runs COMMAND with its output in LOG, shown if it fails.
quietly() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || {
    cat "$log"
    fail "$* failed (above)"
  }
}

# force_std_mutex TREE: 1.0's sources in TREE build the std::mutex lock on
# Linux. 1.0 chose it by the platform alone, in stack/CMakeLists.txt and in
# lock.hpp; the same edit made abi/liblockstack.so.1.portable.abi.
force_std_mutex() {
  sed -i 's/defined(__linux__)/0/' "$1/stack/lock.hpp"
  sed -i '0,/if(CMAKE_SYSTEM_NAME STREQUAL "Linux")/s//if(FALSE)/' "$1/stack/CMakeLists.txt"
  grep -q 'if(FALSE)' "$1/stack/CMakeLists.txt" && ! grep -q '__linux__' "$1/stack/lock.hpp" ||
    fail "1.0's sources no longer take the edit that forces their std::mutex lock"
}

# check_path NAME BASELINE CMAKE_ARGS...
check_path() {
  local name=$1 baseline=abi/$2 today="$work/$1" old="$work/$1-1.0"
  shift 2
  echo "abi: the $name path"
  quietly "$today.log" cmake --preset shared -B "$today" -DBUILD_TESTING=OFF -DLOCKSTACK_BUILD_DEMO=OFF \
    -DLOCKSTACK_BUILD_EXAMPLES=OFF -DLOCKSTACK_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS=-g -ffile-prefix-map=$root/=" "$@"
  quietly "$today.log" cmake --build "$today" -j "$jobs" --target lockstack
  local library="$today/stack/liblockstack.so.1"
  abidiff --no-added-syms --suppressions abi/suppressions.abignore "$baseline" "$library" ||
    fail "the $name path's liblockstack.so.1 breaks the ABI of $baseline (above)"
  abidw --no-corpus-path --no-comp-dir-path --no-show-locs --out-file "$today.abi" "$library"
  python3 abi/layout.py "$baseline" "$today.abi"

  # 1.0's library and a program built against it, for this path.
  mkdir -p "$old/source"
  git archive "$release_1_0" | tar -x -C "$old/source"
  [[ $name == futex ]] || force_std_mutex "$old/source"
  quietly "$old.log" cmake -S "$old/source" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON -DBUILD_TESTING=OFF -DLOCKSTACK_BUILD_DEMO=OFF -DLOCKSTACK_INSTALL=OFF
  quietly "$old.log" cmake --build "$old/build" -j "$jobs" --target lockstack
  quietly "$old.log" c++ -std=c++17 -O2 -pthread -DLOCKSTACK_SHARED -I "$old/build/include" \
    -o "$old/program" abi/program_of_1_0.cpp -L "$old/build/stack" -llockstack
  for lib in "$old/build/stack" "$today/stack"; do
    LD_TRACE_LOADED_OBJECTS=1 LD_LIBRARY_PATH=$lib "$old/program" | grep -qF "$lib/liblockstack.so.1 " ||
      fail "the 1.0 program does not load $lib/liblockstack.so.1"
    LD_LIBRARY_PATH=$lib "$old/program" || fail "the 1.0 program failed on $lib/liblockstack.so.1"
  done
}

check_path futex liblockstack.so.1.abi
check_path std-mutex liblockstack.so.1.portable.abi -DLOCKSTACK_PORTABLE=ON
echo "abi: liblockstack.so.1 keeps the ABI of abi/liblockstack.so.1.abi and, built with"
echo "abi: LOCKSTACK_PORTABLE, of abi/liblockstack.so.1.portable.abi; 1.0's programs run on both"
