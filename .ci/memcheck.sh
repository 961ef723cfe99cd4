#!/usr/bin/env bash
# Runs the demonstration program and every test executable of a build under
# valgrind memcheck: any memory error or leaked block fails.
#
#   .ci/memcheck.sh [preset]        (default: debug; no sanitizer preset)
#
# The test executables are the ones CTest knows (ctest --show-only=json-v1)
# that the build itself made. A GoogleTest executable whose tests CTest runs
# one by one is run once, whole, with MEMCHECK_GTEST_FILTER (default '*').
#
# Children: a test that forks without exec (a death test, a child on a
# pseudo-terminal) stays under memcheck, and is kept silent, since it is
# meant to die holding memory. A program a test execs (the demonstration on a
# pseudo-terminal, a death test re-running its own executable) runs natively
# (--trace-children=no): its timing stays real, and the program is checked
# here on its own.
set -euo pipefail

preset=${1:-debug}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/$preset"
filter=${MEMCHECK_GTEST_FILTER:-*}

cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"

memcheck=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
  --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect
  --trace-children=no --child-silent-after-fork=yes --quiet)

passed=0
failed=0
# check DIRECTORY COMMAND...: runs the command under memcheck in DIRECTORY.
check() {
  local directory=$1
  shift
  echo "memcheck: $*" >&2
  if (cd "$directory" && "${memcheck[@]}" "$@" </dev/null); then
    passed=$((passed + 1))
  else
    echo "memcheck: FAILED: $*" >&2
    failed=$((failed + 1))
  fi
}

check "$build" "$build/demo/stack-demo" >/dev/null

# One line per run: the working directory, then the command, tab-separated.
runs=$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
build, gtest_filter = sys.argv[1], sys.argv[2]
seen = set()
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    # Only what the build made: not a shell, a script interpreter or cmake.
    if not command or not command[0].startswith(build + "/"):
        print("memcheck: not a program of this build, left out:", test["name"], file=sys.stderr)
        continue
    directory = next((p["value"] for p in test.get("properties", [])
                      if p["name"] == "WORKING_DIRECTORY"), build)
    if any(arg.startswith("--gtest_filter=") for arg in command[1:]):
        command = [command[0], "--gtest_filter=" + gtest_filter]
    run = tuple([directory] + command)
    if run not in seen:
        seen.add(run)
        print("\t".join(run))
' "$build" "$filter")

while IFS=$'\t' read -r -a run; do
  [[ ${#run[@]} -gt 0 ]] && check "${run[@]}"
done <<<"$runs"

echo "memcheck: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
