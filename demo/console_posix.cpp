// The console on POSIX systems: standard output for the lines, the terminal
// on standard input for the key.
//
// From the first line to the end the terminal is in key mode (no echo, no
// line editing), so that a key typed early is neither echoed nor held for
// Enter. Every change to the terminal goes through applyKeyMode() and every
// undo through restoreTerminal(); the KeyMode object pairs them for the run,
// and the signal handlers use the same two on every other way out.
#include <sys/ioctl.h>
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
volatile std::sig_atomic_t keyModeOn = 0;      // the terminal is in key mode now
termios terminalAsFound{};

// A process group that is not the foreground group of its controlling
// terminal may not set that terminal's mode or read it: it would be stopped
// (SIGTTOU, SIGTTIN). A terminal that is not the controlling one has no such
// rule (tcgetpgrp() fails with ENOTTY).
bool inForeground() {
  const int savedErrno = errno;
  const pid_t foreground = tcgetpgrp(kInput);
  const bool ours = foreground == getpgrp() || (foreground < 0 && errno == ENOTTY);
  errno = savedErrno;
  return ours;
}

// Async-signal-safe, as restoreTerminal() is: the handlers call both.
// Both leave errno as they found it.
void applyKeyMode() {
  if (keyModeWanted == 0 || keyModeOn != 0 || !inForeground()) return;
  const int savedErrno = errno;
  // Read afresh each time: while the program was stopped, the shell may
  // have set the terminal as it likes it.
  if (tcgetattr(kInput, &terminalAsFound) == 0) {
    termios keys = terminalAsFound;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    keyModeOn = 1;  // before the change: a signal in between must undo it
    tcsetattr(kInput, TCSANOW, &keys);
  }
  errno = savedErrno;
}

void restoreTerminal() {
  if (keyModeOn == 0) return;
  const int savedErrno = errno;
  if (inForeground()) tcsetattr(kInput, TCSANOW, &terminalAsFound);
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

extern "C" void onCloseRequest(int /*signal*/) { closeRequested = 1; }

// A handler that runs once and whose re-raise is not held back, so that
// raise() applies the default action.
constexpr int kOneShot = static_cast<int>(SA_RESETHAND | SA_NODEFER);

// Ctrl+C, Ctrl+\ and every other signal that ends the process keep their
// default effect; the terminal is put back first, so that the shell does
// not inherit it without echo.
extern "C" void onFatalSignal(int signal) {
  restoreTerminal();
  raise(signal);
}

void catchSignal(int signal, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = wakeSignals();
  sigdelset(&action.sa_mask, signal);
  sigaction(signal, &action, previous);
}

// Ctrl+Z: the terminal goes back to the shell as it was, the program stops
// as it would by default, and takes the terminal again once it continues in
// the foreground (an orphaned process group does not stop at all).
extern "C" void onStop(int signal) {
  restoreTerminal();
  raise(signal);
  catchSignal(signal, onStop, kOneShot, nullptr);
  applyKeyMode();
}

// `fg` after a stop, or after starting in the background.
extern "C" void onContinue(int /*signal*/) { applyKeyMode(); }

// Every signal whose default action ends the process, but for the close
// requests; the real-time signals are added at run time.
constexpr int kFatalSignals[] = {
    SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
    SIGXFSZ,   SIGSYS,  SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGTRAP,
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

// The terminal in key mode for one scope, whenever the program is in the
// foreground.
class KeyMode {
 public:
  KeyMode() {
    WakeSignalsHeld held;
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
void writeAll(const char* data, std::size_t size) {
  while (size > 0 && outputWritable()) {
    const ssize_t written = write(kOutput, data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
    } else if (written == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return;
    }
  }
}

// True once standard input has a byte, an end of file or an error for us;
// false on a close request. A terminal is read only in the foreground.
bool inputArrives(bool terminal) {
  WakeSignalsHeld held;
  for (;;) {
    if (closeRequested != 0) return false;
    const int fd = terminal && !inForeground() ? -1 : kInput;
    if (held.wait(fd, false, nullptr) >= 0 || errno != EINTR) return true;
  }
}

bool readByte(unsigned char& byte) {
  for (;;) {
    const ssize_t got = read(kInput, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// The next byte of the same key, if one follows at once.
bool nextByte(unsigned char& byte) {
  WakeSignalsHeld held;
  return closeRequested == 0 && held.wait(kInput, false, &kKeyGap) > 0 && readByte(byte);
}

// A byte read that begins the next key goes back into the terminal's input.
// TIOCSTI queues at the end, so whatever was waiting behind it goes round
// after it. Where the system forbids TIOCSTI, that one byte is lost.
void putBack(unsigned char byte) {
  int behind = 0;
  if (ioctl(kInput, FIONREAD, &behind) != 0 || ioctl(kInput, TIOCSTI, &byte) != 0) return;
  for (unsigned char next = 0; behind > 0 && readByte(next); --behind) {
    ioctl(kInput, TIOCSTI, &next);
  }
}

bool isParameterByte(unsigned char byte) { return byte >= 0x30 && byte <= 0x3f; }
bool isIntermediateByte(unsigned char byte) { return byte >= 0x20 && byte <= 0x2f; }
bool isFinalByte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7e; }
bool isContinuationByte(unsigned char byte) { return byte >= 0x80 && byte <= 0xbf; }

int utf8ContinuationBytes(unsigned char lead) {
  if (lead >= 0xf0 && lead <= 0xf7) return 3;
  if (lead >= 0xe0) return lead <= 0xef ? 2 : 0;
  if (lead >= 0xc0) return 1;
  return 0;
}

// The rest of a character, up to the first byte that cannot continue it.
void takeCharacterTail(unsigned char lead) {
  unsigned char byte = 0;
  for (int left = utf8ContinuationBytes(lead); left > 0 && nextByte(byte); --left) {
    if (!isContinuationByte(byte)) {
      putBack(byte);
      return;
    }
  }
}

// What follows CSI (ESC [) or SS3 (ESC O): parameter bytes, then
// intermediate bytes, then one final byte.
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
  if (!isFinalByte(byte)) putBack(byte);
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
void takeKey() {
  unsigned char first = 0;
  if (!readByte(first)) return;
  if (first == kEsc) {
    takeEscapeTail(false);
  } else {
    takeCharacterTail(first);
  }
}

}  // namespace

struct Console::Platform {
  // A reader that has gone away must not kill the program: its writes fail
  // and are ignored instead.
  CaughtSignals brokenPipe{{SIGPIPE}, SIG_IGN};
  CaughtSignals closeRequests{{SIGHUP, SIGTERM}, onCloseRequest};
  CaughtSignals fatal{fatalSignals(), onFatalSignal, kOneShot};
  CaughtSignals stops{{SIGTSTP}, onStop, kOneShot};
  CaughtSignals continues{{SIGCONT}, onContinue};
  KeyMode keyMode;  // last: undone before any handler goes
};

Console::Console() : platform_(std::make_unique<Platform>()) {}

Console::~Console() = default;

void Console::printLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  writeAll(line.data(), line.size());
}

void Console::waitForKey() {
  const bool terminal = isatty(kInput) != 0;
  if (!inputArrives(terminal)) return;
  unsigned char byte = 0;
  if (terminal) {
    takeKey();
  } else {
    readByte(byte);  // one byte, or end of file, or an error: no key to tell apart
  }
}

}  // namespace lockstack::demo
