// Preloaded into the program, this plays a continue that comes while the
// program is still handling a stop: the first time the program gives the
// terminal back its line editing (the first thing its stop's handler does),
// it sends the program SIGCONT and says so on standard output, and then
// lets the change through to the real tcsetattr().
#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

// The parameters are named as the C library's declaration names them.
extern "C" int tcsetattr(int fd, int optional_actions, const termios* termios_p) {
  using Tcsetattr = int (*)(int, int, const termios*);
  static const auto realTcsetattr = reinterpret_cast<Tcsetattr>(dlsym(RTLD_NEXT, "tcsetattr"));
  static bool sent = false;
  if (!sent && termios_p != nullptr && (termios_p->c_lflag & ICANON) != 0) {
    sent = true;
    kill(getpid(), SIGCONT);
    const char told[] = "[continue sent]\r\n";
    static_cast<void>(write(STDOUT_FILENO, told, sizeof told - 1));
  }
  return realTcsetattr(fd, optional_actions, termios_p);
}
