#!/usr/bin/env bash
# Fails on a file that clang-format would change and on any clang-tidy
# warning (.clang-tidy) in the project's own code: stack/, demo/, tests/,
# fuzz/, bench/ and examples/. clang-tidy reads the compile_commands.json of the
# clang-werror preset, so it sees each file as the Clang build compiles it,
# and for the std::mutex path's own files that of the same preset built with
# LOCKSTACK_PORTABLE.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
own='stack|demo|tests|fuzz|bench|examples'

mapfile -t files < <(git ls-files --cached --others --exclude-standard |
  grep -E "^($own)/.*\.(cpp|hpp|h|cc)\$")
echo "lint: clang-format on ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"

cmake --preset clang-werror >/dev/null
# The std::mutex path's own sources, which the futex build does not compile
# (and the wake-count test's half for that path), from a build with
# LOCKSTACK_PORTABLE beside it.
cmake --preset clang-werror -B build/clang-werror-portable -DLOCKSTACK_PORTABLE=ON >/dev/null
echo "lint: clang-tidy"
status=0
# tidy BUILD FILES: clang-tidy on the files matching FILES as BUILD compiles
# them, and only its findings: not the commands it ran nor the counts of
# warnings in other people's headers that it left out.
tidy() {
  local log=$1/clang-tidy.log
  run-clang-tidy -quiet -j "${JOBS:-$(nproc)}" -p "$1" \
    -header-filter="^$root/($own)/" "$2" >"$log" 2>&1 || status=$?
  sed 's/\x1b\[[0-9;]*m//g' "$log" |
    grep -v -E '^(clang-tidy-[0-9]+ |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.|Suppressed [0-9]+ warnings|Use -header-filter)' || true
}
tidy build/clang-werror "^$root/($own)/"
tidy build/clang-werror-portable "^$root/(stack/(lock|event_count)_std|tests/wake_count_test)\.cpp\$"
if [[ $status -ne 0 ]]; then
  echo "lint: clang-tidy found faults (above)"
  exit 1
fi
echo "lint: clean"
