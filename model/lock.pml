/*
 * The futex lock alone (lock_futex.pml), for its liveness: N threads
 * (-DN=2..4) that take it, hold it and let it go again, for ever. The
 * kernel queues the sleepers of the word first come, first woken
 * (FIFO_LOCK_QUEUE), as Linux does for threads of one priority; futex(2)
 * itself promises no order, and the protocol model (futex.pml) wakes any
 * sleeper. EINTR: LOCK_EARLY early returns in all (default 3).
 *
 * Checked:
 *   safety (spin -a, pan without -a): mutual exclusion, and no state in
 *     which no thread can move (an invalid end state: every thread here
 *     loops for ever);
 *   ltl wake, under weak fairness (pan -a -f -N wake): thread 0 (any
 *     thread: the model is the same for each) never sleeps on the lock
 *     word for ever: every FUTEX_WAIT it makes ends.
 * Not claimed, and shown:
 *   ltl enters (pan -a -f -N enters): thread 0 takes the lock again and
 *     again. It fails, as lock.hpp allows ("no FIFO order"): another thread
 *     takes the lock with the inline compare-exchange each time it is free,
 *     while thread 0's FUTEX_WAIT returns and its exchange finds it held.
 */
#if !defined(LOCK_EARLY)
#define LOCK_EARLY 3
#endif
#define FIFO_LOCK_QUEUE
#define NONE 255
#define takesOwnership(me) assert(owner == NONE); owner = me

byte owner = NONE;        /* ghost: the thread that holds the lock */
byte lockEarly = LOCK_EARLY;  /* EINTR returns the threads may still have */

#include "lock_futex.pml"

proctype locker(byte me) {
  byte lkSeen, lkRound;
  bool lkOk;
#if defined(BREAK_WOKEN_CAS)
  bool lkWoken;
#endif
  do
  :: lockIt(me);
     assert(owner == me);                  /* the critical section */
     unlockIt(me)
  od
}

init {
  byte i;
  atomic {
    i = 0;
    do
    :: i < N -> run locker(i); i++
    :: else -> break
    od;
    i = 0
  }
}

ltl wake { [] (lockQueue[0] -> <> !lockQueue[0]) }
ltl enters { [] <> (owner == 0) }
