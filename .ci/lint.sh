#!/usr/bin/env bash
# Fails on a file that clang-format would change and on any clang-tidy
# warning (.clang-tidy) in the project's own code: stack/, demo/, tests/,
# fuzz/, bench/ and examples/. clang-tidy reads the compile_commands.json of the
# clang-werror preset, so it sees each file as the Clang build compiles it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
own='stack|demo|tests|fuzz|bench|examples'

mapfile -t files < <(git ls-files --cached --others --exclude-standard |
  grep -E "^($own)/.*\.(cpp|hpp|h|cc)\$")
echo "lint: clang-format on ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"

cmake --preset clang-werror >/dev/null
echo "lint: clang-tidy"
log=build/clang-werror/clang-tidy.log
status=0
run-clang-tidy -quiet -j "${JOBS:-$(nproc)}" -p build/clang-werror \
  -header-filter="^$root/($own)/" "^$root/($own)/" >"$log" 2>&1 || status=$?
# Only the findings: not the commands it ran nor the counts of warnings in
# other people's headers that it left out.
sed 's/\x1b\[[0-9;]*m//g' "$log" |
  grep -v -E '^(clang-tidy-[0-9]+ |[0-9]+ warnings? (and [0-9]+ errors? )?generated\.|Suppressed [0-9]+ warnings|Use -header-filter)' || true
if [[ $status -ne 0 ]]; then
  echo "lint: clang-tidy found faults (above)"
  exit 1
fi
echo "lint: clean"
