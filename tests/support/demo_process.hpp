// Runs the demonstration program as a child process with chosen standard
// streams, and waits for it with a limit so that a hung wait fails the test
// instead of hanging the suite.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace lockstack::testing {

struct ExitStatus {
  bool exited = false;  // false: killed by a signal (or by the time limit)
  int code = -1;
  int signal = 0;
};

inline std::string signalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGKILL:
      return "SIGKILL";
    case SIGPIPE:
      return "SIGPIPE";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

inline std::string describe(const ExitStatus& status) {
  if (status.exited) return "exit status " + std::to_string(status.code);
  return "killed by " + signalName(status.signal);
}

struct StandardStreams {
  int input = -1;  // -1: closed in the child
  int output = -1;
  int error = STDERR_FILENO;
  bool inputIsControllingTerminal = false;
};

class DemoProcess {
 public:
  explicit DemoProcess(const StandardStreams& streams) : pid_(fork()) {
    if (pid_ == 0) runDemo(streams);
  }
  ~DemoProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DemoProcess(const DemoProcess&) = delete;
  DemoProcess& operator=(const DemoProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The child's end; a child still running after `limit` is killed.
  ExitStatus wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        pid_ = -1;
        return ExitStatus{false, -1, SIGKILL};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    if (WIFEXITED(raw)) return ExitStatus{true, WEXITSTATUS(raw), 0};
    return ExitStatus{false, -1, WTERMSIG(raw)};
  }

 private:
  [[noreturn]] static void runDemo(const StandardStreams& streams) {
    const int fds[] = {streams.input, streams.output, streams.error};
    // Move the chosen descriptors clear of 0..2 first, so that placing one
    // cannot overwrite another.
    int moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = fds[i] < 0 ? -1 : fcntl(fds[i], F_DUPFD, 10);
    for (int i = 0; i < 3; ++i) {
      if (moved[i] < 0) {
        close(i);
      } else {
        dup2(moved[i], i);
        close(moved[i]);
      }
    }
    if (streams.inputIsControllingTerminal) {
      setsid();
      ioctl(STDIN_FILENO, TIOCSCTTY, 0);
    }
    // The test runner's dispositions must not leak into the program.
    for (int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    execl(LOCKSTACK_DEMO_PATH, "stack-demo", "ignored", "arguments", static_cast<char*>(nullptr));
    _exit(127);
  }

  pid_t pid_;
};

}  // namespace lockstack::testing
