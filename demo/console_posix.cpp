// The console on POSIX systems: standard output for the lines, the terminal
// on standard input for the key.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "demo/console.hpp"

namespace lockstack::demo {
namespace {

constexpr int kInput = STDIN_FILENO;
constexpr int kOutput = STDOUT_FILENO;

// The bytes of one key arrive together. A byte that takes longer belongs to
// the next key, and ESC with nothing after it is the Esc key itself.
constexpr int kKeyGapMs = 40;

// Written by the close-request handler, read by the wait: a self-pipe, so a
// request at any moment ends the wait, even one that comes just before it.
volatile std::sig_atomic_t wakeWriteFd = -1;

// The terminal's own mode, put back by the interrupt handler.
termios terminalAsFound{};

extern "C" void onCloseRequest(int /*signal*/) {
  const int savedErrno = errno;
  const char byte = 1;
  static_cast<void>(write(wakeWriteFd, &byte, 1));
  errno = savedErrno;
}

// Ctrl+C and Ctrl+\ keep their default effect; the terminal is put back first
// so that the shell does not inherit a terminal without echo. The handler is
// installed with SA_RESETHAND | SA_NODEFER, so raise() applies the default.
extern "C" void onInterrupt(int signal) {
  tcsetattr(kInput, TCSANOW, &terminalAsFound);
  raise(signal);
}

// The interrupt handler runs once, and its re-raise is not held back.
constexpr int kOneShot = static_cast<int>(SA_RESETHAND | SA_NODEFER);

// A signal's disposition for one scope.
class ScopedSignal {
 public:
  ScopedSignal(int signal, void (*handler)(int), int flags = 0) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal_, &action, &previous_);
  }
  ~ScopedSignal() { sigaction(signal_, &previous_, nullptr); }
  ScopedSignal(const ScopedSignal&) = delete;
  ScopedSignal& operator=(const ScopedSignal&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

// A file descriptor above the standard three: with standard input or output
// closed, a new descriptor would otherwise take its number.
int aboveStandardFds(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

class WakePipe {
 public:
  WakePipe() {
    int fds[2];
    if (pipe(fds) != 0) return;
    readFd_ = aboveStandardFds(fds[0]);
    writeFd_ = aboveStandardFds(fds[1]);
    for (int fd : {readFd_, writeFd_}) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    wakeWriteFd = writeFd_;
  }
  ~WakePipe() {
    wakeWriteFd = -1;
    for (int fd : {readFd_, writeFd_}) {
      if (fd >= 0) close(fd);
    }
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;

  int readFd() const { return readFd_; }

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
};

// The terminal in non-canonical mode without echo, for one scope. The
// switch does not discard input: keys typed while the lines were printing
// are read as the key press.
class KeyMode {
 public:
  KeyMode() : interrupt_(SIGINT, onInterrupt, kOneShot), quit_(SIGQUIT, onInterrupt, kOneShot) {
    termios keys = terminalAsFound;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(kInput, TCSANOW, &keys);
  }
  ~KeyMode() { tcsetattr(kInput, TCSANOW, &terminalAsFound); }
  KeyMode(const KeyMode&) = delete;
  KeyMode& operator=(const KeyMode&) = delete;

 private:
  ScopedSignal interrupt_;
  ScopedSignal quit_;
};

void writeAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(kOutput, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// True once standard input has a byte, an end of file or an error for us;
// false on a close request.
bool inputArrives(int wakeFd) {
  pollfd fds[] = {{kInput, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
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
  pollfd input{kInput, POLLIN, 0};
  return poll(&input, 1, kKeyGapMs) == 1 && readByte(byte);
}

bool isFinalByte(unsigned char byte) { return byte >= 0x40 && byte <= 0x7e; }

// The rest of a key that began with ESC: a CSI sequence (ESC [ parameters
// final), an SS3 one (ESC O x), Alt with a key (ESC x), or nothing: Esc.
void takeEscapeTail() {
  unsigned char byte = 0;
  if (!nextByte(byte)) return;
  if (byte == 'O') {
    nextByte(byte);
  } else if (byte == '[') {
    if (!nextByte(byte)) return;
    if (byte == '[') {  // the Linux console's F1 to F5: ESC [ [ letter
      nextByte(byte);
      return;
    }
    while (!isFinalByte(byte) && nextByte(byte)) {
    }
  }
}

int utf8ContinuationBytes(unsigned char lead) {
  if (lead >= 0xf0 && lead <= 0xf7) return 3;
  if (lead >= 0xe0) return lead <= 0xef ? 2 : 0;
  if (lead >= 0xc0) return 1;
  return 0;
}

// Reads exactly one key, so that the keys after it stay for the next reader.
void takeKey() {
  unsigned char first = 0;
  if (!readByte(first)) return;
  if (first == 0x1b) {
    takeEscapeTail();
    return;
  }
  unsigned char byte = 0;
  for (int i = utf8ContinuationBytes(first); i > 0 && nextByte(byte); --i) {
  }
}

}  // namespace

struct Console::Platform {
  // A reader that has gone away must not kill the program: its writes fail
  // and are ignored instead.
  ScopedSignal brokenPipe{SIGPIPE, SIG_IGN};
  WakePipe wake;
  ScopedSignal hangUp{SIGHUP, onCloseRequest};
  ScopedSignal terminate{SIGTERM, onCloseRequest};
};

Console::Console() : platform_(std::make_unique<Platform>()) {}

Console::~Console() = default;

void Console::printLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  writeAll(line.data(), line.size());
}

void Console::waitForKey() {
  if (tcgetattr(kInput, &terminalAsFound) != 0) {
    // Not a terminal: one byte, or end of file, or an error ends the wait.
    unsigned char byte = 0;
    if (inputArrives(platform_->wake.readFd())) readByte(byte);
    return;
  }
  KeyMode keyMode;
  if (inputArrives(platform_->wake.readFd())) takeKey();
}

}  // namespace lockstack::demo
