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
#   - add_subdirectory on this source tree, and FetchContent from a clone of
#     it (no network), also under a parent that installs a library of its
#     own linking lockstack publicly (LOCKSTACK_INSTALL);
#   - Meson: dependency('lockstack') through pkg-config and through CMake,
#     and lockstack as a CMake subproject, which then builds its library
#     alone;
#   - a user's ThreadSanitizer build against the installed library, which is
#     not instrumented: silent for correct use, reporting a real race;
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

# CMake wraps its messages at a width, wherever a long path puts the break:
# the words are looked for across lines.
said() { tr -s ' \n' '  ' <"$2" | grep -qF "$1"; }

# find_package_in PREFIX: the arguments that make find_package take PREFIX only.
find_package_in() {
  echo "-DCMAKE_PREFIX_PATH=$1 -DLOCKSTACK_EXPECTED_PREFIX=$1 -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
}

install_tree gcc -DCMAKE_CXX_COMPILER=g++
gcc="$work/gcc"
libdir=$(cd "$gcc" && echo lib*/liblockstack.a | xargs dirname)
for installed in include/lockstack/stack.hpp include/lockstack/allocator.hpp include/lockstack/export.hpp \
  include/lockstack/version.hpp include/lockstack/config.hpp include/stack/stack.hpp include/stack/version.hpp "$libdir/liblockstack.a" bin/stack-demo \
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

# A git repository standing for the published one, for FetchContent and
# Meson: the files of this checkout as they are now, committed and tagged.
clone="$work/lockstack-clone"
mkdir -p "$clone"
git ls-files --cached --others --exclude-standard -z | while IFS= read -r -d '' file; do
  [[ -e $file ]] && cp --parents -P -- "$file" "$clone/"
done
git -C "$clone" init -q
git -C "$clone" add -A
git -C "$clone" -c user.name=consumer -c user.email=consumer@lockstack.invalid commit -q -m snapshot
git -C "$clone" tag v-consumer
consume fetchcontent fetchcontent -DLOCKSTACK_GIT_REPOSITORY="$clone" -DLOCKSTACK_GIT_TAG=v-consumer

# A parent that installs its own library, exported and linking lockstack
# publicly: without LOCKSTACK_INSTALL CMake refuses its export, with it the
# installed parent brings lockstack to the parent's own users.
parent=tests/consumer/exporting_parent
parent_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DLOCKSTACK_GIT_REPOSITORY="$clone" -DLOCKSTACK_GIT_TAG=v-consumer)
if cmake -S "$parent" -B "$work/parent-without-install" "${parent_args[@]}" -DLOCKSTACK_INSTALL=OFF >"$work/parent-without-install.log" 2>&1; then
  fail "a parent exporting a library that links lockstack configured without LOCKSTACK_INSTALL"
fi
said "not in any export set" "$work/parent-without-install.log" || {
  cat "$work/parent-without-install.log"
  fail "the parent without LOCKSTACK_INSTALL failed for another reason (above)"
}
{
  cmake -S "$parent" -B "$work/parent" "${parent_args[@]}" &&
    cmake --build "$work/parent" -j "$jobs" &&
    cmake --install "$work/parent" --prefix "$work/parent-installed" &&
    ctest --build-and-test "$parent/downstream" "$work/parent-user" --build-generator Ninja \
      --build-options -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$work/parent-installed" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF --test-command ctest --output-on-failure
} >"$work/parent.log" 2>&1 || {
  cat "$work/parent.log"
  fail "the parent exporting its own library on lockstack failed (above)"
}
echo "consumer: a parent installing its own exported library on lockstack"

# The std::mutex path: its installed headers name its lock, whose inline
# code is not the futex word's.
install_tree portable -DLOCKSTACK_PORTABLE=ON
grep -qx '#define LOCKSTACK_FUTEX 0' "$work/portable/include/lockstack/config.hpp" ||
  fail "the LOCKSTACK_PORTABLE tree's lockstack/config.hpp does not name the std::mutex lock"
# shellcheck disable=SC2046
consume portable find_package -DLOCKSTACK_EXPECTED_TYPE=STATIC_LIBRARY $(find_package_in "$work/portable")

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

# ThreadSanitizer in the user's program only: the installed library is not
# instrumented, as a distribution's is not.
if nm "$gcc/$libdir/liblockstack.a" 2>/dev/null | grep -q __tsan_; then
  fail "the installed library is instrumented by ThreadSanitizer"
