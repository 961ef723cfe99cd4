// Preloaded into the program, this plays a close request that comes in the
// program's tear-down: each time the program puts back the default action of
// SIGHUP or SIGTERM, it sends itself that signal at once.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>

// The parameters are named as the C library's declaration names them.
extern "C" int sigaction(int sig, const struct sigaction* act, struct sigaction* oact) {
  using Sigaction = int (*)(int, const struct sigaction*, struct sigaction*);
  static const auto realSigaction = reinterpret_cast<Sigaction>(dlsym(RTLD_NEXT, "sigaction"));
  const int result = realSigaction(sig, act, oact);
  if (result == 0 && act != nullptr && act->sa_handler == SIG_DFL &&
      (sig == SIGHUP || sig == SIGTERM)) {
    kill(getpid(), sig);
  }
  return result;
}
