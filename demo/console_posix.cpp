// The console on POSIX systems: standard output for the lines, the terminal
// on standard input for the key.
//
// From the first line to the end the terminal is in key mode (no echo, no
// line editing, reads that never block), so that a key typed early is
// neither echoed nor held for Enter. Every change to the terminal goes
// through applyKeyMode() and every undo through restoreTerminal(); the
// KeyMode object pairs them for the run, and the signal handlers use the
// same two on every other way out.
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "demo/console.hpp"

namespace lockstack::demo {
namespace {

constexpr int kInput = STDIN_FILENO;
constexpr int kOutput = STDOUT_FILENO;
constexpr unsigned char kEsc = 0x1b;

// The bytes of one key arrive together. A byte that takes longer belongs to
// the next key, and ESC with nothing after it is the Esc key itself.
constexpr timespec kKeyGap{0, 40'000'000};

// Shared with the signal handlers, which touch nothing else but the
// terminal's mode.
volatile std::sig_atomic_t closeRequested = 0;
volatile std::sig_atomic_t keyModeWanted = 0;  // the Console's lifetime
volatile std::sig_atomic_t keyModeOn = 0;      // set by the program and not undone
volatile std::sig_atomic_t inputControls = 0;  // standard input is the controlling terminal
termios terminalAsFound{};
termios keyModeSet{};

// Set once, before the first change: whether the program's jobs live on the
// terminal of its standard input. Another terminal (tcgetpgrp() fails with
// ENOTTY) knows no foreground and no background.
void noteWhetherInputIsTheControllingTerminal() {
  const int savedErrno = errno;
  inputControls = tcgetpgrp(kInput) >= 0 ? 1 : 0;
  errno = savedErrno;
}

// One signal held back for one scope. SIGTTOU held back lets a process in
// the background set the terminal's mode (POSIX) instead of being stopped
// for it; SIGTTIN held back makes a read from the background fail with EIO
// instead of sending the signal, which the first process of a PID namespace
// would drop, so that the read would be restarted for ever.
class SignalHeld {
 public:
  explicit SignalHeld(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalHeld(const SignalHeld&) = delete;
  SignalHeld& operator=(const SignalHeld&) = delete;

 private:
  sigset_t before_{};
};

// Whether the terminal lets this process read it: a read of no bytes, with
// SIGTTIN held back, fails with EIO from the background. Linux makes that
// check before it looks at the length; POSIX lets a system skip it, so
// elsewhere the answer proves nothing and is no. The read goes through a
// description of its own that does not block: past the check, Linux waits
// for any other reader of the terminal to finish first (`read x` of a shell
// beside the program), and says EAGAIN instead. Without a descriptor to
// spare, standard input asks.
bool terminalLetsUsRead() {
#ifdef __linux__
  SignalHeld readStops(SIGTTIN);
  const int own = open("/dev/tty", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  unsigned char none = 0;
  const bool allowed = read(own >= 0 ? own : kInput, &none, 0) == 0 || errno == EAGAIN;
  if (own >= 0) close(own);
  return allowed;
#else
  return false;
#endif
}

// A process group that is not the foreground group of its controlling
// terminal may not set that terminal's mode or read it: it would be stopped
// (SIGTTOU, SIGTTIN). A controlling terminal that is gone (hung up, or let
// go of by its session leader) is no one's foreground any more. Inside a PID
// namespace both groups can be outside it, and both read as 0, in the
// foreground as in the background: only the terminal itself can tell then.
bool inForeground() {
  if (inputControls == 0) return true;
  const int savedErrno = errno;
  const pid_t foreground = tcgetpgrp(kInput);
  const bool ours = foreground > 0 ? foreground == getpgrp()
                                   : foreground == 0 && getpgrp() == 0 && terminalLetsUsRead();
  errno = savedErrno;
  return ours;
}

// Hung up, every call on the terminal fails; let go of by the session, the
// terminal is still there but no longer the controlling one.
bool terminalGone() {
  const int savedErrno = errno;
  termios mode{};
  const bool gone = tcgetattr(kInput, &mode) != 0 || (inputControls != 0 && tcgetpgrp(kInput) < 0);
  errno = savedErrno;
  return gone;
}

bool sameMode(const termios& a, const termios& b) {
  if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
      a.c_lflag != b.c_lflag) {
    return false;
  }
  for (std::size_t i = 0; i < NCCS; ++i) {
    if (a.c_cc[i] != b.c_cc[i]) return false;
  }
  return true;
}

extern "C" void onChangeFromTheBackground(int /*signal*/) {}

// From the background the system answers a change of the terminal's mode
// with SIGTTOU and restarts the call once the signal is handled. The first
// process of a PID namespace never gets the signal (the kernel drops every
// signal it has no handler for), so the call would be restarted for ever,
// with the close requests held back. With SIGTTOU caught for the call's
// length, a change that the foreground was lost just before fails with EINTR
// instead: the program stays as it was, not stopped, and looks again later.
bool setKeyMode() {
  struct sigaction caught {};
  caught.sa_handler = onChangeFromTheBackground;
  sigemptyset(&caught.sa_mask);
  struct sigaction previous {};
  sigaction(SIGTTOU, &caught, &previous);
  const bool set = tcsetattr(kInput, TCSANOW, &keyModeSet) == 0;
  sigaction(SIGTTOU, &previous, nullptr);
  return set;
}

// applyKeyMode() and restoreTerminal() are async-signal-safe (the handlers
// call both), and both leave errno as they found it.
//
// The change, in the foreground only.
void applyKeyMode() {
  if (keyModeWanted == 0 || !inForeground()) return;
  const int savedErrno = errno;
  // The terminal's real mode, looked at on every continue: while the program
  // was stopped (also by SIGSTOP, SIGTTIN or SIGTTOU, which it cannot
  // catch), the shell may have set the terminal as it likes it.
  termios now{};
  if (tcgetattr(kInput, &now) == 0 && (keyModeOn == 0 || !sameMode(now, keyModeSet))) {
    terminalAsFound = now;
    keyModeSet = now;
    keyModeSet.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    // A byte that select() reported may be gone by the read, taken by
    // another reader of the terminal: the read must not block then.
    keyModeSet.c_cc[VMIN] = 0;
    keyModeSet.c_cc[VTIME] = 0;
    keyModeOn = 1;  // before the change: a signal in between must undo it
    if (!setKeyMode()) keyModeOn = 0;
  }
  errno = savedErrno;
}

// The undo, also from the background, where a launcher that ended may have
// left the program; but a mode someone else has set since is theirs, and
// stays.
void restoreTerminal() {
  if (keyModeOn == 0) return;
  const int savedErrno = errno;
  {
    SignalHeld backgroundChangesAllowed(SIGTTOU);
    termios now{};
    if (tcgetattr(kInput, &now) == 0 && sameMode(now, keyModeSet)) {
      tcsetattr(kInput, TCSANOW, &terminalAsFound);
    }
  }
  keyModeOn = 0;  // after the undo, for the same reason
  errno = savedErrno;
}

// Close requests, job control: what a wait must not miss. Outside the waits
// they are held back, so that none slips in between a look at the state
// they change and the wait that pselect() opens to them.
sigset_t wakeSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGHUP, SIGTERM, SIGTSTP, SIGCONT}) sigaddset(&set, signal);
  return set;
}

