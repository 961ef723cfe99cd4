// Preloaded into the program, this plays a foreground lost between the
// program's look at the terminal and its change of the terminal's mode: the
// first time the program asks for key mode, it hands the terminal's
// foreground to a process group of its own child (as any process in the
// foreground may) and says so on standard output; then the change goes on
// to the real tcsetattr(), now from the background. The child waits to end
// with the program.
#include <dlfcn.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace {

void handTheForegroundToAChild() {
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setpgid(0, 0);
    for (;;) pause();
  }
  setpgid(child, child);
  if (tcsetpgrp(STDIN_FILENO, child) != 0) return;
  const char told[] = "[foreground handed over]\r\n";
  static_cast<void>(write(STDOUT_FILENO, told, sizeof told - 1));
}

}  // namespace

// The parameters are named as the C library's declaration names them.
extern "C" int tcsetattr(int fd, int optional_actions, const termios* termios_p) {
  using Tcsetattr = int (*)(int, int, const termios*);
  static const auto realTcsetattr = reinterpret_cast<Tcsetattr>(dlsym(RTLD_NEXT, "tcsetattr"));
  static bool handed = false;
  if (!handed && termios_p != nullptr && (termios_p->c_lflag & ICANON) == 0) {
    handed = true;
    handTheForegroundToAChild();
  }
  return realTcsetattr(fd, optional_actions, termios_p);
}
