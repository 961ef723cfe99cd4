/*
 * The Stack's operations, written from stack/include/lockstack/stack.hpp and
 * stack/stack.cpp, over a lock and an event count that the including file
 * defines (futex.pml: the Linux futex lock and event count; condvar.pml: the
 * SRW lock with its CONDITION_VARIABLE, and std::mutex with the parking
 * lot). The including file defines, before it includes this one:
 *   N                  the number of threads (2 to 4)
 *   lockIt(me)         Lock::lock(), setting `owner` to me with takesOwnership
 *                      (fields.pml) in the step that takes the lock
 *   unlockIt(me)       Lock::unlock(), clearing `owner`
 *   ecWait(me, timed)  EventCount::wait(lock_, deadline), with lock_ held
 *   ecNotify(me, n)    EventCount::notify(n), without lock_
 *   asleepInEc(i)      whether thread i sleeps in EventCount::wait
 *   lockIsFree()       the lock free and nobody queued for it
 * and may define BREAK_* switches (model/check.sh's table) to put one fault
 * in on purpose.
 *
 * One step of the model is one atomic operation of the code. The work a
 * thread does on the guarded fields while it holds lock_ is one step
 * (an atomic block): no other thread reads or writes those fields until
 * the release, which the mutual exclusion assertions check (takesOwnership
 * where the lock is taken, holdsIt at every such step), so cutting
 * that work finer adds interleavings that no other thread can tell apart.
 * Everything done outside the lock (the reads of the event count's word,
 * the wakes) is a step of its own.
 */

/* Stack::takeTop: each id handed out once, and only ids a push stored. */
inline takeTop(me, got) {
  count--;
  got = slots[count];
  slots[count] = 0;
  assert(stored[got] && !handed[got]);
  handed[got] = 1
}

/* Storing one item (the slot write and ++count_ in push, tryPush). */
inline storeOne() {
  slots[count] = nextId;
  stored[nextId] = 1;
  nextId++;
  count++
}

#if defined(BREAK_IDLE_COUNTS_ONE_LESS)
#define IDLE_REACHED(n) (waiters >= (n) - 1)
#else
#define IDLE_REACHED(n) (waiters >= (n))
#endif

/* Stack::allWorkersWait (stack.hpp): idleWorkers_ != 0 && waiters_ >=
 * idleWorkers_ */
#define allWorkersWait() (idleWorkers != 0 && IDLE_REACHED(idleWorkers))

/* The wake rule (stack.hpp, at claimWakesForPush): woken_ counts the
 * waiters granted a wake that have not yet had the lock again.
 * Stack::claimWakes(wanted): grants up to `wanted` of the wakes not yet
 * granted, waiters_ - woken_, and adds them to woken_. Every final state
 * has it back at 0 (checkFinalState): no wake granted that never came. */
#if defined(BREAK_PUSH_SKIPS_SLEEPER)
/* a push that grants nothing while any earlier grant is pending */
#define pushGrants(wanted) (woken != 0 -> 0 : ((wanted) < waiters -> (wanted) : waiters))
#else
#define pushGrants(wanted) ((wanted) < waiters - woken -> (wanted) : waiters - woken)
#endif
#define claimWakes(wanted)                                      \
  toWake = ((wanted) < waiters - woken -> (wanted) : waiters - woken); \
  woken = woken + toWake

/* Stack::claimWakesForPush(items), in a push's hold: if (waiters_ == 0)
 * return 0; return claimWakes(items); */
#if defined(BREAK_WAITERS_BEFORE_LOCK)
#define WAITERS_SEEN waiting                 /* waiters_ == 0 tested before the LockGuard */
#else
#define WAITERS_SEEN waiters
#endif
#if defined(BREAK_PUSHMANY_WAKES_ONE)
#define PUSH_WANTS(n) 1
#else
#define PUSH_WANTS(n) (n)
#endif
#define claimWakesForPush(n)                                    \
  if                                                            \
  :: WAITERS_SEEN == 0 -> toWake = 0                            \
  :: else ->                                                    \
     toWake = pushGrants(PUSH_WANTS(n));                        \
     woken = woken + toWake                                     \
  fi

/* Stack::markClosed, on an open stack: closed_ = true; return
 * claimWakes(waiters_); */
#define markClosed() closed = 1; claimWakes(waiters)

/* Closing because n threads wait on an empty stack: never earlier. */
#define closesIdle()                                     \
  assert(count == 0 && inWait >= askedIdle);             \
  markClosed()

