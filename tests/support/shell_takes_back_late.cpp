// Preloaded into a real shell, this plays a shell that is slow to take its
// terminal back from a job that has stopped: when the session leader hands
// the terminal to its own process group while the job's leader is stopped,
// it first waits until the terminal leaves canonical mode (a job that sets
// its key mode again before the shell has the terminal back), then a tenth
// of a second more, so that such a job is asleep again by the hand-over;
// half a second at most. It says so on standard error. Everything else
// (the job's own processes, which inherit the preload) goes to the real
// tcsetpgrp().
#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

bool leaderStopped(pid_t group) {
  std::ifstream stat("/proc/" + std::to_string(group) + "/stat");
  std::string pid;
  std::string name;
  char state = '?';
  stat >> pid >> name >> state;
  return state == 'T';
}

bool canonical(int fd) {
  termios mode{};
  return tcgetattr(fd, &mode) != 0 || (mode.c_lflag & ICANON) != 0;
}

void holdTheTakeBack(int fd) {
  const pid_t job = tcgetpgrp(fd);
  if (job <= 0 || job == getpgrp() || !leaderStopped(job)) return;
  const char told[] = "[terminal taken back late]\r\n";
  static_cast<void>(write(STDERR_FILENO, told, sizeof told - 1));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (canonical(fd) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!canonical(fd)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace

// The parameters are named as the C library's declaration names them.
extern "C" int tcsetpgrp(int fd, pid_t pgrp_id) {
  using Tcsetpgrp = int (*)(int, pid_t);
  static const auto realTcsetpgrp = reinterpret_cast<Tcsetpgrp>(dlsym(RTLD_NEXT, "tcsetpgrp"));
  if (getsid(0) == getpid() && pgrp_id == getpgrp()) holdTheTakeBack(fd);
  return realTcsetpgrp(fd, pgrp_id);
}
