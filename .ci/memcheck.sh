#!/usr/bin/env bash
# Runs the tests of a build under valgrind memcheck with `ctest -T memcheck`
# (the valgrind options are MEMORYCHECK_COMMAND_OPTIONS in CMakeLists.txt):
# any memory error or leaked block fails its test.
#
#   .ci/memcheck.sh [preset]        (default: debug; no sanitizer preset)
#
# Only tests whose command is a program of this build run: not a script
# interpreter or cmake. Children: a test that forks without exec (a death
# test, a child on a pseudo-terminal) stays under memcheck and is kept
# silent, since it is meant to die holding memory; a program a test execs
# runs natively (--trace-children=no), so its timing stays real. The
# program itself is checked by its own test, stack-demo.runs.
set -euo pipefail

preset=${1:-debug}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/$preset"
jobs=${JOBS:-$(nproc)}

cd "$root"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$jobs"

foreign=$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, re, sys
build = sys.argv[1]
for test in json.load(sys.stdin)["tests"]:
    command = test.get("command") or []
    if not command or not command[0].startswith(build + "/"):
        print("memcheck: not a program of this build, left out:", test["name"], file=sys.stderr)
        print(re.escape(test["name"]))
' "$build" | paste -sd '|')

# valgrind runs one thread at a time; the linearizability check's threads go
# in lock-step, so that their calls overlap there too.
if [[ -n $foreign ]]; then
  ctest --test-dir "$build" -T memcheck -j "$jobs" --output-on-failure -E "^($foreign)\$"
else
  ctest --test-dir "$build" -T memcheck -j "$jobs" --output-on-failure
fi
