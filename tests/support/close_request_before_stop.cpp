// Preloaded into the program, this plays a close request that comes just
// before the program stops itself in the background: the first time the
// program sends its process group SIGTTIN, SIGTERM goes to the program
// first, as from a `kill` that took the job for running and so sends no
// continue after it, and it says so on standard output.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

// The parameters are named as the C library's declaration names them.
extern "C" int kill(pid_t pid, int sig) {
  using Kill = int (*)(pid_t, int);
  static const auto realKill = reinterpret_cast<Kill>(dlsym(RTLD_NEXT, "kill"));
  static bool sent = false;
  if (!sent && pid == 0 && sig == SIGTTIN) {
    sent = true;
    realKill(getpid(), SIGTERM);
    const char told[] = "[close request sent]\r\n";
    static_cast<void>(write(STDOUT_FILENO, told, sizeof told - 1));
  }
  return realKill(pid, sig);
}
