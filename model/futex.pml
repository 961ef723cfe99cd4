/*
 * The Linux build: the futex lock (lock_futex.pml) and the event count of
 * stack/event_count_word.cpp (EventCount::wait) and
 * stack/event_count_futex.cpp (internal::sleepWhileWordIs,
 * EventCount::notify), under the Stack of stack.pml.
 *
 *   spin -a -DN=3 -DSCENARIO=1 futex.pml     (model/check.sh runs them all)
 *
 * Early returns, each word on its own count: -DEC_EARLY=e lets the futex
 * waits on the event count's word return early e times in all, in any
 * thread (EINTR, or a wake-up meant for another user of the word), and
 * -DLOCK_EARLY=l those on the lock word l times (EINTR); 3 each unless
 * given. -DYIELD_ROUNDS as in lock_futex.pml.
 */
#if !defined(EC_EARLY)
#define EC_EARLY 3
#endif
#if !defined(LOCK_EARLY)
#define LOCK_EARLY 3
#endif

#include "fields.pml"

byte generation;          /* EventCount::generation_ (no scenario makes 2^32 notifies) */
bool ecQueue[4];          /* the kernel's queue of FUTEX_WAIT on generation_ */
byte ecEarly = EC_EARLY;  /* early returns the event count's waits may still make */
byte lockEarly = LOCK_EARLY;  /* early returns the lock word's waits may still make */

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
  unlockIt(me);                               /* lock.unlock() */
#elif defined(BREAK_WORD_READ_AFTER_UNLOCK)
  unlockIt(me);                               /* lock.unlock(), and only then ... */
  seen = generation + 1;                      /* ... the word read */
#else
  seen = generation + 1;                      /* seen = generation_.load(relaxed), + 1 */
  unlockIt(me);                               /* lock.unlock() */
#endif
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
  :: atomic { ecQueue[me] && ecEarly > 0 ->   /* EINTR, or spurious */
       ecQueue[me] = 0; ecEarly-- }
  :: atomic { ecQueue[me] && timed ->         /* ETIMEDOUT: the deadline passed */
       ecQueue[me] = 0; expired = 1 }
  fi
#if !defined(BREAK_WAIT_KEEPS_NO_LOCK)
  ; lockIt(me)                                /* lock.lock() */
#endif
}

/* event_count_futex.cpp EventCount::notify: generation_.fetch_add(1,
 * relaxed), then FUTEX_WAKE_PRIVATE of up to n, each its own step. */
inline ecNotify(me, n) {
#if defined(BREAK_WAKE_BEFORE_ADVANCE)
  futexWake(ecQueue, n);                      /* the wake first, ... */
  generation++                                /* ... then the advance */
#else
  generation++;
  futexWake(ecQueue, n)
#endif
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
