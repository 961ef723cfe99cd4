/*
 * The futex lock of stack/include/lockstack/lock.hpp (the inline lock()
 * and unlock()) and stack/lock_futex.cpp (waitUntilAcquired, its yield
 * rounds and its sleep), with the kernel's FUTEX_WAIT and FUTEX_WAKE on the
 * lock word. Included by futex.pml, under the Stack, and by lock.pml, alone.
 *
 * The includer declares the threads' locals lkOk, lkSeen, lkRound (and
 * lkWoken for BREAK_WOKEN_CAS), `owner` (the ghost holder, NONE when free:
 * every step that takes the lock sets it with takesOwnership, which the
 * includer defines: mutual exclusion),
 * and `lockEarly`, the early returns (EINTR) the futex waits on the lock word
 * may still make in all. -DYIELD_ROUNDS=r models
 * the build with LOCKSTACK_LOCK_YIELD_ROUNDS (40 in LOCKSTACK_LOCK_SPIN):
 * r rounds, each a relaxed load and at most one compare-exchange, then
 * sched_yield(), which changes no shared state; 40 rounds take no other
 * step than 2 do, only more of them.
 */
#if !defined(YIELD_ROUNDS)
#define YIELD_ROUNDS 0
#endif

#define kFree 0
#define kHeld 1
#define kHeldWithWaiters 2

byte state = kFree;       /* Lock::state_, the lock's futex word */
bool lockQueue[4];        /* who sleeps in the kernel's FUTEX_WAIT on state_ */
hidden byte wakeLeft, queued, wokenId;

#if defined(FIFO_LOCK_QUEUE)
/* lock.pml: the sleepers of the word in the order they came, as Linux
 * queues threads of one priority (futex(2) itself promises no order). */
chan lockFifo = [4] of { byte };
#define queueOnLockWord(me) lockFifo!me; lockQueue[me] = 1
#define leaveLockWord(me) lockFifo??eval(me); lockQueue[me] = 0
#define wakeOnLockWord()                                              \
  atomic {                                                            \
    if                                                                \
    :: nempty(lockFifo) -> lockFifo?wokenId; lockQueue[wokenId] = 0; wokenId = 0 \
    :: empty(lockFifo)                                                \
    fi                                                                \
  }
#else
/* Any sleeper may be the one woken. */
#define queueOnLockWord(me) lockQueue[me] = 1
#define leaveLockWord(me) lockQueue[me] = 0
#define wakeOnLockWord() futexWake(lockQueue, 1)
#endif

#define lockWordFree() (state == kFree && !lockQueue[0] && !lockQueue[1] && !lockQueue[2] && !lockQueue[3])

/* One FUTEX_WAKE: takes one sleeper off queue q, any one, since futex(2)
 * promises no order. The caller makes sure there is one. (Macros: Promela
 * passes no arrays to an inline.) */
#define wakeAnyOne(q)                 \
  if                                  \
  :: q[0] -> q[0] = 0                 \
  :: q[1] -> q[1] = 0                 \
  :: q[2] -> q[2] = 0                 \
  :: q[3] -> q[3] = 0                 \
  fi

/* FUTEX_WAKE_PRIVATE of up to n: the kernel wakes min(n, queued) sleepers
 * in one step, under the futex's hash bucket lock. */
#define futexWake(q, n)                                   \
  atomic {                                                \
    queued = q[0] + q[1] + q[2] + q[3];                   \
    wakeLeft = ((n) < queued -> (n) : queued);            \
    do                                                    \
    :: wakeLeft > 0 -> wakeAnyOne(q); wakeLeft--          \
    :: else -> break                                      \
    od;                                                   \
    queued = 0                                            \
  }

/* FUTEX_WAIT_PRIVATE on state_ expecting kHeldWithWaiters (lock_futex.cpp
 * sleepWhileWordIs): compares and queues in one step (EAGAIN if the word
 * changed), then sleeps until a FUTEX_WAKE, or returns on EINTR. */