/* Returning std::nullopt from waitPop: only with nothing on the stack. */
#define returnsNothing() assert(count == 0)

#define IS_PUSH(op) ((op) & (OP_PUSH | OP_TRYPUSH | OP_PUSHMANY))
#define IS_WAIT(op) ((op) & (OP_WAITPOP | OP_WAITTIMED | OP_WAITLONG | OP_WAITZERO))
/* A wait whose deadline may pass in the run: the one that may time out. */
#define EXPIRES(op) ((op) == OP_WAITTIMED)
#if defined(BREAK_TIMED_NOT_COUNTED)
#define COUNTED(op) ((op) == OP_WAITPOP)
#else
#define COUNTED(op) 1
#endif

/* --waiters_ (a waitPop not counted under BREAK_TIMED_NOT_COUNTED was
 * never added) */
#define leavesCount(op)     \
  if                        \
  :: COUNTED(op) -> waiters-- \
  :: else                   \
  fi

/* Every operation is: LockGuard guard(lock_); its work on the fields, one
 * step; the release (~LockGuard); then, without the lock, the wake it owes
 * (wakeAfterPush, or arrivals_.notify(toWake)). waitPop's first look that
 * finds the stack empty is followed by a second hold, waitWhileEmpty's
 * (below). The work of each, with lock_ held: */
inline holdsLock(me, op) {
  holdsIt(me);
  if
  :: op == OP_PUSH ->
     /* stack.hpp Stack::push: items_.slots()[count_++] = value; toWake =
      * claimWakesForPush(1). Its one failure, a slot that cannot be had,
      * ends the process (abortUnstoredPush): no state follows, so here it
      * stores. */
     storeOne(); claimWakesForPush(1)
  :: op == OP_TRYPUSH ->
     /* stack.hpp Stack::tryPush: beyond the capacity appendBeyondCapacity
      * may find no memory and return false, the stack as it was. The model
      * lets every tryPush fail, within the capacity too. */
     if
     :: storeOne(); claimWakesForPush(1)
     :: skip                                 /* return false: no wake */
     fi
  :: op == OP_PUSHMANY ->
     /* stack.hpp Stack::pushMany(items, 2): all or none */
     if
     :: storeOne(); storeOne(); claimWakesForPush(2)
     :: skip                                 /* appendBeyondCapacity: false */
#if defined(BREAK_FAILED_PUSHMANY_KEEPS)
        ;                                    /* ... after storing them */
        slots[count] = nextId; slots[count + 1] = nextId + 1;
        nextId = nextId + 2; count = count + 2
#endif
     fi
  :: op == OP_TRYPOP ->
     /* stack.hpp Stack::tryPop, a stealer */
     if
     :: count != 0 -> takeTop(me, got)
     :: else
     fi
  :: op == OP_POPMANY ->
     /* stack.hpp Stack::popMany(out, 2), a stealer: min(2, count_) */
     if
     :: count != 0 -> takeTop(me, got)
     :: else
     fi;
     if
#if defined(BREAK_POPMANY_COPIES_ONE_LESS)
     :: count != 0 -> count--; slots[count] = 0   /* counted off, never copied out */
#else
     :: count != 0 -> takeTop(me, got)
#endif
     :: else
     fi
  :: op == OP_CLOSE ->
     /* stack.hpp Stack::close -> Stack::closeAndWakeWaiters (stack.cpp):
      * waiting = markClosed(), which is: if (closed_) return 0; closed_ =
      * true; return claimWakes(waiters_); */
     if
     :: !closed ->
#if defined(BREAK_CLOSE_TWO_HOLDS)
        /* the wakes granted here, and closed_ set in a second hold after
         * the notify (the thread's loop below) */
        claimWakes(waiters)
#elif defined(BREAK_CLOSE_WAKES_ONE)
        closed = 1; claimWakes(1)
#elif defined(BREAK_CLOSE_FORGETS_SLEEPERS)
        closed = 1
#elif defined(BREAK_CLOSE_SKIPS_ONE)
        markClosed();
        toWake = (toWake == 1 -> 0 : toWake)   /* if (waiting != 1) notify */
#else
        markClosed()
#endif
     :: else
     fi
  :: op == OP_IDLE1 || op == OP_IDLE2 || op == OP_IDLE3 ->
     /* stack.hpp Stack::closeWhenIdle(n) -> Stack::closeWhenIdleAndWake(n)
      * (stack.cpp): idleWorkers_ = n; if (count_ == 0 && allWorkersWait())
      * waiting = markClosed(); (n is 1 to 3 here) */
     idleWorkers = (op == OP_IDLE1 -> 1 : (op == OP_IDLE2 -> 2 : 3));
     askedIdle = idleWorkers;
     if
#if !defined(BREAK_IDLE_ONLY_IN_WAITPOP)
#if defined(BREAK_IDLE_CLOSE_SKIPS_ONE)
     :: !closed && count == 0 && allWorkersWait() ->
        closesIdle(); toWake = (toWake == 1 -> 0 : toWake)   /* if (waiting != 1) notify */
#else
     :: !closed && count == 0 && allWorkersWait() -> closesIdle()
#endif
#endif
     :: else
     fi
  :: IS_WAIT(op) ->
     /* stack.hpp Stack::waitPop(timeout), the first look, a hold of its
      * own: if (count_ != 0) return takeTop(); then, the lock let go,
      * waitWhileEmptyInLibrary -> Stack::waitWhileEmpty (stack.cpp) */
     atOnce = closed && count == 0;          /* ghost: must return at once */
     if
     :: count != 0 -> takeTop(me, got)
     :: else -> lookAgain = 1
     fi
  fi;
  got = 0
}

