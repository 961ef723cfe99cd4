/*
 * The threads' scripts: up to STEPS operations per thread, each step a set
 * of operations of which the model tries every one (stack.pml's OP_*), so
 * that one run covers every combination. -DN=2, 3 or 4 picks the thread
 * count, -DSCENARIO=k one of the scripts for it.
 *
 * closeWhenIdle(n) is called with n at least the number of threads that
 * wait in the script (a worklist's n workers), but for N=3 scenarios 3 and
 * 4 and N=4 scenario 3, where more wait than n (model/README.md).
 */
#define STEPS 3
hidden short script[4 * STEPS];

#define WAITS (OP_WAITPOP | OP_WAITTIMED | OP_WAITLONG | OP_WAITZERO)
#define WAITS_WITH_TIME (OP_WAITPOP | OP_WAITTIMED | OP_WAITLONG)
#define TIMED_WAITS (OP_WAITTIMED | OP_WAITLONG)
#define UNENDING_WAITS (OP_WAITPOP | OP_WAITLONG)
#define PUSHES (OP_PUSH | OP_TRYPUSH | OP_PUSHMANY)
#define STEALS (OP_TRYPOP | OP_POPMANY)

#if !defined(SCENARIO)
#define SCENARIO 1
#endif

inline steps(t, a, b, c) {
  script[t * STEPS] = a;
  script[t * STEPS + 1] = b;
  script[t * STEPS + 2] = c
}

inline setScript() {
#if N == 2 && SCENARIO == 1
  /* a waiter of every kind; a thread that pushes, then steals, closes or
   * pushes again */
  steps(0, WAITS, WAITS, 0);
  steps(1, PUSHES, STEALS | OP_CLOSE | OP_IDLE1 | OP_PUSH, 0)
#elif N == 2 && SCENARIO == 2
  /* close or closeWhenIdle(1) first, then pushes onto the closed stack */
  steps(0, WAITS_WITH_TIME, WAITS, WAITS_WITH_TIME);
  steps(1, OP_CLOSE | OP_IDLE1, PUSHES, 0)
#elif N == 2 && SCENARIO == 3
  /* a worker that calls closeWhenIdle(1) or (2), or pushes, then waits,
   * with or without a limit, then steals or pushes */
  steps(0, WAITS_WITH_TIME, WAITS, 0);
  steps(1, OP_IDLE1 | OP_IDLE2 | PUSHES, WAITS_WITH_TIME, STEALS | OP_PUSH)
#elif N == 3 && SCENARIO == 1
  /* two waiters; a thread that pushes, then steals or closes */
  steps(0, WAITS_WITH_TIME, UNENDING_WAITS | OP_WAITZERO, 0);
  steps(1, WAITS_WITH_TIME, 0, 0);
  steps(2, PUSHES, STEALS | OP_CLOSE | OP_IDLE2, 0)
#elif N == 3 && SCENARIO == 2
  /* the idle state reached when a stealer takes the item a push woke a
   * waiter for */
  steps(0, OP_WAITPOP, 0, 0);
  steps(1, UNENDING_WAITS, 0, 0);
  steps(2, OP_PUSH, OP_IDLE2, OP_TRYPOP)
#elif N == 3 && SCENARIO == 3
  /* closeWhenIdle(1) while two threads wait (model/README.md) */
  steps(0, OP_WAITPOP, OP_WAITZERO, 0);
  steps(1, UNENDING_WAITS, 0, 0);
  steps(2, OP_PUSH, OP_IDLE1, 0)
#elif N == 3 && SCENARIO == 4
  /* closeWhenIdle(1) or (2) with two waiters, timed or not, a push of any
   * kind (failing ones too) before and a steal after */
  steps(0, UNENDING_WAITS, OP_WAITZERO, 0);
  steps(1, TIMED_WAITS, 0, 0);
  steps(2, PUSHES, OP_IDLE1 | OP_IDLE2, STEALS)
#elif N == 3 && SCENARIO == 5
  /* two sleepers and two pushes: the second push's wake must go to the
   * sleeper the first one did not wake */
  steps(0, UNENDING_WAITS, 0, 0);
  steps(1, OP_WAITPOP | OP_WAITTIMED, 0, 0);
  steps(2, PUSHES, PUSHES, 0)
#elif N == 4 && SCENARIO == 1
  /* two waiters, a pusher, a stealer that closes */
  steps(0, TIMED_WAITS, 0, 0);
  steps(1, OP_WAITPOP, 0, 0);
  steps(2, OP_PUSH | OP_PUSHMANY, 0, 0);
  steps(3, STEALS | OP_CLOSE | OP_IDLE2, 0, 0)
#elif N == 4 && SCENARIO == 2
  /* one operation each: a waiter of each kind, pushMany, steal or close */
  steps(0, OP_WAITPOP, 0, 0);
  steps(1, TIMED_WAITS, 0, 0);
  steps(2, OP_PUSHMANY, 0, 0);
  steps(3, OP_TRYPOP | OP_CLOSE, 0, 0)
#elif N == 4 && SCENARIO == 3
  /* closeWhenIdle(1) or (2) with three waiters, one timed with a deadline
   * beyond the run: more waiters than n; a push or a pushMany (which may
   * fail) before */
  steps(0, OP_WAITLONG, 0, 0);
  steps(1, OP_WAITPOP, 0, 0);
  steps(2, OP_WAITPOP, 0, 0);
  steps(3, OP_PUSH | OP_PUSHMANY, OP_IDLE1 | OP_IDLE2, 0)
#else
#error "no such scenario"
#endif
}
