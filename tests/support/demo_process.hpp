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
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/emulator.hpp"
#include "tests/support/signal_process.hpp"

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
  // Otherwise, a terminal of its own to make the program's controlling one,
  // in a session of its own; -1: the runner's, if any.
  int controllingTerminal = -1;
};

// How the program is started, beyond its streams: what a parent or a shell
// may have set up for it.
struct Launch {
  enum class Job { none, foreground, background };
  Job job = Job::none;               // under the job-control shell (tests/support/job_shell.cpp)
  std::vector<int> ignoredSignals;   // ignored on entry, as nohup or trap '' leave them
  rlim_t openFiles = RLIM_INFINITY;  // a limit on open descriptors, or none
  rlim_t fileSize = RLIM_INFINITY;   // a limit on the size of a file written, or none
  std::string preload;               // LD_PRELOAD
  // A program of this machine that runs the demonstration (`unshare -pf`),
  // its path first: between the job-control shell and the program.
  std::vector<std::string> runner;
  // A program of this machine run in the demonstration's place (a real
  // shell), its path first, and what its environment adds.
  std::vector<std::string> instead;
  std::vector<std::string> environment;
};

// The path of `name` on PATH, or "" when there is none.
inline std::string programOnPath(const std::string& name) {
  std::string dirs = "/usr/bin:/bin";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) == 0) dirs = *entry + 5;
  }
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// The program's environment: the runner's, with LD_PRELOAD when one is
// asked for, and the entries the launch adds. Made before the fork: a child
// of a threaded runner may only make async-signal-safe calls.
class Environment {
 public:
  explicit Environment(const Launch& launch) {
    const std::string& preload = launch.preload;
    const std::string name = "LD_PRELOAD=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (preload.empty() || std::string(*entry).rfind(name, 0) != 0) entries_.emplace_back(*entry);
    }
    if (!preload.empty()) entries_.push_back(entryForTheProgram("LD_PRELOAD", preload));
    entries_.insert(entries_.end(), launch.environment.begin(), launch.environment.end());
    for (std::string& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }

  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// The program's command line, alone or as a job of the job-control shell,
// each of them through the emulator when there is one, or the program run in
// its place. Made before the fork, as the environment is.
class CommandLine {
 public:
  explicit CommandLine(const Launch& launch) {
    if (!launch.instead.empty()) {
      words_ = launch.instead;
    } else if (launch.job == Launch::Job::none) {
      words_ = launch.runner;
      addProgram(LOCKSTACK_DEMO_PATH);
      words_.insert(words_.end(), {"ignored", "arguments"});
    } else {
      addProgram(LOCKSTACK_JOB_SHELL_PATH);
      if (launch.job == Launch::Job::background) words_.emplace_back("--background");
      words_.insert(words_.end(), launch.runner.begin(), launch.runner.end());
      addProgram(LOCKSTACK_DEMO_PATH);
    }
    for (std::string& word : words_) pointers_.push_back(word.data());
    pointers_.push_back(nullptr);
  }

  const char* path() const { return pointers_.front(); }
  char* const* argv() const { return pointers_.data(); }

 private:
  void addProgram(const char* path) {
    words_.insert(words_.end(), emulatorCommand().begin(), emulatorCommand().end());
    words_.emplace_back(path);
  }

  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

class DemoProcess {
 public:
  explicit DemoProcess(const StandardStreams& streams, const Launch& launch = {})
      : environment_(launch), commandLine_(launch), pid_(fork()) {
    if (pid_ == 0) runDemo(streams, launch, environment_, commandLine_);
  }
  ~DemoProcess() {
    if (pid_ > 0) {
      signalProcess(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DemoProcess(const DemoProcess&) = delete;
  DemoProcess& operator=(const DemoProcess&) = delete;

  pid_t pid() const { return pid_; }

  // True when the child has neither ended nor been killed for `time`.
  bool runsFor(std::chrono::milliseconds time) const {
    const auto deadline = std::chrono::steady_clock::now() + time;
    siginfo_t info{};
    while (std::chrono::steady_clock::now() < deadline) {
      info.si_pid = 0;
      if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // SIGSTOP, which no program can catch; true once the child has stopped.
  bool stop() const {
    siginfo_t info{};
    return signalProcess(pid_, SIGSTOP) &&
           waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WNOWAIT) == 0 &&
           info.si_code == CLD_STOPPED;
  }

  // The child's end; a child still running after `limit` is killed. Once
  // waited for (or never started), there is no child: waitpid() would take
  // a pid of -1 as any child.
  ExitStatus wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (pid_ <= 0) {
      ADD_FAILURE() << "no program to wait for: it never started, or it was waited for already";
      return ExitStatus{};
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (waitpid(pid_, &raw, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        signalProcess(pid_, SIGKILL);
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
  [[noreturn]] static void runDemo(const StandardStreams& streams, const Launch& launch,
                                   const Environment& environment, const CommandLine& commandLine) {
    const int fds[] = {streams.input, streams.output, streams.error};
    // Move the chosen descriptors clear of 0..2 first, so that placing one
    // cannot overwrite another.
    int moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = fds[i] < 0 ? -1 : fcntl(fds[i], F_DUPFD, 10);
    if (streams.controllingTerminal >= 0) {
      setsid();
      ioctl(streams.controllingTerminal, TIOCSCTTY, 0);
      close(streams.controllingTerminal);
    }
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
    for (int signal :
         {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU}) {
      ::signal(signal, SIG_DFL);
    }
    for (int signal : launch.ignoredSignals) ::signal(signal, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (launch.openFiles != RLIM_INFINITY) {
      // The limit counts from the standard three: nothing the runner left
      // open takes a number below it.
      for (int fd = STDERR_FILENO + 1; fd < static_cast<int>(launch.openFiles); ++fd) close(fd);
      const rlimit files{launch.openFiles, launch.openFiles};
      setrlimit(RLIMIT_NOFILE, &files);
    }
    if (launch.fileSize != RLIM_INFINITY) {
      const rlimit size{launch.fileSize, launch.fileSize};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    execve(commandLine.path(), commandLine.argv(), environment.get());
    _exit(127);
  }

  Environment environment_;
  CommandLine commandLine_;
  pid_t pid_;
};

}  // namespace lockstack::testing