fi
for compiler in g++ clang++; do
  out="$work/thread-sanitizer-$compiler"
  mkdir -p "$out"
  # shellcheck disable=SC2086
  $compiler -std=c++17 -O1 -g -fsanitize=thread -o "$out/user" tests/consumer/thread_sanitizer_user.cpp $flags
  TSAN_OPTIONS=halt_on_error=0 "$out/user" shared >"$out/shared.log" 2>&1 || {
    cat "$out/shared.log"
    fail "ThreadSanitizer ($compiler) reports correct use of the stack (above)"
  }
  ! grep -q ThreadSanitizer "$out/shared.log" || fail "ThreadSanitizer ($compiler) said: $(cat "$out/shared.log")"
  if TSAN_OPTIONS=halt_on_error=0 "$out/user" read-after-unlock >"$out/race.log" 2>&1 ||
    ! grep -q 'SUMMARY: ThreadSanitizer: data race .*thread_sanitizer_user.cpp' "$out/race.log"; then
    cat "$out/race.log"
    fail "ThreadSanitizer ($compiler) misses the race of an item's data written after its push (above)"
  fi
  echo "consumer: ThreadSanitizer with $compiler: correct use is clean, the real race reported"
done

# Meson, with dependency('lockstack') through pkg-config and through CMake
# on the installed tree; then lockstack as a CMake subproject, where it
# must build its library and nothing else.
meson_src="$work/meson-src"
cp -r tests/consumer "$meson_src"
meson_build() {
  local way=$1
  {
    meson setup "$work/meson-$way" "$meson_src/meson" -Dway="$way" -Dbuildtype=release &&
      meson test -C "$work/meson-$way"
  } >"$work/meson-$way.log" 2>&1 || {
    cat "$work/meson-$way.log"
    fail "Meson with lockstack through $way failed (above)"
  }
  echo "consumer: Meson, through $way"
}
CMAKE_PREFIX_PATH="$gcc" meson_build pkg-config
CMAKE_PREFIX_PATH="$gcc" meson_build cmake
unset PKG_CONFIG_PATH
mkdir -p "$meson_src/meson/subprojects"
git clone -q "$clone" "$meson_src/meson/subprojects/lockstack"
for way in subproject subproject-with-options; do
  meson_build "$way"
  targets=$(meson introspect --targets "$work/meson-$way" |
    python3 -c 'import json, sys; print(" ".join(sorted(t["name"] for t in json.load(sys.stdin))))')
  [[ $targets == "consumer lockstack" ]] || fail "lockstack as a Meson CMake subproject ($way) built: $targets"
done

# The shared library: its SONAME, what it exports, and an installed program
# that finds it from wherever the tree is moved to.
install_tree shared -DBUILD_SHARED_LIBS=ON
shared_lib=$(echo "$work"/shared/lib*/liblockstack.so.1)
[[ -f $shared_lib ]] || fail "no liblockstack.so.1 installed"
readelf -d "$shared_lib" | grep -q 'Library soname: \[liblockstack.so.1\]' || fail "SONAME is not liblockstack.so.1"
[[ $(readlink "$shared_lib") == "liblockstack.so.$version" ]] || fail "liblockstack.so.1 is no link to liblockstack.so.$version"
exported=$(nm -DC --defined-only "$shared_lib" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }' | sort)
# The API and the out-of-line functions that the headers' inline code calls
# (lockstack/export.hpp); a private helper such as Stack::growTo is foreign.
api='^lockstack::((Stack::(Stack|~Stack|popAll|setCapacity|pushBeyondCapacity|abortUnstoredPush|abortNullBatch|appendBeyondCapacity|waitWhileEmpty|waitWhileEmptyMany|wakeWaiters|closeAndWakeWaiters|closeWhenIdleAndWake)|setAllocator|heapAllocator|currentAllocator|Storage::(resizeBlock|resizedBlock)|Lock::(lock|unlock|waitUntilAcquired|wakeOneWaiter))\(|internal::heapSlotLimit$)'
foreign=$(grep -v -E "$api" <<<"$exported" || true)
[[ -z $foreign ]] || fail "liblockstack.so.1 exports more than its API: $foreign"
for member in 'Stack(unsigned int)' '~Stack()' 'popAll()' 'setCapacity(unsigned int)' \
  'pushBeyondCapacity(unsigned int)' 'abortUnstoredPush() const' 'abortNullBatch(char const*, unsigned long)' \
  'appendBeyondCapacity(unsigned int const*, unsigned long)' \
  'waitWhileEmpty(std::chrono::duration<long, std::ratio<1l, 1000000000l> >, unsigned int&)' 'wakeWaiters(unsigned int)' \
  'waitWhileEmptyMany(std::chrono::duration<long, std::ratio<1l, 1000000000l> >, unsigned int*, unsigned long)' \
  'closeAndWakeWaiters()' 'closeWhenIdleAndWake(unsigned int)'; do
  grep -qxF "lockstack::Stack::$member" <<<"$exported" || fail "liblockstack.so.1 does not export Stack::$member"
