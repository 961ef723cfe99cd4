// Preloaded into the program, this plays another reader of the same
// terminal at the worst moment: the first time pselect() reports standard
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

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
// names
extern "C" int pselect(int nfds, fd_set* readable, fd_set* writable, fd_set* exceptional,
                       const timespec* timeout, const sigset_t* mask) {
  using Pselect = int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
  static const auto realPselect = reinterpret_cast<Pselect>(dlsym(RTLD_NEXT, "pselect"));
  static bool taken = false;
  const int ready = realPselect(nfds, readable, writable, exceptional, timeout, mask);
  if (ready > 0 && !taken && readable != nullptr && FD_ISSET(STDIN_FILENO, readable) &&
      isatty(STDIN_FILENO) != 0) {
    taken = true;
    takeTheWaitingByte();
#ifdef LOCKSTACK_THEN_CLOSE_REQUEST
    raise(SIGTERM);
#endif
  }
  return ready;
}