// A stop for input that the program sent itself and that waits behind this
// request (stopAsAReadWould()) is dropped: stopped, the program would hold
// the request back until a continue that may never come, since whoever sent
// the request took the job for running.
void dropWaitingStopForInput() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  if (sigaction(SIGTTIN, &ignore, &previous) == 0) sigaction(SIGTTIN, &previous, nullptr);
}

extern "C" void onCloseRequest(int /*signal*/) {
  closeRequested = 1;
  dropWaitingStopForInput();
}

// A handler that runs once and whose re-raise is not held back, so that
// raise() applies the default action.
constexpr int kOneShot = static_cast<int>(SA_RESETHAND | SA_NODEFER);

// Ctrl+C, Ctrl+\ and every other signal that ends the process keep their
// default effect; the terminal is put back first, so that the shell does
// not inherit it without echo.
extern "C" void onFatalSignal(int signal) {
  restoreTerminal();
  raise(signal);
  // Still here: the kernel dropped the signal, as it drops every signal
  // without a handler that the first process of a PID namespace sends
  // itself. The program ends all the same, as near as it can.
  _exit(128 + signal);
}

void catchSignal(int signal, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = wakeSignals();
  sigaddset(&action.sa_mask, SIGTTIN);  // a stop for input waits behind any handler
  sigdelset(&action.sa_mask, signal);
  sigaction(signal, &action, previous);
}