/* The end of Stack::waitWhileEmpty's hold (stack.cpp), whether it slept or
 * not, waiters_ no longer counting this thread:
 *   if (count_ != 0) { item = takeTop(); taken = true;
 *     if (count_ == 0 && allWorkersWait()) othersToWake = markClosed(); }
 * and otherwise std::nullopt. (markClosed() on a closed stack returns 0,
 * and othersToWake is 0 whenever count_ != 0 here: no closing, no wake.) */
inline takesOrNothing(me, op) {
  if
#if defined(BREAK_CLOSED_BEFORE_COUNT)
  :: closed -> returnsNothing()
  :: !closed && count != 0 ->
#else
  :: count != 0 ->
#endif
     takeTop(me, got);                       /* item = takeTop() */
     if
#if !defined(BREAK_IDLE_NOT_ON_LEAVE)
#if defined(BREAK_LEAVER_WAKES_ONE)
     :: count == 0 && allWorkersWait() && !closed ->
        closesIdle(); toWake = (toWake != 0 -> 1 : 0)   /* markClosed() != 0 ? 1 : 0 */
#elif defined(BREAK_LEAVER_IGNORES_COUNT)
     :: allWorkersWait() && !closed ->       /* no count_ == 0 && */
        closesIdle()
#else
     :: count == 0 && allWorkersWait() && !closed ->
        closesIdle()                         /* othersToWake = markClosed() */
#endif
#endif
     :: else
     fi
  :: else ->
     /* nullopt: for waitPop() only on a closed stack; for waitPop(timeout)
      * only on a closed stack or once the deadline passed */
     assert(closed || (op == OP_WAITZERO || (EXPIRES(op) && expired)));
     returnsNothing()
  fi
}

/* Stack::waitWhileEmpty (stack.cpp), after the first look found the stack
 * empty: the look's lock let go, the lock taken again, and in that second
 * hold
 *   if (count_ == 0 && !closed_ && timeout != 0)
 *     othersToWake = sleepWhileEmpty(deadlineAfter(timeout));
 * then takesOrNothing. Stack::sleepWhileEmpty, for waitPop() (no limit) and
 * waitPop(timeout > 0), whose deadline passes as an event (`expired`):
 *   ++waiters_;
 *   while (count_ == 0 && !closed_) {
 *     if (allWorkersWait()) { --waiters_; return markClosed(); }
 *     if (limited && Clock::now() >= deadline) break;
 *     arrivals_.wait(lock_, deadline);
 *     if (woken_ != 0) --woken_;
 *   }
 *   --waiters_; return 0;
 * waitPop(timeout) is OP_WAITTIMED, whose deadline may pass at any moment,
 * or OP_WAITLONG, whose deadline is beyond the run: limited, its sleeps
 * timed, yet it never times out, so a wake-up lost to it leaves it asleep
 * for good, which the final-state check sees. */
