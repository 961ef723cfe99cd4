/*
 * The builds whose waitPop sleeps on a condition variable, under the Stack
 * of stack.pml:
 *   -DSRW           Windows: stack/lock_srw.cpp's SRW lock, taken only
 *                   exclusively, and stack/event_count_srw.cpp's
 *                   CONDITION_VARIABLE slept on with it
 *                   (SleepConditionVariableSRW, WakeConditionVariable);
 *   -DPARKING_LOT   other POSIX systems: stack/lock_std.cpp's std::mutex,
 *                   and the generation word of
 *                   stack/event_count_word.cpp's EventCount::wait, whose
 *                   sleepers park in stack/event_count_std.cpp's parking
 *                   lot: a Bucket {mutex, queue of sleepers} of the
 *                   library's table, chosen by bucketOf(generation_) from the word's
 *                   address (internal::sleepWhileWordIs and
 *                   EventCount::notify there). One stack, one word: its
 *                   waits and notifies always meet in the same bucket.
 *
 * Both condition variables have Mesa semantics: a woken thread takes the
 * mutex again in a step of its own, after any other thread that got there
 * first, and finds the state as they left it. Both may wake spuriously:
 * -DEC_EARLY=e such returns in all, in any thread (3 unless given). A mutex is one word
 * taken in one step by one thread at a time; a thread blocked on it waits
 * without a place in any queue, so it may be overtaken any number of times
 * (neither mutex promises an order).
 */
#if !defined(EC_EARLY)
#define EC_EARLY 3
#endif
#if !defined(SRW) && !defined(PARKING_LOT)
#error "-DSRW or -DPARKING_LOT"
#endif

#include "fields.pml"

bool lockHeld;            /* the SRW lock / the std::mutex of Lock */
bool cvQueue[4];          /* who sleeps on the condition variable */
byte ecEarly = EC_EARLY;  /* spurious wake-ups the threads may still have */

/* Lock::lock: AcquireSRWLockExclusive (lock_srw.cpp) / mutex_.lock()
 * (lock_std.cpp). */
inline lockIt(me) {
  atomic { !lockHeld -> lockHeld = 1; takesOwnership(me) }
}

/* Lock::unlock: ReleaseSRWLockExclusive (lock_srw.cpp) / mutex_.unlock()
 * (lock_std.cpp). */
inline unlockIt(me) {
  atomic { lockHeld = 0; owner = NONE }
}

/* Wakes one sleeper of cvQueue, any one, if there is one. */
#define wakeOneOnCv()                                                  \
  atomic {                                                             \
    if                                                                 \
    :: cvQueue[0] -> cvQueue[0] = 0                                    \
    :: cvQueue[1] -> cvQueue[1] = 0                                    \
    :: cvQueue[2] -> cvQueue[2] = 0                                    \
    :: cvQueue[3] -> cvQueue[3] = 0                                    \
    :: !cvQueue[0] && !cvQueue[1] && !cvQueue[2] && !cvQueue[3]        \
    fi                                                                 \
  }

/* Sleeping on the condition variable, once queued: until a wake-up, a
 * spurious return, or, for a wait with a deadline, its timeout. */
#define sleepOnCv(me, timed)                                           \
  if                                                                   \
  :: !cvQueue[me]                                                      \
  :: atomic { cvQueue[me] && ecEarly > 0 -> cvQueue[me] = 0; ecEarly-- } \
  :: atomic { cvQueue[me] && timed -> cvQueue[me] = 0; expired = 1 }   \
  fi

#define asleepInEc(i) cvQueue[i]

#if defined(SRW)

#define lockIsFree() (!lockHeld)

/* event_count_srw.cpp EventCount::wait: SleepConditionVariableSRW releases
 * the SRW lock and queues the thread in one step, then sleeps, then takes
 * the lock again (a timeout, ERROR_TIMEOUT, returns the same way). */
inline ecWait(me, timed) {
#if defined(BREAK_CV_TWO_STEPS)
  unlockIt(me);                               /* the lock let go ... */
  cvQueue[me] = 1;                            /* ... then the sleep */
#else
  atomic { lockHeld = 0; owner = NONE; cvQueue[me] = 1 }
#endif
end_asleep:
  sleepOnCv(me, timed);
  lockIt(me)
}

/* event_count_srw.cpp EventCount::notify: WakeConditionVariable n times,
 * each a step of its own that wakes one sleeper if there is one. */
inline ecNotify(me, n) {
  ecLeft = n;
  do
  :: ecLeft > 0 -> wakeOneOnCv(); ecLeft--
  :: else -> break
  od
}

#else /* PARKING_LOT */

byte generation;          /* EventCount::generation_ */
bool bucketHeld;          /* bucketOf(generation_).mutex (one bucket: see README.md) */

#define lockIsFree() (!lockHeld && !bucketHeld)

/* event_count_word.cpp EventCount::wait: seen =
 * generation_.load(relaxed), read while the stack's lock is held;
 * lock.unlock(); internal::sleepWhileWordIs(generation_, seen, deadline)
 * (event_count_std.cpp: std::unique_lock held(bucket.mutex); if
 * (word.load(relaxed) != seen) return; bucket.sleepers.wait(held), or
 * wait_until(held, deadline) with a deadline, once; the unique_lock let
 * go); lock.lock(). */
inline ecWait(me, timed) {
  seen = generation + 1;                      /* seen = generation_.load(relaxed), + 1 */
  unlockIt(me);                               /* lock.unlock() */
  atomic { !bucketHeld -> bucketHeld = 1 };   /* std::unique_lock held(bucket.mutex) */
  if
  :: generation + 1 == seen ->                /* word.load(relaxed) == seen */
     atomic { bucketHeld = 0; cvQueue[me] = 1 };   /* sleepers.wait(held) / wait_until: unlocks and sleeps in one step */
end_asleep:
     sleepOnCv(me, timed);
     atomic { !bucketHeld -> bucketHeld = 1 } /* ... and takes the bucket's mutex again */
  :: else                                     /* != seen: return */
  fi;
  seen = 0;
  bucketHeld = 0;                             /* ~unique_lock: the bucket's mutex let go */
  lockIt(me)                                  /* lock.lock() */
}

/* event_count_std.cpp EventCount::notify: generation_.fetch_add(1,
 * relaxed); then, holding the bucket's mutex (lock_guard held), up to n
 * sleepers queued for the word are taken out of the queue and told, each a
 * step (one bucket, one word: every sleeper queued is the word's); the
 * mutex let go. */
inline ecNotify(me, n) {
  generation++;                               /* generation_.fetch_add(1, relaxed) */
#if !defined(BREAK_PARKING_NOTIFY_UNLOCKED)
  atomic { !bucketHeld -> bucketHeld = 1 };   /* lock_guard held(bucket.mutex) */
#endif
  ecLeft = n;
  do
  :: ecLeft > 0 -> wakeOneOnCv(); ecLeft--    /* bucket.remove(*sleeper); woken; wake.notify_one() */
  :: else -> break
  od;
#if !defined(BREAK_PARKING_NOTIFY_UNLOCKED)
  bucketHeld = 0                              /* ~lock_guard */
#endif
}

#endif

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