// A continue sent since the stop was taken, held back by the stop's
// handler.
bool continueWaiting() {
  sigset_t waiting;
  return sigpending(&waiting) == 0 && sigismember(&waiting, SIGCONT) == 1;
}

// The first process of a PID namespace whose process group lies outside it
// (a shell's job there): the kernel drops every signal it sends itself
// without a handler, stops included.
bool firstProcessOfANamespaceJob() { return getpid() == 1 && getpgrp() == 0; }

// A stop that the kernel dropped: the first process of a PID namespace
// cannot stop itself, as it cannot die of a signal it sends itself. Where
// its process group lies outside the namespace (`unshare -pf stack-demo`
// as a shell's job, stopped with it), it sleeps instead, as stopped, until
// a continue (`fg`, `bg`) or a close request; everything else waits, as it
// would for a stopped process. A group of its own inside the namespace (the
// session leader there) has no shell to continue it: as any orphaned
// group, it does not stop at all.
void sleepAsStopped() {
  sigset_t wakes;
  sigfillset(&wakes);
  for (int signal : {SIGCONT, SIGHUP, SIGTERM}) sigdelset(&wakes, signal);
  pselect(0, nullptr, nullptr, nullptr, nullptr, &wakes);
}

// Ctrl+Z, or a terminal that the program may not touch from the background
// (SIGTTOU under `stty tostop`): the terminal goes back to the shell as it
// was, the program stops as it would by default, and takes the terminal
// again once it continues in the foreground (an orphaned process group does
// not stop at all). A continue that came while this ran came after the
// stop: the stop is then not raised, since raising it would discard that
// continue (the kernel drops a waiting SIGCONT on every stop signal) and
// leave the program stopped. A stop taken is followed by that continue,
// held back here until the handler returns.
extern "C" void onStop(int signal) {
  restoreTerminal();
  if (!continueWaiting()) {
    raise(signal);
    if (!continueWaiting() && firstProcessOfANamespaceJob()) sleepAsStopped();
  }
  catchSignal(signal, onStop, kOneShot, nullptr);
  applyKeyMode();
}

// `fg` after a stop of any kind, or after starting in the background.
extern "C" void onContinue(int /*signal*/) { applyKeyMode(); }