inline waitWhileEmpty(me, op) {
  unlockIt(me);                              /* the first look's ~LockGuard */
  lockIt(me);                                /* waitWhileEmpty: LockGuard guard(lock_) */
  atomic {
    holdsIt(me);
    lookAgain = 0;
    if
#if defined(BREAK_WAITPOP_IGNORES_CLOSE)
    :: count == 0 && op != OP_WAITZERO ->
#else
    :: count == 0 && !closed && op != OP_WAITZERO ->
#endif
       inLoop = 1; inWait++;
       if
       :: COUNTED(op) -> waiters++           /* sleepWhileEmpty: ++waiters_ */
       :: else
       fi
    :: else ->                               /* no sleep: the same hold ends */
       takesOrNothing(me, op);
       got = 0
    fi
  };
  if
  :: inLoop ->
     do
     :: atomic {                             /* one pass, lock_ held */
          holdsIt(me);
          if
#if defined(BREAK_WAITPOP_IGNORES_CLOSE)
          :: count != 0 -> leave = 1
#else
          :: count != 0 || closed -> leave = 1   /* while (count_ == 0 && !closed_) */
#endif
          :: else ->
#if defined(BREAK_DEADLINE_BEFORE_IDLE)
             if                              /* the deadline looked at first */
             :: EXPIRES(op) && !expired -> expired = 1
             :: EXPIRES(op) && !expired -> skip
             :: else
             fi;
             leave = expired;
             if
             :: !leave && allWorkersWait() && !closed ->
                leavesCount(op); closesIdle(); leave = 2
             :: else
             fi
#else
             if
#if defined(BREAK_IDLE_ON_ENTRY_ONLY)
             :: !again && allWorkersWait() && !closed ->
#else
             :: allWorkersWait() && !closed ->
#endif
                /* --waiters_; return markClosed(); */
                leavesCount(op); closesIdle(); leave = 2
             :: else ->
                if                           /* limited && Clock::now() >= deadline */
                :: EXPIRES(op) && !expired -> expired = 1
                :: EXPIRES(op) && !expired -> skip
                :: else
                fi;
                leave = expired
             fi
#endif
          fi
        };
        if
        :: leave -> break
        :: else ->
           assert(!atOnce);                  /* a wait begun on a closed, empty stack */
           ecWait(me, EXPIRES(op));          /* arrivals_.wait(lock_, deadline) */
           atomic {                          /* back with the lock: */
             holdsIt(me);
#if !defined(BREAK_RETURN_KEEPS_WOKEN)
             if                              /* if (woken_ != 0) --woken_; */
             :: woken != 0 -> woken--
             :: else
             fi
#endif
           }
#if defined(BREAK_IDLE_ON_ENTRY_ONLY)
           ; again = 1
#endif
#if defined(BREAK_NO_RECHECK)
           ; break
#endif
        fi
     od;
     atomic {
       holdsIt(me);
       /* a waiter that leaves an open, empty stack (its deadline passed)
        * was not one of closeWhenIdle's n: a timed wait counts */
       assert(count != 0 || closed || !(idleWorkers != 0 && inWait >= idleWorkers));
#if defined(BREAK_TIMEOUT_KEEPS_COUNT)
       if
       :: !expired -> waiters--
       :: else
       fi;
#else
       if
       :: leave != 2 -> leavesCount(op)      /* --waiters_ */
       :: else                               /* the idle closer left it already */
       fi;
#endif
       inWait--;
       takesOrNothing(me, op);
       got = 0; leave = 0; expired = 0; inLoop = 0;
#if defined(BREAK_IDLE_ON_ENTRY_ONLY)
       again = 0;
#endif
       seen = 0
     }
  :: else
  fi
}

/* One thread: runs the operations its script allows, one chosen per step
 * of the script (scenarios.pml). */
