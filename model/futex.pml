/*
 * The Linux build: the futex lock (lock_futex.pml) and the event count of
 * stack/event_count_word.cpp (EventCount::wait) and
 * stack/event_count_futex.cpp (internal::sleepWhileWordIs,
 * EventCount::notify), under the Stack of stack.pml.
 *
 *   spin -a -DN=3 -DSCENARIO=1 futex.pml     (model/check.sh runs them all)
 *
 * -DSPURIOUS=s lets the futex waits return early s times in all, in any
 * thread (EINTR, or a wake-up meant for another user of the word); -DYIELD_ROUNDS
 * as in lock_futex.pml.
 */
#if !defined(SPURIOUS)
#define SPURIOUS 1
#endif

#include "fields.pml"

byte generation;          /* EventCount::generation_ (no scenario makes 2^32 notifies) */
bool ecQueue[4];          /* the kernel's queue of FUTEX_WAIT on generation_ */
byte spurious = SPURIOUS; /* early returns the threads may still have */

#include "lock_futex.pml"

#define asleepInEc(i) ecQueue[i]
#define lockIsFree() lockWordFree()

/* event_count_word.cpp EventCount::wait: seen = generation_.load(relaxed)
 * under the lock; lock.unlock(); internal::sleepWhileWordIs(generation_,
 * seen, deadline) (event_count_futex.cpp: FUTEX_WAIT comparing and
 * sleeping in one step, with timeLeftUntil(deadline) when there is a
 * deadline); lock.lock(). */
inline ecWait(me, timed) {
#if defined(BREAK_WORD_READ_ONCE)
  if                                          /* seen kept from the first wait */
  :: seen == 0 -> seen = generation + 1
  :: else
  fi;
#else
  seen = generation + 1;                      /* seen = generation_.load(relaxed), + 1 */
#endif
  unlockIt(me);                               /* lock.unlock() */
  atomic {                                    /* internal::sleepWhileWordIs: FUTEX_WAIT_PRIVATE */
    if
    :: generation + 1 == seen -> ecQueue[me] = 1
    :: else                                   /* EAGAIN: a notify came first */
    fi;
#if !defined(BREAK_WORD_READ_ONCE)
    seen = 0
#endif
  };
end_asleep:
  if
  :: !ecQueue[me]                             /* woken by FUTEX_WAKE, or EAGAIN */
  :: atomic { ecQueue[me] && spurious > 0 ->  /* EINTR, or spurious */
       ecQueue[me] = 0; spurious-- }
  :: atomic { ecQueue[me] && timed ->         /* ETIMEDOUT: the deadline passed */
       ecQueue[me] = 0; expired = 1 }
  fi;
  lockIt(me)                                  /* lock.lock() */
}

/* event_count_futex.cpp EventCount::notify: generation_.fetch_add(1,
 * relaxed), then FUTEX_WAKE_PRIVATE of up to n, each its own step. */
inline ecNotify(me, n) {
  generation++;
  futexWake(ecQueue, n)
}

#include "scenarios.pml"
#include "stack.pml"

init {
  byte i, sleepers, handedOut;
  atomic {
    setScript();
    i = 0;
    do
    :: i < N -> run thread(i); i++
    :: else -> break
    od;
    i = 0
  };
  checkFinalState()
}