// Every signal whose default action ends the process, but for the close
// requests; the real-time signals are added at run time.
constexpr int kFatalSignals[] = {
    SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGSYS,    SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,    SIGTRAP,
#ifdef SIGPOLL  // SIGIO on Linux; the BSDs' SIGIO is ignored by default
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// The real-time signals, where there are any (macOS has none).
#ifdef SIGRTMIN
int firstRealTimeSignal() { return SIGRTMIN; }
int lastRealTimeSignal() { return SIGRTMAX; }
#else
int firstRealTimeSignal() { return 1; }
int lastRealTimeSignal() { return 0; }
#endif

std::vector<int> fatalSignals() {
  std::vector<int> signals(std::begin(kFatalSignals), std::end(kFatalSignals));
  for (int signal = firstRealTimeSignal(); signal <= lastRealTimeSignal(); ++signal) {
    signals.push_back(signal);
  }
  return signals;
}

// One handler for a set of signals, for one scope. A signal that was ignored
// when the program started (nohup, trap '' INT) stays ignored.
class CaughtSignals {
 public:
  CaughtSignals(const std::vector<int>& signals, void (*handler)(int), int flags = 0) {
    for (int signal : signals) {
      struct sigaction previous {};
      if (sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
      catchSignal(signal, handler, flags, nullptr);
      previous_.emplace_back(signal, previous);
    }
  }
  ~CaughtSignals() {
    for (auto it = previous_.rbegin(); it != previous_.rend(); ++it) {
      sigaction(it->first, &it->second, nullptr);
    }
  }
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> previous_;
};

// The wake signals held back for one scope; wait() lets them in while it
// waits.
class WakeSignalsHeld {
 public:
  WakeSignalsHeld() {
    const sigset_t wake = wakeSignals();
    pthread_sigmask(SIG_BLOCK, &wake, &open_);
  }
  ~WakeSignalsHeld() { pthread_sigmask(SIG_SETMASK, &open_, nullptr); }
  WakeSignalsHeld(const WakeSignalsHeld&) = delete;
  WakeSignalsHeld& operator=(const WakeSignalsHeld&) = delete;

  // Until `fd` (none when -1) is ready, a signal comes (-1, EINTR) or the
  // timeout (none when null) passes (0). select(), not poll(): macOS's
  // poll() does not serve terminals.
  int wait(int fd, bool forWriting, const timespec* timeout) const {
    fd_set ready;
    FD_ZERO(&ready);
    if (fd >= 0) FD_SET(fd, &ready);
    return pselect(fd + 1, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr, nullptr,
                   timeout, &open_);
  }

 private:
  sigset_t open_{};
};

// A terminal on standard input while the program has no controlling
// terminal at all (`setsid stack-demo`): it belongs to another session,
// whose shell reads it and from which no Ctrl+C, Ctrl+Z or hang-up reaches
// the program. The program leaves it alone: no key mode, and no key wait.
// Without a descriptor to spare to ask with, the terminal counts as ours.
bool terminalOfAnotherSession() {
  if (isatty(kInput) == 0 || tcgetpgrp(kInput) >= 0) return false;
  const int controlling = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (controlling >= 0) {
    close(controlling);
    return false;
  }
  return errno == ENXIO;
}

// The terminal in key mode for one scope, whenever the program is in the
// foreground, unless the terminal is another session's.
class KeyMode {
 public:
  explicit KeyMode(bool anotherSessions) {
    if (anotherSessions) return;
    WakeSignalsHeld held;
    noteWhetherInputIsTheControllingTerminal();
    keyModeWanted = 1;
    applyKeyMode();
  }
  ~KeyMode() {
    WakeSignalsHeld held;
    keyModeWanted = 0;
    restoreTerminal();
  }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;
};

// False on a close request or when standard output fails otherwise.
bool outputWritable() {
  WakeSignalsHeld held;
  for (;;) {
    if (closeRequested != 0) return false;
    if (held.wait(kOutput, true, nullptr) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Each write waits until standard output can take bytes: a terminal held
// with Ctrl+S, a full pipe or a non-blocking output that is momentarily full
// is waited for, and a close request during that wait ends the writing.
// Under `stty tostop` a write from the background is answered with SIGTTOU
// and restarted once the signal is handled; caught, it stops the program as
// Ctrl+Z does, also where the kernel would drop it.
void writeAll(const char* data, std::size_t size) {
  while (size > 0 && outputWritable()) {
    ssize_t written = 0;
    {
      CaughtSignals stopsForOutput{{SIGTTOU}, onStop, kOneShot};
      written = write(kOutput, data, size);
    }
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return;
    }
  }
}

// How often a program in the background looks whether it has the terminal,
// where it cannot stop as below: bash and zsh hand a running job the
// terminal with tcsetpgrp() alone, no SIGCONT, and no signal tells the
// program that its session leader has let go of the terminal either; it may
// not read the terminal to find out. Each look is a few system calls, and
// the key mode comes at most this long after `fg`.
constexpr timespec kBackgroundLook{0, 50'000'000};

// A read of the terminal from the background stops the job: SIGTTIN to its
// whole process group, as the terminal sends it, so that a pipeline stops
// together and the shell sees the job stopped. The program stops so without
// reading, and a key typed meanwhile stays for the shell. Every shell
// continues a stopped job on `fg`, whereas bash and zsh give a running one
// the terminal alone; and a relay between the terminal and the program
// (sudo on a pseudo-terminal of its own) hands the program its terminal
// only on such a continue, or when the program stops for the terminal.
//
// The stop is let in together with the signals that came before it, and
// Linux hands out the lower numbers first: a close request that came just
// before (SIGHUP, SIGTERM) runs its handler first, which drops the stop.
// The system discards the stop for an orphaned group, which has no shell to
// continue it, and a SIGTTIN ignored at start stays ignored: the looks go
// on then. The first process of a PID namespace cannot stop; it leaves the
// rest of its group (the runner, outside) running, and sleeps instead.
void stopAsAReadWould(const WakeSignalsHeld& held) {
  struct sigaction current {};
  if (sigaction(SIGTTIN, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  if (firstProcessOfANamespaceJob()) return;
  SignalHeld stopWaits(SIGTTIN);
  kill(0, SIGTTIN);
  constexpr timespec kNoTime{0, 0};
  held.wait(-1, false, &kNoTime);
}

// True once standard input has a byte, an end of file or an error for us;
// false on a close request or once the terminal is gone. A terminal is read
// only in the foreground, and in key mode whenever the program can set it.
bool inputArrives(bool terminal) {
  WakeSignalsHeld held;
  for (;;) {
    if (closeRequested != 0) return false;
    if (terminal && !inForeground()) {
      if (terminalGone()) return false;
      // Signals first: a close request sent with a continue (`kill %1`)
      // is taken before another stop could hold it back. The look again
      // comes just before the stop, as the terminal's own comes just
      // before the signal; the terminal goes back as it was, as on Ctrl+Z,
      // also where the program runs on (left there by a launcher).
      if (held.wait(-1, false, &kBackgroundLook) == 0 && !inForeground()) {
        restoreTerminal();
        stopAsAReadWould(held);
      }
      continue;
    }
    if (terminal) applyKeyMode();
    if (held.wait(kInput, false, nullptr) >= 0 || errno != EINTR) return true;
  }
}

enum class Read { byte, nothing, failed };

// Nothing: end of file, a terminal with nothing to read, a close request
// that interrupts the read, or a terminal whose foreground was lost since
// the look (its read refused with EIO while SIGTTIN is held back).
Read readByte(unsigned char& byte) {
  SignalHeld readStops(SIGTTIN);
  for (;;) {
    const ssize_t got = read(kInput, &byte, 1);
    if (got == 1) return Read::byte;
    if (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK) return Read::nothing;
    if (errno == EIO && isatty(kInput) != 0 && !terminalGone() && !inForeground()) {
      return Read::nothing;
    }
    if (errno != EINTR) return Read::failed;
    if (closeRequested != 0) return Read::nothing;
  }
}

// The next byte of the same key, if one follows at once.
bool nextByte(unsigned char& byte) {
  WakeSignalsHeld held;
  return closeRequested == 0 && held.wait(kInput, false, &kKeyGap) > 0 &&
         readByte(byte) == Read::byte;
}

bool isParameterByte(unsigned char byte) { return byte >= 0x30 && byte <= 0x3f; }
bool isIntermediateByte(unsigned char byte) { return byte >= 0x20 && byte <= 0x2f; }
bool isContinuationByte(unsigned char byte) { return byte >= 0x80 && byte <= 0xbf; }

int utf8ContinuationBytes(unsigned char lead) {
  if (lead >= 0xf0 && lead <= 0xf7) return 3;
  if (lead >= 0xe0) return lead <= 0xef ? 2 : 0;
  if (lead >= 0xc0) return 1;
  return 0;
}

// A byte read that cannot continue the key is taken with it: giving it back
// (TIOCSTI) would queue it behind whatever else arrives meanwhile, and a
// paste still arriving would be cut into or reordered.
//
// The rest of a character, up to and with the first byte that cannot
// continue it.
void takeCharacterTail(unsigned char lead) {
  unsigned char byte = 0;
  for (int left = utf8ContinuationBytes(lead); left > 0 && nextByte(byte); --left) {
    if (!isContinuationByte(byte)) return;
  }
}

// What follows CSI (ESC [) or SS3 (ESC O): parameter bytes, then
// intermediate bytes, then one final byte, or the byte of another class that
// cuts the sequence short.
void takeControlSequence(bool csi) {
  unsigned char byte = 0;
  if (!nextByte(byte)) return;
  if (csi && byte == '[') {  // the Linux console's F1 to F5: ESC [ [ letter
    nextByte(byte);
    return;
  }
  bool intermediates = false;
  while (isIntermediateByte(byte) || (isParameterByte(byte) && !intermediates)) {
    intermediates = intermediates || isIntermediateByte(byte);
    if (!nextByte(byte)) return;
  }
}

// The rest of a key that began with ESC: nothing (Esc), a control sequence,
// or Alt with a key; a second ESC is Meta with any of these.
void takeEscapeTail(bool afterMeta) {
  unsigned char byte = 0;
  if (!nextByte(byte)) return;
  if (byte == kEsc && !afterMeta) {
    takeEscapeTail(true);
  } else if (byte == '[' || byte == 'O') {
    takeControlSequence(byte == '[');
  } else {
    takeCharacterTail(byte);
  }
}

// Reads exactly one key, so that the keys after it stay for the next reader.
// Nothing when there was none to read after all.
Read takeKey() {
  unsigned char first = 0;
  const Read got = readByte(first);
  if (got != Read::byte) return got;
  if (first == kEsc) {
    takeEscapeTail(false);
  } else {
    takeCharacterTail(first);
  }
  return Read::byte;
}

// The close requests as the key press, for one scope. The process ends soon
// after: from the key press on, a close request must change nothing, so they
// stay held back once their handler is gone (one that waits dies with the
// process).
class CloseRequestsAsKey {
 public:
  ~CloseRequestsAsKey() {
    const sigset_t requests = closeRequests();
    pthread_sigmask(SIG_BLOCK, &requests, nullptr);
  }

 private:
  static sigset_t closeRequests() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    return set;
  }
  CaughtSignals caught_{{SIGHUP, SIGTERM}, onCloseRequest};
};

// Opened for writing only (`stack-demo 0>/dev/tty`, a pipe's writing end),
// or not open at all: select() may call it ready while every read fails, or
// never call it ready.
bool inputReadable() {
  const int flags = fcntl(kInput, F_GETFL);
  return flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
}

}  // namespace

struct Console::Platform {
  // A reader that has gone away, or a file grown to its size limit, must not
  // kill the program: its writes fail and are ignored instead.
  CaughtSignals failedWrites{{SIGPIPE, SIGXFSZ}, SIG_IGN};
  CloseRequestsAsKey closeRequests;
  CaughtSignals fatal{fatalSignals(), onFatalSignal, kOneShot};
  CaughtSignals stops{{SIGTSTP}, onStop, kOneShot};
  CaughtSignals continues{{SIGCONT}, onContinue};
  const bool anotherSessionsTerminal = terminalOfAnotherSession();
  KeyMode keyMode{anotherSessionsTerminal};  // last: undone before any handler goes
};

Console::Console() : platform_(std::make_unique<Platform>()) {}

Console::~Console() = default;

void Console::printLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  writeAll(line.data(), line.size());
}

void Console::waitForKey() {
  if (!inputReadable() || platform_->anotherSessionsTerminal) return;
  if (isatty(kInput) == 0) {
    unsigned char byte = 0;
    if (inputArrives(false)) readByte(byte);  // one byte, end of file or an error
    return;
  }
  // A key that another reader took first leaves nothing to read: the wait
  // goes on, unless that was the terminal going away. A failed read ends it.
  while (inputArrives(true) && takeKey() == Read::nothing && !terminalGone()) {
  }
}

}  // namespace lockstack::demo
