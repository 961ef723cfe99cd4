// Preloaded into the program, this plays another reader of the same
// terminal or pipe at the worst moment: the first time pselect() reports standard
// input readable, it takes the byte waiting there before the program can
// read it, and says so on standard output. Built with
// LOCKSTACK_THEN_CLOSE_REQUEST, it then sends the program SIGTERM, which
// arrives just before the program's own read. Everything else goes to the
// real pselect().
#include <dlfcn.h>
#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

void takeTheWaitingByte() {
  char byte = 0;
  if (read(STDIN_FILENO, &byte, 1) != 1) return;
  const std::string told = std::string("[another reader took ") + byte + "]\r\n";
  static_cast<void>(write(STDOUT_FILENO, told.data(), told.size()));
}

}  // namespace

// The parameters are named as the C library's declaration names them.
extern "C" int pselect(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                       const timespec* timeout, const sigset_t* sigmask) {
  using Pselect = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
  static const auto realPselect = reinterpret_cast<Pselect>(dlsym(RTLD_NEXT, "pselect"));
  static bool taken = false;
  const int ready = realPselect(nfds, readfds, writefds, exceptfds, timeout, sigmask);
  if (ready > 0 && !taken && readfds != nullptr && FD_ISSET(STDIN_FILENO, readfds)) {
    taken = true;
    takeTheWaitingByte();
#ifdef LOCKSTACK_THEN_CLOSE_REQUEST
    raise(SIGTERM);
#endif
  }
  return ready;
}
