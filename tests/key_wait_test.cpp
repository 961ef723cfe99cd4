// The key wait on a real terminal: the program runs on a pseudo-terminal
// whose master side plays the keyboard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/demo_process.hpp"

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
  }
  void TearDown() override {
    closeMaster();
    if (slave_ >= 0) close(slave_);
  }

  void start() {
    demo_ = std::make_unique<DemoProcess>(StandardStreams{slave_, slave_, slave_, true});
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

  bool terminalAsFound() {
    termios now{};
    return tcgetattr(slave_, &now) == 0 && sameMode(now, asFound_);
  }

  ExitStatus finish() {
    drainScreen();
    return demo_->wait();
  }

  void closeMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  int master_ = -1;
  int slave_ = -1;
  termios asFound_{};
  std::string screen_;
  std::unique_ptr<DemoProcess> demo_;
};

constexpr const char* kLastLine = "And that's all!";

// Each key is taken whole and nothing after it: the "z" typed along with it
// stays for whoever reads the terminal next.
TEST_F(KeyWait, TakesExactlyOneKey) {
  const struct {
    const char* name;
    std::string key;
  } keys[] = {
      {"letter", "q"},
      {"space", " "},
      {"enter", "\r"},
      {"up arrow", "\x1b[A"},
      {"page down", "\x1b[6~"},
      {"F5", "\x1b[15~"},
      {"shift+F5", "\x1b[15;2~"},
      {"F1 (SS3)", "\x1bOP"},
      {"F1 (Linux console)", "\x1b[[A"},
      {"two-byte character", "\xc3\xa9"},
      {"three-byte character", "\xe2\x82\xac"},
      {"four-byte character", "\xf0\x9f\x99\x82"},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(k.name);
    TearDown();
    SetUp();
    start();
    awaitKeyMode();
    type(k.key + "z");
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_EQ(leftInput(), "z");
  }
}

TEST_F(KeyWait, EscAloneEndsTheWait) {
  start();
  awaitKeyMode();
  type("\x1b");
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  type("z");
  EXPECT_EQ(leftInput(), "z");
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
  awaitKeyMode();
  const std::size_t before = drainScreen().size();
  type("q");
  const ExitStatus status = finish();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  EXPECT_EQ(drainScreen().find('q', before), std::string::npos) << "the key was echoed";
  EXPECT_TRUE(terminalAsFound());
}

// Ctrl+C and Ctrl+\ keep their default effect, but the shell gets its
// terminal back as it was.
TEST_F(KeyWait, InterruptKillsTheProgramAndRestoresTheTerminal) {
  const struct {
    const char* key;
    int signal;
  } interrupts[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}};
  for (const auto& i : interrupts) {
    SCOPED_TRACE(signalName(i.signal));
    TearDown();
    SetUp();
    start();
    awaitKeyMode();
    type(i.key);
    const ExitStatus status = finish();
    EXPECT_FALSE(status.exited) << describe(status);
    EXPECT_EQ(status.signal, i.signal);
    EXPECT_TRUE(terminalAsFound());
  }
}

// A hang-up or a termination request is the key press: the tear-down runs
// and the status is 0, with the terminal as it was.
TEST_F(KeyWait, CloseRequestsEndTheWaitWithStatusZero) {
  for (int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(signalName(signal));
    TearDown();
    SetUp();
    start();
    awaitKeyMode();
    kill(demo_->pid(), signal);
    const ExitStatus status = finish();
    EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
    EXPECT_TRUE(terminalAsFound());
  }
}

TEST_F(KeyWait, ClosingTheTerminalEndsTheWaitWithStatusZero) {
  start();
  awaitKeyMode();
  closeMaster();
  const ExitStatus status = demo_->wait();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
}

}  // namespace
}  // namespace lockstack::testing
