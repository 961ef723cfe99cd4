#!/usr/bin/env bash
# Runs every check of the models (model/README.md): each property at each
# thread count, which must hold, and each break of the table, which must
# give its counterexample, the one named beside it. JOBS runs at a time
# (default: the number of processors); each run works in
# build/model/<name>/, where a counterexample's trail stays
# (spin -t -p -DN=... <model> there replays it). Exits non-zero when a
# property fails or a break is not caught.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build/model
jobs=${JOBS:-$(nproc)}
# The largest runs store up to about 4 GB each: no more at once than the
# memory free now holds, whatever JOBS asks.
memory_jobs=$(($(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo) / (4 * 1024 * 1024)))
((memory_jobs >= 1)) || memory_jobs=1
((jobs <= memory_jobs)) || jobs=$memory_jobs

# What the counterexample of a break must show: the assertion that fails,
# or the kind of run that Spin found.
declare -A shows=(
  [sleeper]='!(closed))&& !(((idleWorkers'
  [waiters]='assertion violated (waiters==sleepers)'
  [lockfree]='state==0)&& !(lockQueue[0]))'
  [item]='assertion violated (stored[got]&& !(handed[got]))'
  [lost]='!(stored[i])||handed[i])'
  [nothing]='assertion violated (count==0)'
  [nolimit]='assertion violated (closed||('
  [atonce]='assertion violated  !(atOnce)'
  [idle]='assertion violated ((count==0)&&(inWait>=askedIdle))'
  [idleleft]='assertion violated (((count!=0)||closed)|| !(((idleWorkers!=0)&&(inWait>=idleWorkers))))'
  [mutex]='assertion violated (owner==255)'
  [held]='assertion violated (owner==me)'
  [woken]='assertion violated (woken==0)'
  [early]='assertion violated ((ecEarly!=0)||(lockEarly!=0))'
  [cycle]='non-progress cycle'
  [deadlock]='invalid end state ('
  [forever]='acceptance cycle'
)

# One run: NAME MODEL MODE EXPECT DEFINES...
#   MODE: safety (assertions, end states), cycles (no non-progress cycle:
#   with no progress label, no cycle at all), ltl:NAME (the claim under
#   weak fairness); EXPECT: holds, or a key of `shows`.
run_one() {
  local name=$1 model=$2 mode=$3 expect=$4
  shift 4
  local dir=$out/$name cflags run_flags log status=0 started
  rm -rf "$dir" && mkdir -p "$dir" && cp "$root"/model/*.pml "$dir"/
  cd "$dir"
  case $mode in
    safety) cflags=(-DSAFETY -DNOCLAIM) run_flags=() ;;
    cycles) cflags=(-DNP) run_flags=(-l) ;;
    ltl:*) cflags=() run_flags=(-a -f -N "${mode#ltl:}") ;;
  esac
  started=$EPOCHREALTIME
  spin -a "$@" "$model" >spin.log 2>&1 || { echo "FAIL $name: spin: $(head -1 spin.log)"; return 1; }
  gcc -O2 -w -DCOLLAPSE -DVECTORSZ=256 "${cflags[@]}" -o pan pan.c 2>gcc.log ||
    { echo "FAIL $name: gcc: $(head -1 gcc.log)"; return 1; }
  ./pan -m1000000 -w24 "${run_flags[@]}" >pan.log 2>&1 || status=$?
  log=$(cat pan.log)
  local seconds states
  seconds=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')
  states=$(sed -n 's/^ *\([0-9.e+]*\) states, stored.*/\1/p' pan.log | head -1)
  if grep -q -e 'max search depth too small' -e 'out of memory' -e 'VECTORSZ' <<<"$log"; then
    echo "FAIL $name: the search did not finish: $(grep -m1 -e depth -e memory -e VECTORSZ pan.log)"
    return 1
  fi
  if [[ $expect == holds ]]; then
    if [[ $status -eq 0 ]] && grep -q 'errors: 0' <<<"$log"; then
      printf 'ok   %-34s holds     %12s states %6.1f s\n' "$name" "$states" "$seconds"
      return 0
    fi
    echo "FAIL $name: $(grep -m1 -e 'violated' -e 'cycle' -e 'invalid end' pan.log || tail -3 pan.log)"
    echo "     trail: $dir (spin -t -p $* $model)"
    return 1
  fi
  if grep -q 'errors: [1-9]' <<<"$log" && grep -q -F -- "${shows[$expect]}" <<<"$log"; then
    printf 'ok   %-34s caught    (%s) at depth %s, %.1f s\n' "$name" "$expect" \
      "$(grep -m1 -o 'at depth [0-9]*' pan.log | cut -d' ' -f3)" "$seconds"
    return 0
  fi
  echo "FAIL $name: expected a counterexample ($expect), got: $(grep -m1 -e 'violated' -e 'errors:' pan.log)"
  return 1
}

