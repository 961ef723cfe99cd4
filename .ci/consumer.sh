#!/usr/bin/env bash
# Builds and runs tests/consumer (with ctest --build-and-test) every way a
# user takes lockstack in:
#   - find_package and pkg-config on a tree installed by `cmake --install`
#     and then moved (the package must be relocatable), from a GCC build;
#   - the same tree consumed by clang++, and a Clang-built tree by g++, both
#     built with link-time optimisation, which must not reach the library;
#   - a shared build: liblockstack.so.1 exporting only the library's API,
#     and an installed program that finds it;
#   - both builds installed into one tree, as Debian's liblockstack-dev and
#     liblockstack1 hold them: find_package picks the static library unless
#     BUILD_SHARED_LIBS or a component asks for the shared one;
#   - add_subdirectory and FetchContent on this source tree;
# each beside a target of the consumer's own named `stack`, and a shared
# object of the consumer's own linking the static library.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/consumer"
jobs=${JOBS:-$(nproc)}
version=$(sed -n 's/^project(lockstack VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
cd "$root"
rm -rf "$work"
mkdir -p "$work"

fail() {
  echo "consumer: $*" >&2
  exit 1
}

# install NAME CMAKE_ARGS...: builds lockstack (no tests) with the arguments,
# installs it and moves the installed tree to $work/NAME.
install_tree() {
  local name=$1
  shift
  {
    cmake -S . -B "$work/build-$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON -DBUILD_TESTING=OFF "$@" &&
      cmake --build "$work/build-$name" -j "$jobs" &&
      cmake --install "$work/build-$name" --prefix "$work/staging-$name"
  } >"$work/build-$name.log" 2>&1 || {
    cat "$work/build-$name.log"
    fail "lockstack's $name build failed (above)"
  }
  mv "$work/staging-$name" "$work/$name"
}

# consume NAME WAY CMAKE_ARGS...: configures, builds and tests the consumer.
consume() {
  local name=$1 way=$2
  shift 2
  echo "consumer: $name"
  ctest --build-and-test tests/consumer "$work/$name" \
    --build-generator Ninja --build-noclean \
    --build-options -DCMAKE_BUILD_TYPE=Release -DLOCKSTACK_CONSUME="$way" \
      -DLOCKSTACK_EXPECTED_VERSION="$version" "$@" \
    --test-command ctest --output-on-failure -j "$jobs" >"$work/$name.log" 2>&1 || {
    cat "$work/$name.log"
    fail "$name failed (above)"
  }
}

# find_package_in PREFIX: the arguments that make find_package take PREFIX only.
find_package_in() {
  echo "-DCMAKE_PREFIX_PATH=$1 -DLOCKSTACK_EXPECTED_PREFIX=$1 -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
}

install_tree gcc -DCMAKE_CXX_COMPILER=g++
gcc="$work/gcc"
libdir=$(cd "$gcc" && echo lib*/liblockstack.a | xargs dirname)
for installed in include/lockstack/stack.hpp include/lockstack/allocator.hpp include/lockstack/export.hpp \
  include/lockstack/version.hpp include/stack/stack.hpp include/stack/version.hpp "$libdir/liblockstack.a" bin/stack-demo \
  "$libdir/cmake/lockstack/lockstackConfig.cmake" "$libdir/cmake/lockstack/lockstackConfigVersion.cmake" \
  "$libdir/pkgconfig/lockstack.pc"; do
  [[ -f "$gcc/$installed" ]] || fail "not installed: $installed"
done
[[ ! -e "$gcc/include/demo" && ! -e "$gcc/include/tests" ]] || fail "installed more than the library's headers"
# Machine code, not link-time-optimisation bytecode, in every object.
if readelf -S -W "$gcc/$libdir/liblockstack.a" | grep -q '\.gnu\.lto_'; then
  fail "the installed library holds link-time-optimisation bytecode"
fi
bytes=$("$gcc/bin/stack-demo" </dev/null | wc -c)
[[ $bytes -eq 458 ]] || fail "installed program wrote $bytes bytes"

# shellcheck disable=SC2046
consume find_package find_package -DLOCKSTACK_EXPECTED_TYPE=STATIC_LIBRARY $(find_package_in "$gcc")
# shellcheck disable=SC2046
consume clang++-on-gcc find_package -DCMAKE_CXX_COMPILER=clang++ $(find_package_in "$gcc")
consume subdirectory subdirectory -DLOCKSTACK_SOURCE_DIR="$root"
consume fetchcontent fetchcontent -DLOCKSTACK_SOURCE_DIR="$root"

install_tree clang -DCMAKE_CXX_COMPILER=clang++
# shellcheck disable=SC2046
consume g++-on-clang find_package -DCMAKE_CXX_COMPILER=g++ $(find_package_in "$work/clang")

# pkg-config: the plain compiler line a Makefile user writes, a program and
# a shared object, with each compiler.
export PKG_CONFIG_PATH="$gcc/$libdir/pkgconfig"
pkg-config --exact-version="$version" lockstack || fail "pkg-config does not find lockstack $version"
flags=$(pkg-config --cflags --libs lockstack)
for compiler in g++ clang++; do
  out="$work/pkg-config-$compiler"
  mkdir -p "$out"
  # shellcheck disable=SC2086
  $compiler -std=c++17 -o "$out/consumer" tests/consumer/main.cpp $flags
  # shellcheck disable=SC2086
  $compiler -std=c++17 -fPIC -shared -o "$out/libshared-object.so" tests/consumer/shared_object.cpp $flags
  $compiler -std=c++17 -o "$out/shared-object-user" tests/consumer/shared_object_user.cpp \
    -L"$out" -lshared-object -Wl,-rpath,"$out"
  "$out/consumer" >/dev/null && "$out/shared-object-user" >/dev/null || fail "pkg-config with $compiler"
  echo "consumer: pkg-config with $compiler"
done
unset PKG_CONFIG_PATH

# The shared library: its SONAME, what it exports, and an installed program
# that finds it from wherever the tree is moved to.
install_tree shared -DBUILD_SHARED_LIBS=ON
shared_lib=$(echo "$work"/shared/lib*/liblockstack.so.1)
[[ -f $shared_lib ]] || fail "no liblockstack.so.1 installed"
readelf -d "$shared_lib" | grep -q 'Library soname: \[liblockstack.so.1\]' || fail "SONAME is not liblockstack.so.1"
exported=$(nm -DC --defined-only "$shared_lib" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }' | sort)
# The API and the out-of-line functions that the headers' inline code calls
# (lockstack/export.hpp); a private helper such as Stack::growTo is foreign.
api='^lockstack::((Stack::(Stack|~Stack|popAll|setCapacity|pushBeyondCapacity|abortUnstoredPush|appendBeyondCapacity|waitWhileEmpty|wakeWaiters|close|closeWhenIdle)|setAllocator|heapAllocator|currentAllocator|Storage::(resizeBlock|resizedBlock)|Lock::(lock|unlock|waitUntilAcquired|wakeOneWaiter))\(|internal::heapSlotLimit$)'
foreign=$(grep -v -E "$api" <<<"$exported" || true)
[[ -z $foreign ]] || fail "liblockstack.so.1 exports more than its API: $foreign"
for member in 'Stack(unsigned int)' '~Stack()' 'popAll()' 'setCapacity(unsigned int)' \
  'pushBeyondCapacity(unsigned int)' 'abortUnstoredPush() const' \
  'appendBeyondCapacity(unsigned int const*, unsigned long)' \
  'waitWhileEmpty(std::chrono::duration<long, std::ratio<1l, 1000000000l> >, unsigned int&)' 'wakeWaiters(unsigned int)' \
  'close()' 'closeWhenIdle(unsigned int)'; do
  grep -qxF "lockstack::Stack::$member" <<<"$exported" || fail "liblockstack.so.1 does not export Stack::$member"
done
bytes=$(env -u LD_LIBRARY_PATH "$work/shared/bin/stack-demo" </dev/null | wc -c)
[[ $bytes -eq 458 ]] || fail "installed shared program wrote $bytes bytes"
# shellcheck disable=SC2046
consume shared find_package -DLOCKSTACK_EXPECTED_TYPE=SHARED_LIBRARY $(find_package_in "$work/shared")

# Both in one tree, the shared build's files last as in the package.
both="$work/both"
cp -a "$gcc" "$both"
cmake --install "$work/build-shared" --prefix "$both" >"$work/both.log" 2>&1 || {
  cat "$work/both.log"
  fail "installing the shared build beside the static one failed (above)"
}
while read -r name expected args; do
  # shellcheck disable=SC2046,SC2086
  consume "both-$name" find_package -DLOCKSTACK_EXPECTED_TYPE="$expected" $args $(find_package_in "$both")
done <<'CASES'
default STATIC_LIBRARY
BUILD_SHARED_LIBS SHARED_LIBRARY -DBUILD_SHARED_LIBS=ON
component-shared SHARED_LIBRARY -DLOCKSTACK_COMPONENTS=shared
component-static STATIC_LIBRARY -DLOCKSTACK_COMPONENTS=static -DBUILD_SHARED_LIBS=ON
CASES

# A tree without the shared library refuses to give it.
# shellcheck disable=SC2046
if cmake -S tests/consumer -B "$work/component-shared-missing" -G Ninja $(find_package_in "$gcc") \
  -DLOCKSTACK_COMPONENTS=shared >"$work/component-shared-missing.log" 2>&1; then
  fail "find_package(lockstack COMPONENTS shared) accepted a static-only tree"
fi
# CMake wraps its messages at a width, wherever a long path puts the break:
# the words are looked for across lines.
said() { tr -s ' \n' '  ' <"$2" | grep -qF "$1"; }
said "has no component shared" "$work/component-shared-missing.log" || {
  cat "$work/component-shared-missing.log"
  exit 1
}

# SameMajorVersion: 1.0.0 answers a request for 1.0, and no other major.
for wanted in 0.9 2.0; do
  # shellcheck disable=SC2046
  if cmake -S tests/consumer -B "$work/version-$wanted" -G Ninja $(find_package_in "$gcc") \
    -DLOCKSTACK_VERSION_WANTED="$wanted" >"$work/version-$wanted.log" 2>&1; then
    fail "find_package(lockstack $wanted) accepted version $version"
  fi
  said "compatible with requested version \"$wanted\"" "$work/version-$wanted.log" || {
    cat "$work/version-$wanted.log"
    exit 1
  }
done
echo "consumer: every way works; versions 0.9 and 2.0, and a missing shared library, are refused"