done
bytes=$(env -u LD_LIBRARY_PATH "$work/shared/bin/stack-demo" </dev/null | wc -c)
[[ $bytes -eq 458 ]] || fail "installed shared program wrote $bytes bytes"
# shellcheck disable=SC2046
consume shared find_package -DLOCKSTACK_EXPECTED_TYPE=SHARED_LIBRARY $(find_package_in "$work/shared")

# A program linked by pkg-config against a shared library outside the
# loader's path starts only with a run path (or the loader told of the
# folder: ldconfig, LD_LIBRARY_PATH), as the README says.
export PKG_CONFIG_PATH="$work/shared/$libdir/pkgconfig"
out="$work/pkg-config-shared"
mkdir -p "$out"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$out/without-run-path" tests/consumer/main.cpp $(pkg-config --cflags --libs lockstack)
if env -u LD_LIBRARY_PATH "$out/without-run-path" >"$out/without-run-path.log" 2>&1 ||
  ! grep -q "error while loading shared libraries: liblockstack.so.1" "$out/without-run-path.log"; then
  fail "a program without a run path found liblockstack.so.1 outside the loader's path: $(cat "$out/without-run-path.log")"
fi
# shellcheck disable=SC2046
g++ -std=c++17 -o "$out/with-run-path" tests/consumer/main.cpp $(pkg-config --cflags --libs lockstack) \
  -Wl,-rpath,"$(pkg-config --variable=libdir lockstack)"
env -u LD_LIBRARY_PATH "$out/with-run-path" >/dev/null || fail "the program with a run path does not start"
unset PKG_CONFIG_PATH
echo "consumer: a shared library outside the loader's path, with and without a run path"

# Both in one tree, the shared build's files last as in the package; and
# once more the other way round, which must leave the same lockstack.pc.
both="$work/both"
cp -a "$gcc" "$both"
cmake --install "$work/build-shared" --prefix "$both" >"$work/both.log" 2>&1 || {
  cat "$work/both.log"
  fail "installing the shared build beside the static one failed (above)"
}
cp -a "$work/shared" "$work/both-static-last"
cmake --install "$work/build-gcc" --prefix "$work/both-static-last" >"$work/both-static-last.log" 2>&1 || {
  cat "$work/both-static-last.log"
  fail "installing the static build beside the shared one failed (above)"
}
cmp "$both/$libdir/pkgconfig/lockstack.pc" "$work/both-static-last/$libdir/pkgconfig/lockstack.pc" ||
  fail "lockstack.pc depends on which of the two builds was installed last"
# pkg-config --libs then links the shared library, --static the archive.
export PKG_CONFIG_PATH="$both/$libdir/pkgconfig"
out="$work/pkg-config-both"
mkdir -p "$out"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$out/shared" tests/consumer/main.cpp $(pkg-config --cflags --libs lockstack) \
  -Wl,-rpath,"$both/$libdir"
readelf -d "$out/shared" | grep -q 'Shared library: \[liblockstack.so.1\]' || fail "pkg-config --libs links no liblockstack.so.1"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$out/static" tests/consumer/main.cpp $(pkg-config --static --cflags --libs lockstack) -static
"$out/shared" >/dev/null && "$out/static" >/dev/null || fail "a program linked by pkg-config from both libraries fails"
unset PKG_CONFIG_PATH
echo "consumer: both libraries in one tree: one lockstack.pc, shared by --libs, the archive by --static"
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
said "has no component shared" "$work/component-shared-missing.log" || {
  cat "$work/component-shared-missing.log"
  exit 1
}

# SameMajorVersion: this version answers a request for itself or an older
# minor version of its major (1.2.0: 1.0, 1.1 and 1.2), and refuses a newer
# minor version, whose API it may lack, and every other major (0.9, 1.3,
# 2.0).
IFS=. read -r major minor _ <<<"$version"
for ((older = 0; older <= minor; ++older)); do
  wanted="$major.$older"
  # shellcheck disable=SC2046
  cmake -S tests/consumer -B "$work/version-$wanted" -G Ninja $(find_package_in "$gcc") \
    -DLOCKSTACK_VERSION_WANTED="$wanted" >"$work/version-$wanted.log" 2>&1 || {
    cat "$work/version-$wanted.log"
    fail "find_package(lockstack $wanted) refused version $version"
  }
done
for wanted in "$((major - 1)).9" "$major.$((minor + 1))" "$((major + 1)).0"; do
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
echo "consumer: every way works; versions $major.0 to $major.$minor are found, $((major - 1)).9, $major.$((minor + 1)) and $((major + 1)).0, and a missing shared library, refused"
