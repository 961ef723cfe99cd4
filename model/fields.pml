/*
 * The Stack's fields and the ghost state the assertions read, shared by
 * futex.pml and condvar.pml (included first, so that the lock and the event
 * count can use them), and the operation codes of the threads' scripts.
 */
#define NONE 255
#define MAXIDS 8          /* item ids 1..7: no scenario pushes more than 6 items */

/* Guarded by lock_ (stack.hpp) */
byte count;               /* Stack::count_ */
byte slots[MAXIDS];       /* Storage: the item ids, slots[count - 1] on top */
byte waiters;             /* Stack::waiters_ */
bool closed;              /* Stack::closed_ */
byte idleWorkers;         /* Stack::idleWorkers_ */
byte woken;               /* Stack::woken_: waiters granted a wake, not yet back with the lock */

/* Ghost state: read only by assertions, never by the modelled code */
byte owner = NONE;        /* the thread that holds lock_ */
byte nextId = 1;          /* the next item id a push stores */
bool stored[MAXIDS];      /* ids a push reported stored */
bool handed[MAXIDS];      /* ids a pop handed out */
byte inWait;              /* threads between ++waiters_ and --waiters_ */
byte askedIdle;           /* the n of the last closeWhenIdle(n) */
byte done;                /* threads that ran their whole script */

/* The operations a thread's script chooses from */
#define OP_PUSH        1
#define OP_TRYPUSH     2
#define OP_PUSHMANY    4   /* pushMany of 2 items */
#define OP_WAITPOP     8   /* waitPop(): no time limit */
#define OP_WAITTIMED   16  /* waitPop(timeout), timeout > 0 */
#define OP_WAITZERO    32  /* waitPop(0) */
#define OP_TRYPOP      64
#define OP_POPMANY     128 /* popMany with max 2 */
#define OP_CLOSE       256
#define OP_IDLE1       512  /* closeWhenIdle(1) */
#define OP_IDLE2       1024 /* closeWhenIdle(2) */
#define OP_IDLE3       2048 /* closeWhenIdle(3) */
#define OP_WAITLONG    4096 /* waitPop(timeout) whose deadline never comes in the run */


/* The step of Lock::lock that takes lock_, in every hold, the one after an
 * event-count wait included: nobody else holds it (mutual exclusion). */
#define takesOwnership(me) assert(owner == NONE); owner = me

/* At every step on the guarded fields: this thread holds lock_. */
#define holdsIt(me) assert(owner == me)