inline sleepOnLockWord(me) {
  atomic {
    if
    :: state == kHeldWithWaiters -> queueOnLockWord(me)
    :: else                                   /* EAGAIN */
    fi
  };
  if
  :: !lockQueue[me]                           /* woken, or never asleep */
  :: atomic { lockQueue[me] && lockEarly > 0 -> leaveLockWord(me); lockEarly-- }   /* EINTR */
  fi
}

/* Lock::lock (lock.hpp), then Lock::waitUntilAcquired (lock_futex.cpp). */
inline lockIt(me) {
  atomic {                                    /* lock.hpp Lock::lock: */
    if                                        /* compare_exchange_strong(kFree, kHeld) */
    :: state == kFree -> state = kHeld; lkOk = 1; takesOwnership(me)
    :: else
    fi
  };
  if
  :: lkOk -> lkOk = 0
  :: else ->                                  /* waitUntilAcquired() */
#if YIELD_ROUNDS > 0
     do
     :: lkRound < YIELD_ROUNDS ->
        lkSeen = state;                       /* seen = state_.load(relaxed) */
        if
        :: lkSeen == kHeldWithWaiters -> break
#if defined(BREAK_YIELD_LOAD_STORE)
        :: lkSeen == kFree ->                 /* a store, no compare */
           atomic { state = kHeld; lkOk = 1; takesOwnership(me) }; break
#else
        :: lkSeen == kFree ->                 /* compare_exchange_strong(kFree, kHeld) */
           atomic {
             if
             :: state == kFree -> state = kHeld; lkOk = 1; takesOwnership(me)
             :: else
             fi
           };
           if
           :: lkOk -> break
           :: else
           fi
#endif
        :: else
        fi;
        lkSeen = 0;
        lkRound++                             /* sched_yield() */
     :: else -> break
     od;
     lkRound = 0; lkSeen = 0;
#endif
     do
     :: lkOk -> break
     :: else ->
#if defined(BREAK_LOCK_STORE_MARK)
        if                                    /* a compare, then a plain store of 2 */
        :: state == kFree ->
           atomic { if :: state == kFree -> state = kHeld; lkOk = 1; takesOwnership(me) :: else fi }
        :: else -> state = kHeldWithWaiters
        fi;
#elif defined(BREAK_WOKEN_CAS)
        if                                    /* once woken, a compare-exchange 0 to 1 */
        :: lkWoken ->
           atomic { if :: state == kFree -> state = kHeld; lkOk = 1; takesOwnership(me) :: else fi }
        :: else ->
           atomic {
             lkOk = (state == kFree);
             state = kHeldWithWaiters;
             if :: lkOk -> takesOwnership(me) :: else fi
           }
        fi;
#else
        atomic {                              /* state_.exchange(kHeldWithWaiters) */
          lkOk = (state == kFree);
          state = kHeldWithWaiters;
          if
          :: lkOk -> takesOwnership(me)
          :: else
          fi
        };
#endif
        if
        :: lkOk -> break
        :: else -> sleepOnLockWord(me)        /* sleepWhileWordIs(state_, kHeldWithWaiters) */
#if defined(BREAK_WOKEN_CAS)
           ; lkWoken = 1
#endif
        fi
     od;
#if defined(BREAK_WOKEN_CAS)
     lkWoken = 0;
#endif
     lkOk = 0
  fi
}

/* lock.hpp Lock::unlock: state_.exchange(kFree), and, when it returned
 * kHeldWithWaiters, Lock::wakeOneWaiter (lock_futex.cpp), whose
 * wakeOneSleeper makes a FUTEX_WAKE of 1. The ghost owner goes with the
 * release. */
inline unlockIt(me) {
#if defined(BREAK_UNLOCK_LOAD_STORE)
  atomic { lkOk = (state == kHeldWithWaiters); owner = NONE };   /* a load ... */
  state = kFree;                                                 /* ... then a store */
#else
  atomic { lkOk = (state == kHeldWithWaiters); state = kFree; owner = NONE };
#endif
  if
  :: lkOk -> lkOk = 0; wakeOnLockWord()         /* wakeOneWaiter -> wakeOneSleeper: FUTEX_WAKE of 1 */
  :: else
  fi
}