proctype thread(byte me) {
  byte k = 0;
  short op;
  byte got;                  /* the item a pop took */
#if defined(BREAK_WAITERS_BEFORE_LOCK)
  byte waiting;              /* a push's copy of waiters_ */
#endif
  byte toWake;               /* the wakes granted, to notify after the release */
  bool lookAgain;            /* the first look found the stack empty */
  bool inLoop, expired, atOnce;
  byte leave;                /* 1: the loop ends; 2: it ends with this waiter out of waiters_ */
  byte seen;                 /* EventCount::wait's word, + 1 (0: none) */
  byte lkSeen, lkRound;      /* Lock::waitUntilAcquired's seen and round */
  bool lkOk;                 /* the lock's compare-exchange or exchange found it free */
#if defined(BREAK_WOKEN_CAS)
  bool lkWoken;              /* slept on the lock word in this lock() */
#endif
  byte ecLeft;               /* WakeConditionVariable calls still to make */
#if defined(BREAK_IDLE_ON_ENTRY_ONLY)
  bool again;                /* a pass after a wait */
#endif
  do
  :: k < STEPS ->
     atomic {                                /* local: one step with the choice */
     op = script[me * STEPS + k];
     if                                      /* one operation of the step's set */
     :: op & OP_PUSH -> op = OP_PUSH
     :: op & OP_TRYPUSH -> op = OP_TRYPUSH
     :: op & OP_PUSHMANY -> op = OP_PUSHMANY
     :: op & OP_WAITPOP -> op = OP_WAITPOP
     :: op & OP_WAITTIMED -> op = OP_WAITTIMED
     :: op & OP_WAITLONG -> op = OP_WAITLONG
     :: op & OP_WAITZERO -> op = OP_WAITZERO
     :: op & OP_TRYPOP -> op = OP_TRYPOP
     :: op & OP_POPMANY -> op = OP_POPMANY
     :: op & OP_CLOSE -> op = OP_CLOSE
     :: op & OP_IDLE1 -> op = OP_IDLE1
     :: op & OP_IDLE2 -> op = OP_IDLE2
     :: op & OP_IDLE3 -> op = OP_IDLE3
     :: op == 0                              /* no operation at this step */
     fi
     };
     if
     :: op != 0 ->
#if defined(BREAK_WAITERS_BEFORE_LOCK)
        if
        :: IS_PUSH(op) -> waiting = waiters  /* read before the LockGuard */
        :: else
        fi;
#endif
        lockIt(me);                          /* LockGuard guard(lock_) */
        atomic { holdsLock(me, op) };
        if
        :: lookAgain -> waitWhileEmpty(me, op)
        :: else
        fi;
        atOnce = 0;
        unlockIt(me);                        /* ~LockGuard */
#if defined(BREAK_WAITERS_BEFORE_LOCK)
        waiting = 0;
#endif
        if                                   /* wakeAfterPush(toWake), arrivals_.notify(toWake): when not 0 */
        :: toWake != 0 -> ecNotify(me, toWake); toWake = 0
        :: else
        fi
#if defined(BREAK_CLOSE_TWO_HOLDS)
        ;
        if                                   /* the second hold: closed_ = true */
        :: op == OP_CLOSE ->
           lockIt(me);
           atomic { holdsIt(me); closed = 1 };
           unlockIt(me)
        :: else
        fi
#endif
     :: else
     fi;
     op = 0;
     k++
  :: else -> break
  od;
  done++
}

/* The final states: every thread ran its script, or the threads left can
 * never move again (timeout: nothing else is executable). */
inline checkFinalState() {
  (done == N || timeout);
  atomic {
    i = 0;
    do
    :: i < N ->
       if
       :: asleepInEc(i) ->
          sleepers++;
          /* asleep for good (a sleeper whose deadline may pass can always
           * time out, so never blocks the system; one without a limit, or
           * with a deadline beyond the run, can): only on an open, empty
           * stack that closeWhenIdle's n waiters have not made idle */
          assert(count == 0 && !closed && !(idleWorkers != 0 && inWait >= idleWorkers))
       :: else
       fi;
       i++
    :: else -> break
    od;
    assert(waiters == sleepers);              /* waiters_ equal to the sleepers */
#if !defined(WOKEN_UNCHECKED)
    assert(woken == 0);                       /* no wake granted that never came */
#endif
    assert(lockIsFree());                     /* lock free, nobody queued for it */
    i = 1;
    do
    :: i < nextId ->
       /* every item stored was handed out once or is still on the stack */
       assert(!stored[i] || handed[i] || (count > 0 && slots[0] == i) ||
              (count > 1 && slots[1] == i) || (count > 2 && slots[2] == i) ||
              (count > 3 && slots[3] == i) || (count > 4 && slots[4] == i) ||
              (count > 5 && slots[5] == i));
       if
       :: handed[i] -> handedOut++
       :: else
       fi;
       i++
    :: else -> break
    od;
    i = 1; sleepers = 0;
    do
    :: i < nextId -> if :: stored[i] -> sleepers++ :: else fi; i++
    :: else -> break
    od;
    assert(handedOut + count == sleepers)     /* no item made up or lost */
#if defined(SHOW_EARLY_RETURNS)
    ;                                         /* never every early return made on both words */
    assert(ecEarly != 0 || lockEarly != 0)
#endif
  }
}
