// The key wait on a real terminal: the program runs on a pseudo-terminal
// whose master side plays the keyboard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/demo_process.hpp"
#include "tests/support/emulator.hpp"
#include "tests/support/expected_output.hpp"
#include "tests/support/signal_process.hpp"
#include "tests/support/valgrind.hpp"

namespace lockstack::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class KeyWait : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(tcgetattr(slave_, &asFound_), 0);
    screen_.clear();
  }
  void TearDown() override {
    closeMaster();
    for (int* fd : {&slave_, &otherMaster_, &otherSlave_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  void start(const Launch& launch = {}) { startWithOutput(slave_, launch); }
  // Not controlling: the program's controlling terminal is another one,
  // whatever the test runner has.
  void startWithOutput(int output, const Launch& launch = {}, bool controlling = true) {
    StandardStreams streams{slave_, output, slave_, controlling};
    if (!controlling) streams.controllingTerminal = otherTerminal();
    demo_ = std::make_unique<DemoProcess>(streams, launch);
  }

  // A second terminal, for the program's controlling one.
  int otherTerminal() {
    if (otherMaster_ < 0) {
      EXPECT_EQ(openpty(&otherMaster_, &otherSlave_, nullptr, nullptr, nullptr), 0);
      fcntl(otherMaster_, F_SETFD, FD_CLOEXEC);
      fcntl(otherSlave_, F_SETFD, FD_CLOEXEC);
    }
    return otherSlave_;
  }

  // A fresh terminal, and the program on it waiting for its key.
  void restartWaiting(const Launch& launch = {}) {
    TearDown();
    SetUp();
    start(launch);
    awaitKeyMode();
  }

  // By typing `key` when given, else by kill().
  void send(int signal, const char* key) {
    if (key != nullptr) {
      type(key);
    } else {
      ASSERT_TRUE(signalProcess(demo_->pid(), signal)) << signalName(signal);
    }
  }

  void type(const std::string& keys) const {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // The program has switched the terminal for the key: from here on a key
  // typed is read as the key press, not as part of a line.
  void awaitKeyMode() {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    termios mode{};
    while (steady_clock::now() < deadline) {
      drainScreen();
      if (tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) return;
      std::this_thread::sleep_for(milliseconds(1));
    }
    FAIL() << "the program never switched the terminal for its key wait";
  }

  void awaitScreen(const std::string& text) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (drainScreen().find(text) == std::string::npos) {
      if (steady_clock::now() > deadline) FAIL() << "never shown: " << text;
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  void awaitTerminalAsFound() {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (!terminalAsFound()) {
      if (steady_clock::now() > deadline) FAIL() << "the terminal was not put back";
      drainScreen();
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  // What the program wrote to the terminal so far. Reading it also keeps
  // the program from blocking on a full terminal.
  const std::string& drainScreen() {
    char buffer[1024];
    pollfd screen{master_, POLLIN, 0};
    while (poll(&screen, 1, 0) == 1 && (screen.revents & POLLIN) != 0) {
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) break;
      screen_.append(buffer, static_cast<std::size_t>(got));
    }
    return screen_;
  }

  // Whatever is left in the terminal's input for the next reader.
  std::string leftInput() const {
    termios peek{};
    tcgetattr(slave_, &peek);
    peek.c_lflag &= static_cast<tcflag_t>(~ICANON);
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 1;
    tcsetattr(slave_, TCSANOW, &peek);
    std::string left;
    char buffer[64];
    for (ssize_t got; (got = read(slave_, buffer, sizeof buffer)) > 0;)
      left.append(buffer, static_cast<std::size_t>(got));
    return left;
  }

  bool terminalAsFound() { return terminalIn(asFound_); }
  bool terminalIn(const termios& mode) const {
    termios now{};
    return tcgetattr(slave_, &now) == 0 && sameMode(now, mode);
  }

  // Bytes waiting in the terminal's input queue.
  int queued() const {
    int count = 0;
    return ioctl(slave_, FIONREAD, &count) == 0 ? count : -1;
  }

  ExitStatus finish() {
    drainScreen();
    return demo_->wait();
  }

  // Once the program waits in key mode, types `keys`: the program ends with
  // status 0, the terminal as found, and `left` still there.
  void expectKeyTakenLeaving(const std::string& keys, const std::string& left) {
    awaitKeyMode();
    type(keys);
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_TRUE(terminalAsFound());
    EXPECT_EQ(leftInput(), left);
  }

  // Once the program waits in key mode, types `key`: the program ends with
  // status 0, the key unechoed and the terminal as found.
  void expectKeyTakenUnechoed(const std::string& key) {
    awaitKeyMode();
    const std::size_t before = drainScreen().size();
    type(key);
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_EQ(drainScreen().find(key, before), std::string::npos) << "the key was echoed";
    EXPECT_TRUE(terminalAsFound());
  }

  void closeMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  int master_ = -1;
  int slave_ = -1;
  int otherMaster_ = -1;
  int otherSlave_ = -1;
  termios asFound_{};
  std::string screen_;
  std::unique_ptr<DemoProcess> demo_;
};

constexpr const char* kLastLine = "And that's all!";

class KeyForms : public KeyWait {
 protected:
  // Each key is typed in one write with what follows it: the key is taken
  // whole and nothing after it, which stays for whoever reads next; but a
  // byte that cannot continue the key goes with it.
  void expectEachKeyTakenWhole(const Launch& launch) {
    const struct {
      const char* name;
      std::string typed;
      std::string left = "z";
    } keys[] = {
        {"letter", "qz"},
        {"space", " z"},
        {"enter", "\rz"},
        {"up arrow", "\x1b[Az"},
        {"page down", "\x1b[6~z"},
        {"F5", "\x1b[15~z"},
        {"shift+F5", "\x1b[15;2~z"},
        {"F1 (SS3)", "\x1bOPz"},
        {"F1 (Linux console)", "\x1b[[Az"},
        {"two-byte character", "\xc3\xa9z"},
        {"three-byte character", "\xe2\x82\xacz"},
        {"four-byte character", "\xf0\x9f\x99\x82z"},
        {"Alt with a letter", "\x1bxz"},
        {"Alt with a two-byte character", "\x1b\xc3\xa9z"},
        {"Alt with a three-byte character", "\x1b\xe2\x82\xacz"},
        {"Meta with a sequence", "\x1b\x1b[Az"},
        {"SS3 with a parameter", "\x1bO2Pz"},
        // rxvt's Shift+Delete, then Up: "$" is an intermediate byte, so that
        // a final byte right after it would belong to the sequence.
        {"CSI with an intermediate byte", "\x1b[3$\x1b[A", "[A"},
        {"a lead byte without its continuation", "\xc3zy", "y"},
        {"Latin-1 e9, not UTF-8",
         "\xe9"
         "abz",
         "bz"},
        {"a sequence cut by a byte of no class", "\x1b[1\x7fz"},
        {"rxvt's Ctrl+Shift+F1, final byte @", "\x1b[23@z"},
        {"SS3 whose final byte is [", "\x1bO[z"},
        {"a character ending on the last continuation byte", "\xc3\xbfz"},
        // No character begins with F8 to FF: the continuation byte after
        // one is a key of its own.
        {"lead byte f8, which no character has", "\xf8\x80z", "\x80z"},
        {"lead byte ff, which no character has", "\xff\x80z", "\x80z"},
        {"three ESCs: Meta with Alt and Esc", "\x1b\x1b\x1bz"},
        // Literal next where IEXTEN is on (the BSDs; Linux only in
        // canonical mode).
        {"Ctrl+V", "\x16z"},
    };
    for (const auto& k : keys) {
      SCOPED_TRACE(k.name);
      restartWaiting(launch);
      type(k.typed);
      const ExitStatus status = finish();
      EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
      EXPECT_EQ(leftInput(), k.left);
    }
  }

  void expectEscAloneEndsTheWait(const Launch& launch) {
    restartWaiting(launch);
    type("\x1b");
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    type("z");
    EXPECT_EQ(leftInput(), "z");
  }
};

TEST_F(KeyForms, EachKeyIsTakenWhole) { expectEachKeyTakenWhole({}); }

TEST_F(KeyForms, EscAloneEndsTheWait) { expectEscAloneEndsTheWait({}); }

// macOS's poll() reports POLLNVAL for a terminal; the wait must not rely on it.
TEST_F(KeyForms, KeysAreTakenWholeWherePollFailsOnTerminals) {
#ifdef LOCKSTACK_POLL_INTERPOSER_PATH
  Launch launch;
  launch.preload = LOCKSTACK_POLL_INTERPOSER_PATH;
  expectEachKeyTakenWhole(launch);
  expectEscAloneEndsTheWait(launch);
#else
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizers' runtime";
#endif
}

// A terminal that is not the program's controlling one knows no foreground
// and no background: the program reads its key there as on its own.
TEST_F(KeyWait, KeyIsTakenFromATerminalThatIsNotTheControllingOne) {
  startWithOutput(slave_, {}, false);
  expectKeyTakenLeaving("qz", "z");
}

// A paste after a key whose last byte cannot continue it (a Latin-1 é),
// with the terminal's input queue full (Linux's holds 4095 bytes) and more
// waiting behind it: the paste's first byte is taken with the key, and
// every other byte stays as typed. The program is held still while the
// paste arrives, so that the queue is full when it reads.
class Paste : public KeyWait {
 protected:
  Paste() {
    for (std::size_t i = 0; i < paste_.size(); ++i) paste_[i] = "0123456789abcdef"[i % 16];
  }

  // The held program continued once the terminal's input queue is full.
  void continueOnceTheQueueIsFull() {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (queued() < 4000 && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_GE(queued(), 4000) << "the paste never filled the input queue";
    ASSERT_TRUE(signalProcess(demo_->pid(), SIGCONT));
  }

  // Status 0, and the paste left whole and in order but its first byte.
  void expectThePasteLeftButItsFirstByte() {
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    const std::string left = leftInput();
    EXPECT_EQ(left.size(), paste_.size() - 1);
    EXPECT_TRUE(left == paste_.substr(1)) << "the paste was cut into or reordered";
  }

  std::string paste_ = std::string(6000, ' ');
};

TEST_F(Paste, PasteThatFillsTheInputQueueStaysWholeAndInOrder) {
  start();
  awaitKeyMode();
  ASSERT_TRUE(demo_->stop());
  type("\xe9" + paste_);
  continueOnceTheQueueIsFull();
  expectThePasteLeftButItsFirstByte();
}

// A paste whose first byte cannot continue the key before it (a Latin-1 é),
// the rest of it arriving while that byte would be given back: the program
// is held (by a preloaded ioctl()) at the give-back, if it makes one, while
// the rest arrives. Nothing behind the key's byte is lost or reordered.
TEST_F(Paste, PasteArrivingDuringTheGiveBackStaysWholeAndInOrder) {
#ifdef LOCKSTACK_STOP_AT_GIVE_BACK_PATH
  Launch launch;
  launch.preload = LOCKSTACK_STOP_AT_GIVE_BACK_PATH;
  start(launch);
  awaitKeyMode();
  ASSERT_TRUE(demo_->stop());
  type("\xe9" + paste_.substr(0, 50));
  ASSERT_TRUE(signalProcess(demo_->pid(), SIGCONT));
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(demo_->pid()), &info, WEXITED | WSTOPPED | WNOWAIT), 0);
  type(paste_.substr(50));
  if (info.si_code == CLD_STOPPED) continueOnceTheQueueIsFull();
  expectThePasteLeftButItsFirstByte();
#else
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizers' runtime";
#endif
}

// Another reader of the terminal takes the key that select reported, before
// the program reads it (played by a preloaded pselect()): the wait goes on,
// and a close request still ends it at once, whether it comes while the
// program's read would wait or just before that read.
TEST_F(KeyWait, CloseRequestEndsTheWaitAfterAnotherReaderTookTheKey) {
#ifdef LOCKSTACK_ANOTHER_READER_PATH
  const struct {
    const char* name;
    const char* reader;
    int signal;  // sent by the test; 0: by the reader, just before the read
  } cases[] = {{"SIGTERM later", LOCKSTACK_ANOTHER_READER_PATH, SIGTERM},
               {"SIGHUP later", LOCKSTACK_ANOTHER_READER_PATH, SIGHUP},
               {"SIGTERM just before the read", LOCKSTACK_ANOTHER_READER_THEN_CLOSE_PATH, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch launch;
    launch.preload = c.reader;
    restartWaiting(launch);
    type("q");
    awaitScreen("[another reader took q]");
    if (c.signal != 0) {
      EXPECT_TRUE(demo_->runsFor(milliseconds(50))) << "the wait ended without its key";
      signalProcess(demo_->pid(), c.signal);
    }
    const ExitStatus status = demo_->wait(std::chrono::seconds(5));
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_TRUE(terminalAsFound());
  }
#else
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizers' runtime";
#endif
}

// The system call a program sleeps in, and its first argument, as
// /proc/PID/syscall shows them.
struct SleepingCall {
  long number = -1;
  std::string first;
};

SleepingCall sleepingCall(pid_t pid) {
  std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
  SleepingCall sleeping;
  call >> sleeping.number >> sleeping.first;
  return sleeping;
}

// The program waits in read() on its standard input.
bool waitsInRead(pid_t pid) {
  const SleepingCall call = sleepingCall(pid);
  return call.number == SYS_read && call.first == "0x0";
}

// The program waits in pselect() on its standard input alone (a held write
// waits on its output too): in its key wait, past the look at what that
// input is. 32-bit x86's C library calls the 64-bit-time variant.
bool waitsForTheKey(pid_t pid) {
  const SleepingCall call = sleepingCall(pid);
  bool pselect = call.number == SYS_pselect6;
#ifdef SYS_pselect6_time64
  pselect = pselect || call.number == SYS_pselect6_time64;
#endif
  return pselect && call.first == "0x1";
}

// A pipe, too, may have another reader that takes the byte select reported:
// the program's read then waits, and a close request must end it. A signal
// that is no close request (SIGCONT, as a `bg` sends it) interrupts that
// read without ending the wait.
TEST_F(KeyWait, CloseRequestEndsAReadOfAPipeWhoseByteAnotherReaderTook) {
#ifdef LOCKSTACK_ANOTHER_READER_PATH
  if (kEmulated) {
    GTEST_SKIP() << "under qemu-user, /proc/PID/syscall shows the host's system call, not the "
                    "target's read(), so the test cannot see the program wait in it";
  }
  struct Pipe {
    Pipe() { pipe2(fds, O_CLOEXEC); }
    ~Pipe() {
      for (int fd : fds) {
        if (fd >= 0) close(fd);
      }
    }
    int fds[2] = {-1, -1};
  };
  for (int before : {0, SIGCONT}) {
    SCOPED_TRACE(before == 0 ? "the request alone" : "SIGCONT, then the request");
    TearDown();
    SetUp();
    Pipe input;
    ASSERT_GE(input.fds[0], 0);
    Launch launch;
    launch.preload = LOCKSTACK_ANOTHER_READER_PATH;
    demo_ =
        std::make_unique<DemoProcess>(StandardStreams{input.fds[0], slave_, slave_, false}, launch);
    ASSERT_EQ(write(input.fds[1], "q", 1), 1);
    awaitScreen("[another reader took q]");
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (!waitsInRead(demo_->pid()) && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_TRUE(waitsInRead(demo_->pid())) << "the program never read the pipe";
    if (before != 0) {
      signalProcess(demo_->pid(), before);
      EXPECT_TRUE(demo_->runsFor(milliseconds(200))) << "the wait ended without its key";
    }
    signalProcess(demo_->pid(), SIGTERM);
    const ExitStatus status = demo_->wait(std::chrono::seconds(5));
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  }
#else
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizers' runtime";
#endif
}

// From the key press to the exit a close request changes nothing: one that
// comes in the tear-down, just as the program puts back the default action
// of SIGHUP and SIGTERM (played by a preloaded sigaction()), still leaves
// status 0.
TEST_F(KeyWait, CloseRequestDuringTheTearDownChangesNothing) {
#ifdef LOCKSTACK_CLOSE_REQUEST_IN_TEAR_DOWN_PATH
  Launch launch;
  launch.preload = LOCKSTACK_CLOSE_REQUEST_IN_TEAR_DOWN_PATH;
  restartWaiting(launch);
  type("q");
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_TRUE(terminalAsFound());
#else
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizers' runtime";
#endif
}

TEST_F(KeyWait, KeyTypedAheadEndsTheWaitAtOnce) {
  type("x");  // typed before the program even started
  start();
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_NE(drainScreen().find(kLastLine), std::string::npos);
  EXPECT_TRUE(terminalAsFound());
}

TEST_F(KeyWait, KeyIsNotEchoedAndTheTerminalIsRestored) {
  start();
  expectKeyTakenUnechoed("q");
}

// Whether or not the terminal is the program's controlling one: a hang-up
// of another terminal sends no SIGHUP, and the wait has to see it. Closed
// once the key wait has begun: a terminal gone before that is no terminal
// to wait on.
TEST_F(KeyWait, ClosingTheTerminalEndsTheWaitWithStatusZero) {
  for (bool controlling : {true, false}) {
    SCOPED_TRACE(controlling ? "the controlling terminal" : "another terminal");
    if (kEmulated && !controlling) {
      std::cout << "not checked: another terminal (under qemu-user, /proc/PID/syscall shows the "
                   "host's system call, so the test cannot see the key wait begin)\n";
      continue;
    }
    TearDown();
    SetUp();
    startWithOutput(slave_, {}, controlling);
    awaitScreen(kLastLine);
    if (!kEmulated) {
      const auto deadline = steady_clock::now() + std::chrono::seconds(10);
      while (!waitsForTheKey(demo_->pid()) && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      ASSERT_TRUE(waitsForTheKey(demo_->pid())) << "the key wait never began";
    }
    closeMaster();
    const ExitStatus status = demo_->wait(std::chrono::seconds(5));
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  }
}

// A key typed while the lines are printing is not echoed either: the
// terminal is held with Ctrl+S, so that the key comes before the last line.
TEST_F(KeyWait, KeyTypedWhileTheLinesPrintIsNotEchoed) {
  type("\x13");
  start();
  awaitKeyMode();
  type("#");
  type("\x11");
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_NE(drainScreen().find(kLastLine), std::string::npos);
  EXPECT_EQ(drainScreen().find('#'), std::string::npos) << "the key was echoed";
  EXPECT_TRUE(terminalAsFound());
  EXPECT_EQ(leftInput(), "");
}

// Each signal during the wait, sent as a user or the system would. The close
// requests are the key press (status 0), also when no descriptor is left to
// spare; Ctrl+C, Ctrl+\ and every other signal whose default action ends the
// process keep that effect. Either way the terminal is put back first.
class SignalEffects : public KeyWait {
 protected:
  struct Case {
    int signal;
    const char* key = nullptr;  // the key that sends it, or none: kill()
    bool kills = true;
    rlim_t openFiles = RLIM_INFINITY;
  };

  void expectEffect(const Case& c) {
    SCOPED_TRACE(signalName(c.signal) +
                 (c.openFiles != RLIM_INFINITY ? ", no spare descriptor" : ""));
    Launch launch;
    launch.openFiles = c.openFiles;
    restartWaiting(launch);
    send(c.signal, c.key);
    const ExitStatus status = finish();
    if (c.kills) {
      EXPECT_FALSE(status.exited) << describe(status);
      EXPECT_EQ(status.signal, c.signal);
    } else {
      EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    }
    EXPECT_TRUE(terminalAsFound());
  }
};

TEST_F(SignalEffects, EachSignalHasItsEffectAndTheTerminalIsPutBack) {
  std::vector<Case> cases = {
      {SIGINT, "\x03"},
      {SIGQUIT, "\x1c"},
      {SIGHUP, nullptr, false},
      {SIGTERM, nullptr, false},
      // the standard three and one for loading libraries: none for a pipe
      {SIGHUP, nullptr, false, 4},
      {SIGTERM, nullptr, false, 4},
  };
  for (int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSYS,
                     SIGABRT, SIGTRAP, SIGRTMIN}) {
    cases.push_back({signal});
  }
  for (const Case& c : cases) expectEffect(c);
}

// The signals of a fault (a bad address, a bad instruction, a division by
// zero), here sent from outside.
TEST_F(SignalEffects, FaultSignalsFromOutsideEndTheProgram) {
  if (kEmulated) {
    GTEST_SKIP() << "under qemu-user, which takes these signals for faults of its own, one sent "
                    "by kill() now and then ended the program with SIGSEGV before its handler "
                    "put the terminal back";
  }
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) expectEffect({signal});
}

TEST_F(SignalEffects, TheLastRealTimeSignalsEndTheProgram) {
  if (kEmulated) {
    GTEST_SKIP() << "qemu 7.2 refuses kill() of signals 63 and 64 (SIGRTMAX - 1, SIGRTMAX)";
  }
  expectEffect({SIGRTMAX - 1});
  // Valgrind, which may run this test, keeps SIGRTMAX for itself.
  if (!underValgrind()) expectEffect({SIGRTMAX});
}

// What the parent ignored (nohup, trap '' INT) the program ignores too: the
// wait goes on until a key.
TEST_F(KeyWait, SignalsIgnoredOnEntryStayIgnored) {
  const struct {
    int signal;
    const char* typed;  // the key that sends it, or none: kill()
  } cases[] = {{SIGINT, "\x03"}, {SIGQUIT, "\x1c"}, {SIGHUP, nullptr}, {SIGTERM, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(signalName(c.signal));
    Launch launch;
    launch.ignoredSignals = {c.signal};
    restartWaiting(launch);
    send(c.signal, c.typed);
    EXPECT_TRUE(demo_->runsFor(milliseconds(200))) << "the ignored signal ended the program";
    type("q");
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_TRUE(terminalAsFound());
  }
}

// A pipe that takes no more: 4 KiB, filled. The descriptors close on exec, so
// that only the program's standard output holds the writing end.
struct FullPipe {
  FullPipe() {
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    const int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    const std::string filler(4096, '.');
    while (write(fds[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(fds[1], F_SETFL, flags);
  }
  ~FullPipe() {
    for (int fd : fds) {
      if (fd >= 0) close(fd);
    }
  }
  void setNonBlocking() const { fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK); }
  void closeWriteEnd() {
    close(fds[1]);
    fds[1] = -1;
  }
  // Everything, read slowly, up to the end of file.
  std::string drainSlowly() const {
    std::string all;
    char buffer[64];
    for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
      all.append(buffer, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return all;
  }

  int fds[2] = {-1, -1};
};

// A close request while a write is held (a full pipe, a terminal stopped with
// Ctrl+S) ends the writing and the wait: status 0 at once, terminal as found.
TEST_F(KeyWait, CloseRequestEndsAHeldWrite) {
  for (bool toPipe : {true, false}) {
    for (int signal : {SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(toPipe ? "full pipe, " : "terminal held, ") + signalName(signal));
      TearDown();
      SetUp();
      FullPipe full;
      if (toPipe) {
        startWithOutput(full.fds[1]);
      } else {
        type("\x13");
        start();
      }
      awaitKeyMode();
      EXPECT_TRUE(demo_->runsFor(milliseconds(50)));
      signalProcess(demo_->pid(), signal);
      const ExitStatus status = demo_->wait(std::chrono::seconds(5));
      EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
      EXPECT_TRUE(terminalAsFound());
    }
  }
}

// Non-blocking standard output that is full for a while: every byte still
// goes out once the reader drains it.
TEST_F(KeyWait, NonBlockingOutputIsWaitedFor) {
  FullPipe full;
  full.setNonBlocking();
  startWithOutput(full.fds[1]);
  full.closeWriteEnd();
  std::this_thread::sleep_for(milliseconds(50));
  type("q");
  const std::string out = full.drainSlowly();
  const ExitStatus status = demo_->wait();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  ASSERT_GE(out.size(), 4096u);
  EXPECT_EQ(out.substr(4096), expectedOutput());
}

// Whether a process is stopped.
bool stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  std::getline(stat, field, ')');  // the name may hold spaces
  char state = '?';
  stat >> state;
  return state == 'T';
}

// Under a shell's job control: the program is a job of tests/support/
// job_shell.cpp, which takes SIGUSR1 as fg and SIGUSR2 as bg, passes
// SIGTERM on to the job as `kill %1` does, takes the terminal back on
// SIGALRM and lets go of it on SIGQUIT. On every point these tests rely on
// it does what bash 5.2 does, checked once under strace (its header says
// what): `fg` continues only a stopped job. RealShell below runs `fg`
// under bash and zsh themselves.
class JobControl : public KeyWait {
 protected:
  void startJob(Launch::Job job, const std::string& preload = {}) {
    Launch launch;
    launch.job = job;
    launch.preload = preload;
    startJob(launch);
  }
  void startJob(const Launch& launch) {
    start(launch);
    job_ = jobStartedByTheShell();
  }
  void order(int signal) const { signalProcess(demo_->pid(), signal); }

  // To the job alone, and only while the shell has not reaped it: after
  // that its pid may be another process's.
  void signalJob(int signal) const {
    const std::vector<pid_t> children = childrenOfTheShell();
    if (std::find(children.begin(), children.end(), job_) == children.end()) {
      ADD_FAILURE() << "the job has ended: " << signalName(signal) << " not sent";
      return;
    }
    signalProcess(job_, signal);
  }

  // Stopped, as a job that read the terminal from the background would be.
  bool jobStopped() const { return stopped(job()); }

  void awaitJobStopped() const {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (!jobStopped()) {
      if (steady_clock::now() > deadline) FAIL() << "the job never stopped";
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  // The job's process, as the shell started it; -1 when it started none.
  pid_t job() const { return job_; }

  // The shell forks its job first thing: its first child, read once while
  // the shell runs. A program that ended at once may be gone by then.
  pid_t jobStartedByTheShell() const {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::vector<pid_t> children = childrenOfTheShell();
      if (!children.empty()) return children.front();
      if (steady_clock::now() > deadline || !demo_->runsFor(milliseconds(1))) {
        ADD_FAILURE() << "the shell ended before the test saw its job";
        return -1;
      }
    }
  }

  // Reaped children leave the list; an ended one not yet reaped stays.
  std::vector<pid_t> childrenOfTheShell() const {
    const std::string shell = std::to_string(demo_->pid());
    std::ifstream list("/proc/" + shell + "/task/" + shell + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;) children.push_back(child);
    return children;
  }

  // Ctrl+Z, and the shell has the terminal back, as it was.
  void stop() {
    type("\x1a");
    awaitShellHasTheTerminal();
  }

  // The shell has the terminal, in its own mode.
  void awaitShellHasTheTerminal() {
    awaitTerminalAsFound();
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (tcgetpgrp(master_) != demo_->pid()) {
      if (steady_clock::now() > deadline) FAIL() << "the shell never had the terminal back";
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  pid_t job_ = -1;
};

// After fg, whether the job was stopped with Ctrl+Z (which gave the shell its
// terminal back as it was), by a stop it cannot catch (after which the shell
// put back its own mode) or started in the background, the key mode is
// back: of "yes" typed then, the program takes "y" and leaves the rest.
TEST_F(JobControl, FgTakesTheKeyAfterAStopOrAStartInTheBackground) {
  const struct {
    const char* name;
    int stop;  // sent to the job; 0: started with &
  } cases[] = {{"stopped with Ctrl+Z", SIGTSTP},
               {"started with &", 0},
               {"kill -STOP", SIGSTOP},
               {"kill -TTIN", SIGTTIN},
               {"kill -TTOU", SIGTTOU}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.stop == 0) {
      startJob(Launch::Job::background);
      awaitScreen(kLastLine);
    } else if (c.stop == SIGTSTP) {
      startJob(Launch::Job::foreground);
      awaitKeyMode();
      stop();
    } else {
      startJob(Launch::Job::foreground);
      awaitKeyMode();
      signalJob(c.stop);
      awaitShellHasTheTerminal();
    }
    order(SIGUSR1);
    expectKeyTakenLeaving("yes", "es");
  }
}

// A job in the background (started with &, or stopped and sent on with bg)
// stops at its wait as a read of the terminal from the background would
// stop it, so that `fg` continues it in every shell; it leaves the terminal
// as it was and a key typed meanwhile for the foreground, and ends on a
// termination request (which the shell follows with a continue, as `kill
// %1` does). With SIGTTIN ignored at start nothing can stop it: it runs on,
// and the request alone ends it.
TEST_F(JobControl, BackgroundJobStopsAsAReaderWouldAndEndsOnRequest) {
  const struct {
    const char* name;
    bool startedInBackground;
    bool stopIgnored;
  } cases[] = {{"started with &", true, false},
               {"stopped, then bg", false, false},
               {"started with &, SIGTTIN ignored", true, true},
               {"stopped, then bg, SIGTTIN ignored", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Launch launch;
    launch.job = c.startedInBackground ? Launch::Job::background : Launch::Job::foreground;
    if (c.stopIgnored) launch.ignoredSignals = {SIGTTIN};
    startJob(launch);
    if (!c.startedInBackground) {
      awaitKeyMode();
      stop();
      order(SIGUSR2);
    }
    awaitScreen(kLastLine);
    type("k\n");  // a whole line: readable also as the shell's mode has it
    if (c.stopIgnored) {
      EXPECT_TRUE(demo_->runsFor(milliseconds(200)));
      EXPECT_FALSE(jobStopped()) << "the job stopped although SIGTTIN was ignored";
    } else {
      awaitJobStopped();
    }
    EXPECT_TRUE(terminalAsFound());
    order(SIGTERM);
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_TRUE(terminalAsFound());
    EXPECT_EQ(leftInput(), "k\n");
  }
}

// A stopped job ends on a close request as `kill %1` sends it (the request,
// then SIGCONT), whether it stopped in its own handler or was stopped from
// outside, with status 0 and the shell's mode left on the terminal.
TEST_F(JobControl, StoppedJobEndsOnRequest) {
  const struct {
    const char* name;
    int stop;
    int request;
  } cases[] = {{"Ctrl+Z, then kill -TERM %1", SIGTSTP, SIGTERM},
               {"kill -STOP, then kill -HUP %1", SIGSTOP, SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    startJob(Launch::Job::foreground);
    awaitKeyMode();
    if (c.stop == SIGTSTP) {
      stop();
    } else {
      signalJob(c.stop);
      awaitShellHasTheTerminal();
    }
    order(c.request);
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_TRUE(terminalAsFound());
  }
}

// A job that runs on in the background (one that cannot stop there: its
// SIGTTIN ignored at start, or its group orphaned) and whose terminal goes
// away ends on its own, with status 0 and within a second, without reading
// the terminal: hung up while the job ignores SIGHUP, or let go of by the
// shell as its exit does (bash sends a running job no SIGHUP).
TEST_F(JobControl, BackgroundJobEndsOnceItsTerminalIsGone) {
  for (bool hungUp : {true, false}) {
    SCOPED_TRACE(hungUp ? "hung up, SIGHUP ignored" : "the shell exited");
    TearDown();
    SetUp();
    Launch launch;
    launch.job = Launch::Job::background;
    launch.ignoredSignals = {SIGTTIN};
    if (hungUp) launch.ignoredSignals.push_back(SIGHUP);
    start(launch);
    awaitScreen(kLastLine);
    type("k");
    if (hungUp) {
      closeMaster();
    } else {
      order(SIGQUIT);
    }
    const ExitStatus status = demo_->wait(std::chrono::seconds(5));
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    if (!hungUp) {
      EXPECT_EQ(leftInput(), "k");
    }
  }
}

// A launcher that ends leaves the program in the background with the
// terminal in key mode (`sh -c 'stack-demo </dev/tty & sleep 1'`): on its way
// out the program puts the terminal back all the same, unless the shell has
// set a mode of its own since, which stays. The launcher's end leaves the
// program's group orphaned, and the system discards its stop there (seen
// once in real bash: the program ran on, state S, where `stack-demo &`
// stopped); the job shell stays its parent, so SIGTTIN ignored at start
// plays the discarded stop, which the program likewise cannot take.
TEST_F(JobControl, ProgramLeftInTheBackgroundPutsTheTerminalBack) {
  for (bool shellSetsItsMode : {false, true}) {
    SCOPED_TRACE(shellSetsItsMode ? "the shell set its own mode" : "key mode left on");
    TearDown();
    SetUp();
    Launch launch;
    launch.job = Launch::Job::foreground;
    launch.ignoredSignals = {SIGTTIN};
    startJob(launch);
    awaitKeyMode();
    order(SIGALRM);
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (tcgetpgrp(master_) != demo_->pid() && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_EQ(tcgetpgrp(master_), demo_->pid()) << "the shell never took the terminal back";
    termios shellMode = asFound_;
    shellMode.c_lflag &= static_cast<tcflag_t>(~ECHO);
    if (shellSetsItsMode) {
      ASSERT_EQ(tcsetattr(slave_, TCSANOW, &shellMode), 0);
    }
    order(SIGTERM);
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_TRUE(terminalIn(shellSetsItsMode ? shellMode : asFound_));
  }
}

// A close request that comes just before the program stops itself in the
// background (played by a preloaded kill(), which sends the program SIGTERM
// right before its SIGTTIN to its group), as from a `kill` that took the job
// for running and so sends no continue: the request is taken, and the
// program ends with status 0 instead of staying stopped with it.
TEST_F(JobControl, CloseRequestJustBeforeTheStopEndsTheProgram) {
#ifdef LOCKSTACK_CLOSE_REQUEST_BEFORE_STOP_PATH
  startJob(Launch::Job::background, LOCKSTACK_CLOSE_REQUEST_BEFORE_STOP_PATH);
  awaitScreen("[close request sent]");
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_TRUE(terminalAsFound());
#else
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizers' runtime";
#endif
}

// A stop followed at once by a continue, as `kill -TSTP` and `kill -CONT`
// sent together: the continue that comes while the program is still handling
// the stop (played by a preloaded tcsetattr(), at the handler's first step)
// came last, so the program is not left stopped, and a close request sent
// to it alone (no continue with it) ends it.
TEST_F(JobControl, ContinueDuringTheStopNeverLeavesTheProgramStopped) {
#ifdef LOCKSTACK_CONTINUE_WHILE_STOPPING_PATH
  startJob(Launch::Job::foreground, LOCKSTACK_CONTINUE_WHILE_STOPPING_PATH);
  awaitKeyMode();
  signalJob(SIGTSTP);
  awaitScreen("[continue sent]");
  signalJob(SIGTERM);
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_TRUE(terminalAsFound());
#else
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizers' runtime";
#endif
}

// Standard input opened for writing only (`stack-demo 0>/dev/tty`): select()
// calls the terminal ready once a key waits there, and every read fails. The
// wait ends at once with status 0, the terminal as found and the key left.
TEST_F(KeyWait, WriteOnlyTerminalInputEndsTheWaitAtOnce) {
  char name[256];
  ASSERT_EQ(ttyname_r(slave_, name, sizeof name), 0);
  const int writeOnly = open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(writeOnly, 0);
  type("q");
  demo_ = std::make_unique<DemoProcess>(StandardStreams{writeOnly, slave_, slave_, true});
  close(writeOnly);
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_NE(drainScreen().find(kLastLine), std::string::npos);
  EXPECT_TRUE(terminalAsFound());
  EXPECT_EQ(leftInput(), "q");
}

// The program's command line as a shell is to type it.
std::string demoCommand() {
  std::string command;
  for (const char* word : emulatorCommand()) command += std::string(word) + " ";
  return command + LOCKSTACK_DEMO_PATH;
}

// The program's process below `ancestor`, or -1: the one that runs it (its
// first word the program, or the emulator that runs it), not a runner such
// as unshare that names it further on.
pid_t demoBelow(pid_t ancestor) {
  const std::string runs = kEmulated ? emulatorCommand().front() : LOCKSTACK_DEMO_PATH;
  const std::string pid = std::to_string(ancestor);
  std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
  for (pid_t child = 0; children >> child;) {
    std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    if (first == runs) return child;
    const pid_t deeper = demoBelow(child);
    if (deeper > 0) return deeper;
  }
  return -1;
}

constexpr const char* kShells[] = {"bash", "zsh", "dash"};

// How many times a process has gone to sleep of its own accord.
long voluntarySleeps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string name = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  }
  return -1;
}

// The program as a job of a real interactive shell on the terminal: bash
// and zsh hand a running job the terminal with tcsetpgrp() alone, without
// SIGCONT, and set their own mode on the terminal before they do.
class RealShell : public KeyWait {
 protected:
  // False when the shell is not installed.
  bool startShell(const std::string& name, const std::string& preload = {}) {
    const std::string path = programOnPath(name);
    if (path.empty()) return false;
    Launch launch;
    launch.preload = preload;
    if (name == "bash") {
      launch.instead = {path, "--norc", "--noprofile", "-i"};
    } else {
      launch.instead = {path, "-f", "-i"};
    }
    launch.environment = {"PS1=$ ", "HISTFILE=", "TERM=xterm"};
    start(launch);
    run(R"(echo "shell ""ready")");
    awaitScreen("shell ready");
    return true;
  }

  // A fresh terminal with `name` on it; false, and said, when the shell is
  // not installed.
  bool restartShell(const char* name, const std::string& preload = {}) {
    TearDown();
    SetUp();
    if (startShell(name, preload)) return true;
    std::cout << "not checked: " << name << " (not installed)\n";
    return false;
  }

  void run(const std::string& line) { type(line + "\n"); }

  // The shell's answer to `line`, which prints `shown` once it has run; the
  // typed line that the shell echoes does not show it.
  void runAwaiting(const std::string& line, const std::string& shown) {
    run(line);
    awaitScreen(shown);
  }

  pid_t foreground() const { return tcgetpgrp(master_); }
  pid_t shell() const { return demo_->pid(); }

  // The job holds the terminal, and the terminal is in key mode: set by the
  // program, since the shell sets its own mode before the hand-over.
  void awaitJobInKeyMode() {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    termios mode{};
    while (!(foreground() > 0 && foreground() != shell() && tcgetattr(slave_, &mode) == 0 &&
             (mode.c_lflag & ICANON) == 0)) {
      if (steady_clock::now() > deadline) FAIL() << "the job never had the terminal in key mode";
      drainScreen();
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  void awaitShellHasTheTerminal() {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (foreground() != shell()) {
      if (steady_clock::now() > deadline) FAIL() << "the shell never had the terminal back";
      drainScreen();
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
  // The program, below the shell (and below sudo).
  pid_t program() const { return demoBelow(shell()); }

  // The program stopped, having slept since it had gone to sleep
  // `sleepsBefore` times: a stop that comes after a continue, not the one
  // before it (each stop is a sleep too).
  void awaitProgramStopped(long sleepsBefore = -1) {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const pid_t waiting = program();
      if (waiting > 0 && stopped(waiting) && voluntarySleeps(waiting) > sleepsBefore) return;
      if (steady_clock::now() > deadline) FAIL() << "the program never stopped";
      drainScreen();
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  // The shell has seen its job stop: `jobs` lists it so (bash and dash
  // "Stopped", zsh "suspended"). A `fg` that came before would find the job
  // running, and give it the terminal without a continue; under sudo, whose
  // own stop follows the program's, the shell would then see sudo stop in
  // the foreground, and take the terminal back.
  void awaitShellSeesTheJobStopped() {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    for (int round = 1;; ++round) {
      const std::size_t before = drainScreen().size();
      const std::string listed = "jobs listed " + std::to_string(round);
      runAwaiting(R"(jobs; echo "jobs ""listed )" + std::to_string(round) + "\"", listed);
      const std::string shown = drainScreen().substr(before);
      if (shown.find("Stopped") != std::string::npos ||
          shown.find("suspended") != std::string::npos) {
        return;
      }
      if (steady_clock::now() > deadline) FAIL() << "the shell never listed its job stopped";
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  // `fg`, a key, and the job's status 0.
  void expectFgTakesTheKey() {
    run("fg");
    expectTheJobTakesTheKey();
  }

  // The job in key mode, a key unechoed, and the job's status 0.
  void expectTheJobTakesTheKey() {
    awaitJobInKeyMode();
    const std::size_t before = drainScreen().size();
    type("Q");
    awaitShellHasTheTerminal();
    EXPECT_EQ(drainScreen().find('Q', before), std::string::npos) << "the key was echoed";
    runAwaiting(R"(echo "job ""status $?")", "job status 0");
  }
};

// A job in the background, started with & or stopped with Ctrl+Z and sent
// on with bg. It stops at its wait as a reader of the terminal would, and
// `fg` continues it. With SIGTTIN ignored (`trap '' TTIN`) it cannot stop
// and runs on, and bash and zsh hand it the terminal on `fg` without a
// continue: the program sets key mode once it finds it has the terminal.
// Either way the next key ends the wait, unechoed and without Enter (none is
// typed, so none can reach the shell), and what is typed meanwhile goes to
// the shell.
TEST_F(RealShell, FgOfABackgroundJobTakesTheNextKey) {
  struct Case {
    const char* shell;
    bool stoppedThenBg;
    bool stopIgnored;
  };
  std::vector<Case> cases;
  for (bool stoppedThenBg : {false, true}) {
    for (const char* shell : kShells) cases.push_back({shell, stoppedThenBg, false});
    for (const char* shell : {"bash", "zsh"}) cases.push_back({shell, stoppedThenBg, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.shell) + (c.stoppedThenBg ? ": Ctrl+Z, bg, fg" : ": &, fg") +
                 (c.stopIgnored ? ", SIGTTIN ignored" : ""));
    if (!restartShell(c.shell)) continue;
    // zsh refuses `trap '' TTIN` in an interactive shell; sh passes it on.
    const std::string command =
        c.stopIgnored ? "sh -c \"trap '' TTIN; exec " + demoCommand() + "\"" : demoCommand();
    long sleepsWhileStopped = -1;
    if (c.stoppedThenBg) {
      run(command);
      awaitJobInKeyMode();
      type("\x1a");
      awaitShellHasTheTerminal();
      sleepsWhileStopped = voluntarySleeps(program());
      run("bg");
    } else {
      run(command + " &");
      awaitScreen(kLastLine);
    }
    if (!c.stopIgnored) {
      awaitProgramStopped(sleepsWhileStopped);
      awaitShellSeesTheJobStopped();
    }
    runAwaiting(R"(echo "typed for ""the shell")", "typed for the shell");
    if (c.stopIgnored) {
      EXPECT_TRUE(program() > 0 && !stopped(program())) << "stopped although SIGTTIN was ignored";
    }
    expectFgTakesTheKey();
  }
}

// unshare's PID namespace for the program, or none, with the reason in `why`.
std::vector<std::string> pidNamespace(std::string& why) {
  const std::string unshare = programOnPath("unshare");
  if (unshare.empty()) {
    why = "util-linux's unshare is not installed";
    return {};
  }
  // Without root, only in a user namespace of its own.
  const std::string options = geteuid() == 0 ? "-pf" : "-rpf";
  FILE* probe = popen((unshare + " " + options + " true 2>&1").c_str(), "r");
  if (probe == nullptr) {
    why = "cannot run unshare";
    return {};
  }
  std::string said;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, probe) != nullptr) said += buffer;
  if (pclose(probe) != 0) {
    why = "the kernel refuses the namespace here: unshare " + options + " said: " + said;
    return {};
  }
  // A test that fails and kills the job-control shell, and with it unshare,
  // leaves no program behind in the namespace.
  return {unshare, options, "--kill-child"};
}

// The CPU time a process has used so far, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  std::getline(stat, field, ')');  // the name may hold spaces
  for (int i = 3; i <= 13 && stat >> field;) ++i;
  long user = 0;
  long system = 0;
  stat >> user >> system;
  return user + system;
}

// In a PID namespace the process groups of the terminal's foreground and of
// the program lie outside it, and both read as 0: no proof of the
// foreground. Started in the background (`unshare -pf stack-demo &`), the
// program prints its lines, leaves the terminal alone, sleeps while it
// waits, and ends on a close request with status 0; in the foreground the
// terminal itself tells it so, and a key or Ctrl+C ends it.
class PidNamespace : public JobControl {
 protected:
  void SetUp() override {
    JobControl::SetUp();
    runner_ = pidNamespace(why_);
  }
  void startInNamespace(Launch::Job job) {
    Launch launch;
    launch.job = job;
    launch.runner = runner_;
    startJob(launch);
  }
  // unshare's child.
  pid_t program() const {
    const std::string runner = std::to_string(job());
    std::ifstream children("/proc/" + runner + "/task/" + runner + "/children");
    pid_t pid = -1;
    children >> pid;
    return pid;
  }

  std::vector<std::string> runner_;
  std::string why_;
};

TEST_F(PidNamespace, InTheBackgroundTheProgramLeavesTheTerminalAloneAndSleeps) {
  if (runner_.empty()) GTEST_SKIP() << why_;
  startInNamespace(Launch::Job::background);
  awaitScreen(kLastLine);
  type("k\n");
  const pid_t waiting = program();
  ASSERT_GT(waiting, 0) << "unshare started no program";
  const long ticksBefore = cpuTicks(waiting);
  constexpr auto kWatched = milliseconds(1000);
  EXPECT_TRUE(demo_->runsFor(kWatched));
  // Asleep, the program uses next to nothing of that second; spinning, it
  // uses all the time it is given a processor, even on one shared CPU.
  const long used = cpuTicks(waiting) - ticksBefore;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << used << " ticks of CPU in one second";
  EXPECT_TRUE(terminalAsFound());
  ASSERT_TRUE(signalProcess(demo_->pid(), SIGTERM));
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_TRUE(terminalAsFound());
  EXPECT_EQ(leftInput(), "k\n");
}

TEST_F(PidNamespace, InTheForegroundAKeyOrCtrlCEndsTheProgram) {
  if (runner_.empty()) GTEST_SKIP() << why_;
  const struct {
    const char* typed;
    int status;  // the job shell's: 128 + SIGINT for Ctrl+C
  } cases[] = {{"Q", 0}, {"\x03", 128 + SIGINT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status == 0 ? "a key" : "Ctrl+C");
    if (c.status != 0 && kEmulated) {
      // qemu carries out a signal's default action itself, by sending the
      // signal to itself, which the kernel drops there; qemu then hangs.
      std::cout << "not checked under qemu: Ctrl+C in a PID namespace\n";
      continue;
    }
    TearDown();
    SetUp();
    startInNamespace(Launch::Job::foreground);
    awaitKeyMode();
    const std::size_t before = drainScreen().size();
    type(c.typed);
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == c.status) << describe(status);
    EXPECT_EQ(drainScreen().find('Q', before), std::string::npos) << "the key was echoed";
    EXPECT_TRUE(terminalAsFound());
  }
}

// The foreground lost just before the program's first change of the terminal
// (played by a preloaded tcsetattr(), which hands it to a process group of a
// child): the system refuses the change from the background, and the
// program goes on there, not stopped and not retrying, prints its lines and
// ends on a close request with status 0. In a PID namespace the kernel drops
// the SIGTTOU that would stop it, and a call restarted until it succeeds
// would never return.
TEST_F(PidNamespace, ForegroundLostJustBeforeTheChangeLeavesTheProgramInTheBackground) {
#ifdef LOCKSTACK_FOREGROUND_LOST_BEFORE_CHANGE_PATH
  for (bool inNamespace : {false, true}) {
    SCOPED_TRACE(inNamespace ? "in a PID namespace" : "as a job");
    if (inNamespace && runner_.empty()) {
      std::cout << "not checked in a PID namespace: " << why_ << "\n";
      continue;
    }
    TearDown();
    SetUp();
    Launch launch;
    launch.job = Launch::Job::foreground;
    if (inNamespace) launch.runner = runner_;
    // The stop that the program takes at its wait in the background would
    // hide one for the change.
    launch.ignoredSignals = {SIGTTIN};
    launch.preload = LOCKSTACK_FOREGROUND_LOST_BEFORE_CHANGE_PATH;
    startJob(launch);
    awaitScreen("[foreground handed over]");
    awaitScreen(kLastLine);
    EXPECT_TRUE(demo_->runsFor(milliseconds(100)));
    if (!inNamespace) {
      EXPECT_FALSE(jobStopped()) << "the program was stopped for the change";
    }
    EXPECT_TRUE(terminalAsFound());
    ASSERT_TRUE(signalProcess(demo_->pid(), SIGTERM));
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  }
#else
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizers' runtime";
#endif
}

// The first child of `pid` that is still there, or -1.
pid_t firstChild(pid_t pid) {
  const std::string task = std::to_string(pid);
  std::string path = "/proc/";
  path += task;
  path += "/task/";
  path += task;
  path += "/children";
  pid_t child = -1;
  std::ifstream(path) >> child;
  return child;
}

// The session leader of the terminal as the first process of its PID
// namespace, as a container's `run -it` starts a program: its process group
// is 1, and the terminal's foreground group reads as 1 too. A key ends the
// wait, unechoed, with status 0; also after Ctrl+Z, which no shell there
// can follow with `fg`: the program, in an orphaned group, is not stopped,
// and waits for its key again once it has handled the stop.
TEST_F(PidNamespace, SessionLeaderAsProcessOneTakesItsKey) {
  if (runner_.empty()) GTEST_SKIP() << why_;
  const std::string setsid = programOnPath("setsid");
  if (setsid.empty()) GTEST_SKIP() << "util-linux's setsid is not installed";
  for (bool ctrlZFirst : {false, true}) {
    SCOPED_TRACE(ctrlZFirst ? "Ctrl+Z, then a key" : "a key");
    if (ctrlZFirst && kEmulated) {
      std::cout << "not checked under qemu: Ctrl+Z first (/proc/PID/syscall shows the host's "
                   "system call, so the test cannot see the wait begin again)\n";
      continue;
    }
    TearDown();
    SetUp();
    Launch launch;
    launch.runner = runner_;
    launch.runner.insert(launch.runner.end(), {setsid, "--ctty"});
    startWithOutput(slave_, launch, false);
    if (ctrlZFirst) {
      awaitKeyMode();
      const pid_t waiting = firstChild(demo_->pid());
      ASSERT_GT(waiting, 0) << "unshare started no program";
      const long sleeps = voluntarySleeps(waiting);
      type("\x1a");
      const auto deadline = steady_clock::now() + std::chrono::seconds(10);
      while (!(voluntarySleeps(waiting) > sleeps && waitsForTheKey(waiting)) &&
             steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
      }
      ASSERT_TRUE(waitsForTheKey(waiting)) << "the program never waited for its key again";
    }
    expectKeyTakenUnechoed("Q");
  }
}

// The terminal taken from the program while it waits for its key in the
// foreground, without a stop (as a launcher that ends leaves it behind):
// the key typed next wakes it, and its read from the background is refused.
// The namespace's first process cannot be stopped for that read: it goes
// back to sleep, leaves the key, and ends on a close request with status 0.
TEST_F(PidNamespace, ForegroundTakenDuringTheWaitLeavesTheProgramAsleep) {
  if (runner_.empty()) GTEST_SKIP() << why_;
  if (kEmulated) {
    GTEST_SKIP() << "under qemu-user, /proc/PID/syscall shows the host's system call, so the "
                    "test cannot see the key wait begin";
  }
  startInNamespace(Launch::Job::foreground);
  awaitKeyMode();
  const pid_t waiting = program();
  ASSERT_GT(waiting, 0) << "unshare started no program";
  const auto deadline = steady_clock::now() + std::chrono::seconds(10);
  while (!waitsForTheKey(waiting) && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_TRUE(waitsForTheKey(waiting)) << "the key wait never began";
  order(SIGALRM);
  while (tcgetpgrp(master_) != demo_->pid() && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(tcgetpgrp(master_), demo_->pid()) << "the shell never took the terminal back";
  type("k");
  const long ticksBefore = cpuTicks(waiting);
  EXPECT_TRUE(demo_->runsFor(milliseconds(1000)));
  const long used = cpuTicks(waiting) - ticksBefore;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << used << " ticks of CPU in one second";
  ASSERT_TRUE(signalProcess(demo_->pid(), SIGTERM));
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_EQ(leftInput(), "k");
}

// `fg` of a running job (one that cannot stop in the background: SIGTTIN
// ignored at start), again and again: each time the key mode comes within
// half a second. The hand-over comes just after one of the program's looks
// in the background (it has gone back to sleep), so that the wait for the
// next look is a whole period between looks.
TEST_F(JobControl, KeyModeComesSoonAfterEachHandOver) {
  Launch launch;
  launch.job = Launch::Job::background;
  launch.ignoredSignals = {SIGTTIN};
  startJob(launch);
  awaitScreen(kLastLine);
  for (int handOver = 1; handOver <= 3; ++handOver) {
    SCOPED_TRACE("hand-over " + std::to_string(handOver));
    const long sleeps = voluntarySleeps(job());
    const auto lookDeadline = steady_clock::now() + std::chrono::seconds(10);
    while (voluntarySleeps(job()) == sleeps && steady_clock::now() < lookDeadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_NE(voluntarySleeps(job()), sleeps) << "the program never looked at the terminal";
    order(SIGUSR1);
    const auto handedOver = steady_clock::now();
    termios mode{};
    while (!(tcgetattr(slave_, &mode) == 0 && (mode.c_lflag & ICANON) == 0) &&
           steady_clock::now() < handedOver + std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const auto late = std::chrono::duration_cast<milliseconds>(steady_clock::now() - handedOver);
    EXPECT_LE(late.count(), 500) << "key mode came " << late.count() << " ms after fg";
    stop();
    order(SIGUSR2);
  }
  order(SIGUSR1);
  expectKeyTakenLeaving("yes", "es");
}

// A real shell's line for the program in a PID namespace.
std::string inNamespace(const std::vector<std::string>& runner) {
  std::string line;
  for (const std::string& word : runner) line += word + " ";
  return line + demoCommand();
}

// What the dynamic loader says when it refuses `library` in the shell
// `name`, or "": a library built for i686 or aarch64 does not go into the
// machine's own shell.
std::string preloadRefused(const std::string& name, const std::string& library) {
  const std::string shell = programOnPath(name);
  if (shell.empty()) return "";
  FILE* probe = popen(("LD_PRELOAD=" + library + " " + shell + " -c : 2>&1").c_str(), "r");
  if (probe == nullptr) return "cannot run " + shell;
  std::string said;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, probe) != nullptr) said += buffer;
  pclose(probe);
  return said.find("cannot be preloaded") == std::string::npos ? "" : said;
}

class RealShellAndNamespace : public RealShell {
 protected:
  void SetUp() override {
    RealShell::SetUp();
    runner_ = pidNamespace(why_);
  }

  pid_t awaitProgram() {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    pid_t found = -1;
    while ((found = program()) <= 0 && steady_clock::now() < deadline) {
      drainScreen();
      std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_GT(found, 0) << "the shell started no program";
    return found;
  }

  // Asleep, a program uses next to nothing of a second; spinning, all the
  // time it is given a processor, even on one shared CPU.
  void expectAsleepForASecond(pid_t waiting) {
    const long before = cpuTicks(waiting);
    const auto until = steady_clock::now() + std::chrono::seconds(1);
    while (steady_clock::now() < until) {
      drainScreen();
      std::this_thread::sleep_for(milliseconds(10));
    }
    const long used = cpuTicks(waiting) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << used << " ticks of CPU in one second";
  }

  std::vector<std::string> runner_;
  std::string why_;
};

// Ctrl+Z of `unshare -pf stack-demo`: the first process of the namespace
// cannot stop itself. The shell, slow to take the terminal back (a
// preloaded tcsetpgrp()), gets it as it was; what is typed there goes to
// the shell, the program sleeps until `fg` and then takes its key.
TEST_F(RealShellAndNamespace, CtrlZGivesTheShellItsTerminalAndTheProgramSleepsUntilFg) {
  if (runner_.empty()) GTEST_SKIP() << why_;
#ifdef LOCKSTACK_SHELL_TAKES_BACK_LATE_PATH
  for (const char* name : kShells) {
    SCOPED_TRACE(name);
    const std::string refused = preloadRefused(name, LOCKSTACK_SHELL_TAKES_BACK_LATE_PATH);
    if (!refused.empty()) {
      std::cout << "not checked: " << name << " (the preloaded library is built for another "
                << "machine than the shell, as under qemu or for i686: " << refused << ")\n";
      continue;
    }
    if (!restartShell(name, LOCKSTACK_SHELL_TAKES_BACK_LATE_PATH)) continue;
    run(inNamespace(runner_));
    awaitJobInKeyMode();
    const pid_t waiting = awaitProgram();
    type("\x1a");
    awaitScreen("[terminal taken back late]");
    awaitShellHasTheTerminal();
    runAwaiting(R"(echo "typed for ""the shell")", "typed for the shell");
    expectAsleepForASecond(waiting);
    expectFgTakesTheKey();
  }
#else
  GTEST_SKIP() << "a preloaded library cannot come before the sanitizers' runtime";
#endif
}

// `stty tostop`, then `stack-demo &`: the first line's write from the
// background is answered with SIGTTOU, and the program stops for it as any
// program; `unshare -pf stack-demo &`, whose first process cannot stop on
// it, sleeps instead. Either way it uses no CPU until `fg`, then prints its
// lines and takes its key.
TEST_F(RealShellAndNamespace, TostopInTheBackgroundSleepsUntilFg) {
  for (bool inANamespace : {false, true}) {
    if (inANamespace && runner_.empty()) {
      std::cout << "not checked in a PID namespace: " << why_ << "\n";
      continue;
    }
    for (const char* name : kShells) {
      SCOPED_TRACE(std::string(name) + (inANamespace ? " in a PID namespace" : ""));
      if (!restartShell(name)) continue;
      runAwaiting(R"(stty tostop; echo "tostop ""set")", "tostop set");
      run((inANamespace ? inNamespace(runner_) : demoCommand()) + " &");
      const pid_t waiting = awaitProgram();
      expectAsleepForASecond(waiting);
      EXPECT_EQ(drainScreen().find(kLastLine), std::string::npos) << "written from the background";
      expectFgTakesTheKey();
      EXPECT_NE(drainScreen().find(kLastLine), std::string::npos);
    }
  }
}

// Another reader of the terminal, a process of the test's own: reading a
// byte from `terminal` as its standard input. Like `read x` of a shell (and
// `head -c1`, checked once in its place), it holds the terminal's read lock
// for as long as its read waits.
class ReaderOf {
 public:
  explicit ReaderOf(int terminal) : pid_(fork()) {
    if (pid_ == 0) {
      dup2(terminal, STDIN_FILENO);
      char byte = 0;
      _exit(read(STDIN_FILENO, &byte, 1) == 1 ? 0 : 1);
    }
  }
  ~ReaderOf() {
    if (pid_ > 0) {
      signalProcess(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ReaderOf(const ReaderOf&) = delete;
  ReaderOf& operator=(const ReaderOf&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// `sh -c 'unshare -pf stack-demo </dev/tty & read x'`: another reader of the
// terminal waits in its read before the program starts. The program prints
// its lines, and SIGTERM ends it with status 0.
TEST_F(RealShellAndNamespace, AnotherReaderWaitingNeitherHoldsUpNorHangsTheProgram) {
  if (runner_.empty()) GTEST_SKIP() << why_;
  if (kEmulated) {
    GTEST_SKIP() << "under qemu-user, /proc/PID/syscall shows the host's system call, so the "
                    "test cannot see the other reader wait";
  }
  for (const char* name : kShells) {
    SCOPED_TRACE(name);
    TearDown();
    SetUp();
    const std::string path = programOnPath(name);
    if (path.empty()) {
      std::cout << "not checked: " << name << " (not installed)\n";
      continue;
    }
    const ReaderOf reader(slave_);
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    while (!waitsInRead(reader.pid()) && steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(1));
    }
    ASSERT_TRUE(waitsInRead(reader.pid())) << "the other reader never read";
    Launch launch;
    launch.instead = {path, "-c", inNamespace(runner_) + R"(; echo "demo status $?")"};
    start(launch);
    awaitScreen(kLastLine);
    signalProcess(awaitProgram(), SIGTERM);
    awaitScreen("demo status 0");
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  }
}

// Under sudo, which runs the program on a pseudo-terminal of its own and
// hands it that terminal only on a continue or when the program stops for
// the terminal: a key ends the wait, unechoed, with status 0, in the
// foreground, after `sudo stack-demo &` and `fg`, and after Ctrl+Z, `bg` and
// `fg`. In the background the program stops as a reader would, sudo with
// it, and `fg` continues sudo, which then hands the program its terminal.
class UnderSudo : public RealShell {
 protected:
  // Key mode on sudo's terminal, which the program has as its standard
  // input; sudo sets its own mode on the test's.
  void awaitKeyModeOnTheProgramsTerminal() {
    const auto deadline = steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const pid_t waiting = program();
      const std::string input = "/proc/" + std::to_string(waiting) + "/fd/0";
      const int terminal = waiting > 0 ? open(input.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK) : -1;
      termios mode{};
      const bool keyMode =
          terminal >= 0 && tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
      if (terminal >= 0) close(terminal);
      if (keyMode) return;
      if (steady_clock::now() > deadline) FAIL() << "the program never set key mode under sudo";
      drainScreen();
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
};

TEST_F(UnderSudo, AKeyEndsTheWait) {
  const std::string sudo = programOnPath("sudo");
  if (sudo.empty()) GTEST_SKIP() << "sudo is not installed";
  if (geteuid() != 0) GTEST_SKIP() << "sudo would ask a user other than root for a password";
  enum class Start { foreground, background, stoppedThenBg };
  const struct {
    Start start;
    const char* name;
  } starts[] = {{Start::foreground, "in the foreground"},
                {Start::background, "&, fg"},
                {Start::stoppedThenBg, "Ctrl+Z, bg, fg"}};
  for (const char* name : kShells) {
    for (const auto& c : starts) {
      SCOPED_TRACE(std::string(name) + ": " + c.name);
      if (!restartShell(name)) continue;
      if (c.start == Start::background) {
        run(sudo + " " + demoCommand() + " &");
      } else {
        run(sudo + " " + demoCommand());
      }
      long sleepsWhileStopped = -1;
      if (c.start == Start::stoppedThenBg) {
        awaitKeyModeOnTheProgramsTerminal();
        type("\x1a");
        awaitShellHasTheTerminal();
        sleepsWhileStopped = voluntarySleeps(program());
        run("bg");
      }
      if (c.start != Start::foreground) {
        awaitProgramStopped(sleepsWhileStopped);
        awaitShellSeesTheJobStopped();
        run("fg");
      }
      awaitKeyModeOnTheProgramsTerminal();
      expectTheJobTakesTheKey();
    }
  }
}

// `setsid stack-demo`: no controlling terminal, the terminal on its input
// another session's, whose shell reads it and whose Ctrl+C cannot reach the
// program. It prints its lines and ends at once with status 0, the
// terminal untouched, and what is typed next goes to the shell whole.
TEST_F(RealShell, WithoutAControllingTerminalTheProgramDoesNotWait) {
  const std::string setsid = programOnPath("setsid");
  if (setsid.empty()) GTEST_SKIP() << "util-linux's setsid is not installed";
  for (const char* name : kShells) {
    SCOPED_TRACE(name);
    if (!restartShell(name)) continue;
    runAwaiting(setsid + " -w " + demoCommand() + R"(; echo "demo ""status $?")", "demo status 0");
    EXPECT_NE(drainScreen().find(kLastLine), std::string::npos);
    runAwaiting(R"(echo "typed for ""the shell")", "typed for the shell");
  }
}

}  // namespace
}  // namespace lockstack::testing