# The table: NAME MODEL MODE EXPECT DEFINES...
table() {
  local n s y
  # The properties, on the code: they must hold. Each line: threads,
  # script, and the futex model's early returns (model/README.md): 3 on each
  # word unless the run would not fit, then fewer, the event count's word
  # first; the condition-variable models have no early return on the lock
  # and take 3 on the wait everywhere.
  for s in "2 1" "2 2" "2 3" "3 2" "3 4" "3 5" "3 1 1 1" "4 1 1 0" "4 2 1 1" "4 3 1 0"; do
    set -- $s
    echo "futex-n$1-s$2 futex.pml safety holds -DN=$1 -DSCENARIO=$2${3:+ -DEC_EARLY=$3 -DLOCK_EARLY=$4}"
    echo "srw-n$1-s$2 condvar.pml safety holds -DSRW -DN=$1 -DSCENARIO=$2"
    echo "parking-n$1-s$2 condvar.pml safety holds -DPARKING_LOT -DN=$1 -DSCENARIO=$2"
  done
  for s in "2 1" "2 2" "2 3" "3 2" "3 1 1 0" "4 2 1 0"; do
    set -- $s
    echo "futex-yield-n$1-s$2 futex.pml safety holds -DYIELD_ROUNDS=2 -DN=$1 -DSCENARIO=$2${3:+ -DEC_EARLY=$3 -DLOCK_EARLY=$4}"
  done
  for s in "2 1" "2 3" "3 4 1 1" "3 1 1 0" "4 2 1 0" "4 3 1 0"; do
    set -- $s
    echo "futex-cycles-n$1-s$2 futex.pml cycles holds -DN=$1 -DSCENARIO=$2${3:+ -DEC_EARLY=$3 -DLOCK_EARLY=$4}"
    echo "srw-cycles-n$1-s$2 condvar.pml cycles holds -DSRW -DN=$1 -DSCENARIO=$2"
    echo "parking-cycles-n$1-s$2 condvar.pml cycles holds -DPARKING_LOT -DN=$1 -DSCENARIO=$2"
  done
  echo "futex-yield-cycles-n3-s2 futex.pml cycles holds -DYIELD_ROUNDS=2 -DN=3 -DSCENARIO=2"
  # closeWhenIdle(n) while more than n threads wait (README.md): the waiter
  # that takes the last item closes the stack for the others.
  echo "futex-idle-more-waiters futex.pml safety holds -DN=3 -DSCENARIO=3"
  echo "srw-idle-more-waiters condvar.pml safety holds -DSRW -DN=3 -DSCENARIO=3"
  echo "parking-idle-more-waiters condvar.pml safety holds -DPARKING_LOT -DN=3 -DSCENARIO=3"
  for y in 0 2; do
    for n in 2 3 4; do
      echo "lock-y$y-n$n lock.pml safety holds -DYIELD_ROUNDS=$y -DN=$n"
      echo "lock-wake-y$y-n$n lock.pml ltl:wake holds -DYIELD_ROUNDS=$y -DN=$n"
    done
  done
  # What the code does not promise, shown: the lock is not starvation-free.
  echo "shown-lock-starves lock.pml ltl:enters forever -DN=2"
  # The breaks: each must give its counterexample.
  echo "break-pushmany-wakes-one futex.pml safety sleeper -DBREAK_PUSHMANY_WAKES_ONE -DN=3 -DSCENARIO=1 -DEC_EARLY=1 -DLOCK_EARLY=1"
  echo "break-pushmany-wakes-one-srw condvar.pml safety sleeper -DSRW -DBREAK_PUSHMANY_WAKES_ONE -DN=3 -DSCENARIO=1"
  echo "break-pushmany-wakes-one-parking condvar.pml safety sleeper -DPARKING_LOT -DBREAK_PUSHMANY_WAKES_ONE -DN=3 -DSCENARIO=1"
  echo "break-waiters-before-lock futex.pml safety sleeper -DBREAK_WAITERS_BEFORE_LOCK -DN=2 -DSCENARIO=1"
  echo "break-unlock-load-store futex.pml safety lockfree -DBREAK_UNLOCK_LOAD_STORE -DN=2 -DSCENARIO=1"
  echo "break-unlock-load-store-lock lock.pml ltl:wake forever -DBREAK_UNLOCK_LOAD_STORE -DN=2"
  echo "break-lock-store-mark lock.pml safety deadlock -DBREAK_LOCK_STORE_MARK -DN=2"
  echo "break-yield-load-store futex.pml safety mutex -DYIELD_ROUNDS=2 -DBREAK_YIELD_LOAD_STORE -DN=2 -DSCENARIO=1"
  echo "break-no-recheck futex.pml safety nolimit -DBREAK_NO_RECHECK -DN=2 -DSCENARIO=1"
  echo "break-no-recheck-parking condvar.pml safety nolimit -DPARKING_LOT -DBREAK_NO_RECHECK -DN=2 -DSCENARIO=1"
  echo "break-word-read-once futex.pml cycles cycle -DBREAK_WORD_READ_ONCE -DN=2 -DSCENARIO=1"
  echo "break-cv-two-steps condvar.pml safety sleeper -DSRW -DBREAK_CV_TWO_STEPS -DN=2 -DSCENARIO=1"
  echo "break-parking-notify-unlocked condvar.pml safety sleeper -DPARKING_LOT -DBREAK_PARKING_NOTIFY_UNLOCKED -DN=2 -DSCENARIO=1"
  echo "break-close-wakes-one futex.pml safety sleeper -DBREAK_CLOSE_WAKES_ONE -DN=3 -DSCENARIO=1"
  echo "break-close-wakes-one-srw condvar.pml safety sleeper -DSRW -DBREAK_CLOSE_WAKES_ONE -DN=3 -DSCENARIO=1"
  echo "break-close-forgets-sleepers futex.pml safety sleeper -DBREAK_CLOSE_FORGETS_SLEEPERS -DN=2 -DSCENARIO=1"
  echo "break-idle-counts-one-less futex.pml safety idle -DBREAK_IDLE_COUNTS_ONE_LESS -DN=2 -DSCENARIO=1"
  echo "break-idle-only-in-waitpop futex.pml safety sleeper -DBREAK_IDLE_ONLY_IN_WAITPOP -DN=2 -DSCENARIO=1"
  echo "break-idle-on-entry-only futex.pml safety sleeper -DBREAK_IDLE_ON_ENTRY_ONLY -DN=3 -DSCENARIO=2"
  echo "break-idle-not-on-leave futex.pml safety sleeper -DBREAK_IDLE_NOT_ON_LEAVE -DN=3 -DSCENARIO=3"
  echo "break-idle-not-on-leave-srw condvar.pml safety sleeper -DSRW -DBREAK_IDLE_NOT_ON_LEAVE -DN=3 -DSCENARIO=3"
  echo "break-waitpop-ignores-close futex.pml safety atonce -DBREAK_WAITPOP_IGNORES_CLOSE -DN=2 -DSCENARIO=1"
  echo "break-closed-before-count futex.pml safety nothing -DBREAK_CLOSED_BEFORE_COUNT -DN=2 -DSCENARIO=1"
  echo "break-failed-pushmany-keeps futex.pml safety item -DBREAK_FAILED_PUSHMANY_KEEPS -DN=2 -DSCENARIO=1"
  echo "break-popmany-copies-one-less futex.pml safety lost -DBREAK_POPMANY_COPIES_ONE_LESS -DN=2 -DSCENARIO=1"
  echo "break-timeout-keeps-count futex.pml safety waiters -DBREAK_TIMEOUT_KEEPS_COUNT -DN=2 -DSCENARIO=1"
  echo "break-timed-not-counted futex.pml safety sleeper -DBREAK_TIMED_NOT_COUNTED -DN=2 -DSCENARIO=1"
  echo "break-wait-keeps-no-lock futex.pml safety held -DBREAK_WAIT_KEEPS_NO_LOCK -DN=2 -DSCENARIO=1"
  echo "break-word-read-after-unlock futex.pml safety sleeper -DBREAK_WORD_READ_AFTER_UNLOCK -DN=2 -DSCENARIO=1"
  echo "break-wake-before-advance futex.pml safety sleeper -DBREAK_WAKE_BEFORE_ADVANCE -DN=2 -DSCENARIO=1"
  echo "break-woken-cas lock.pml ltl:wake forever -DBREAK_WOKEN_CAS -DN=3"
  echo "break-close-skips-one futex.pml safety sleeper -DBREAK_CLOSE_SKIPS_ONE -DN=2 -DSCENARIO=1"
  echo "break-idle-close-skips-one futex.pml safety sleeper -DBREAK_IDLE_CLOSE_SKIPS_ONE -DN=2 -DSCENARIO=1"
  echo "break-leaver-wakes-one futex.pml safety sleeper -DBREAK_LEAVER_WAKES_ONE -DN=4 -DSCENARIO=3"
  echo "break-leaver-ignores-count futex.pml safety idle -DBREAK_LEAVER_IGNORES_COUNT -DN=3 -DSCENARIO=4"
  echo "break-deadline-before-idle futex.pml safety idleleft -DBREAK_DEADLINE_BEFORE_IDLE -DN=2 -DSCENARIO=3"
  echo "break-close-two-holds futex.pml safety sleeper -DBREAK_CLOSE_TWO_HOLDS -DN=2 -DSCENARIO=1"
  echo "break-push-skips-sleeper futex.pml safety sleeper -DBREAK_PUSH_SKIPS_SLEEPER -DN=3 -DSCENARIO=5"
  echo "break-push-skips-sleeper-srw condvar.pml safety sleeper -DSRW -DBREAK_PUSH_SKIPS_SLEEPER -DN=3 -DSCENARIO=5"
  echo "break-return-keeps-woken futex.pml safety woken -DBREAK_RETURN_KEEPS_WOKEN -DN=2 -DSCENARIO=1"
  echo "break-return-keeps-woken-parking condvar.pml safety woken -DPARKING_LOT -DBREAK_RETURN_KEEPS_WOKEN -DN=2 -DSCENARIO=1"
  # ... and what the count left high does next, with its check at the end
  # left out: a later push skips a real sleeper.
  echo "break-return-keeps-woken-lost futex.pml safety sleeper -DBREAK_RETURN_KEEPS_WOKEN -DWOKEN_UNCHECKED -DN=2 -DSCENARIO=1"
  # The early returns reach their bound on both words in one run.
  echo "shown-early-returns futex.pml safety early -DSHOW_EARLY_RETURNS -DN=2 -DSCENARIO=1"
}

if [[ ${1:-} == --one ]]; then
  shift
  # shellcheck disable=SC2086 # the line's words are the run's arguments
  run_one $1
  exit
fi

command -v spin >/dev/null || { echo "model: spin is missing; install it with: apt-get install spin" >&2; exit 1; }
mkdir -p "$out"
started=$(date +%s)
status=0
table | xargs -P "$jobs" -I{} "$0" --one "{}" >"$out/results.txt" || status=$?
sort "$out/results.txt"
runs=$(wc -l <"$out/results.txt")
failed=$(grep -c '^FAIL' "$out/results.txt" || true)
echo "model: $runs runs, $failed failed, $(($(date +%s) - started)) s at $jobs at a time"
[[ $status -eq 0 && $failed -eq 0 && $runs -eq $(table | wc -l) ]]
