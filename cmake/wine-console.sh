#!/bin/bash
# wine-console.sh PREFIX [PROGRAM [ARGUMENTS...]]
#
# Runs a Windows console program under Wine, in the Wine prefix PREFIX
# (created on first use), and exits with the program's exit status: the
# emulator through which CTest runs the cross-built tests. Without a
# PROGRAM it only makes sure that the prefix exists.
#
# Wine gives a program a console only when it runs on a terminal, so the
# program runs on a pseudo-terminal of its own (script, from util-linux).
# Its standard output and error bypass that terminal and stay this script's,
# byte for byte. Its standard input is the console; nothing is ever typed
# there, whatever this script's own input is (or whether it has any).
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 PREFIX [PROGRAM [ARGUMENTS...]]" >&2
  exit 2
fi
prefix=$(realpath -m "$1")
shift

export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=-all
# No .NET or HTML engine: console programs need neither, and Wine would
# otherwise offer to install them when it creates the prefix. No menu
# builder either, which would write desktop menus into the home directory.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# The first start of Wine in a new prefix takes a while; tests started in
# parallel wait for the one that creates it.
prepare_prefix() {
  local ready=$prefix/.lockstack-ready
  [[ -e $ready ]] && return
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [[ ! -e $ready ]]; then
    # The Wine server and services that this starts outlive it: were the lock
    # passed on to them, they would hold it until the server ends, and every
    # test waiting here would wait that long.
    if ! wineboot --init </dev/null >"$prefix.log" 2>&1 9>&-; then
      echo "$0: could not create the Wine prefix $prefix; see $prefix.log" >&2
      exit 1
    fi
    touch "$ready"
  fi
  exec 9>&-
}

# Wine's background services start with the first program and inherit its
# standard error, and CTest waits until every holder of a test's output has
# let go of it: started here, they hold none.
start_services() {
  wineboot </dev/null >/dev/null 2>&1 || true
}

prepare_prefix
start_services
[[ $# -eq 0 ]] && exit 0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Reads from a FIFO that this script also holds open for writing give
# neither data nor end of file: script would pass an end of file on to the
# terminal as a key.
mkfifo "$scratch/quiet-input"

# A GoogleTest program removes this file once its tests have run: one that
# ends before that (Ctrl+C on Wine's console even ends with status 0) fails.
export TEST_PREMATURE_EXIT_FILE=Z:$scratch/premature-exit

# The program's status comes back in a file that the shell on the terminal
# writes once the program has ended, not as script's own status: script
# reports the program's only on its ordinary path, and gives 1 whenever its
# own loop fails and 0 when a signal ends it first, whatever the program did.
run_once() {
  local command status_file=$scratch/status
  command=$(printf '%q ' wine "$@")
  rm -f "$status_file" "$scratch/result.xml"
  script_status=0
  SHELL=/bin/bash script --quiet --command \
    "$command >&3 2>&4 3>&- 4>&-; echo \$? >$(printf '%q' "$status_file")" /dev/null \
    3>&1 4>&2 <>"$scratch/quiet-input" >/dev/null || script_status=$?
  if [[ ! -s $status_file ]]; then
    echo "$0: script ended (status $script_status) before $1 did" >&2
    exit 1
  fi
  status=$(<"$status_file")
}

# Whether a GoogleTest program ran all its tests and its own report says
# that none failed.
tests_all_passed() {
  [[ ! -e $scratch/premature-exit && -s $scratch/result.xml ]] &&
    grep -q '<testsuites [^>]*failures="0"' "$scratch/result.xml" &&
    grep -q '<testsuites [^>]*errors="0"' "$scratch/result.xml"
}

export GTEST_OUTPUT=xml:Z:$scratch/result.xml
run_once "$@"
# Now and then, under load, Wine hands back a failing status for a test
# program that ran every test and reported them all passed. Such a run goes
# once more, and that run's status counts; a test that failed is never run
# again.
if [[ $status -ne 0 ]] && tests_all_passed; then
  echo "$0: $1 passed its tests but Wine gave status $status; running it once more" >&2
  run_once "$@"
fi
if [[ -e $scratch/premature-exit ]]; then
  echo "$0: $1 ended before its tests had run (status $status)" >&2
  exit 1
fi
exit "$status"
