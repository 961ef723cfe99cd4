// Preloaded into the program, this makes poll() behave as macOS's does on a
// terminal device: it reports POLLNVAL at once for every terminal in the
// set. Everything else goes to the real poll().
#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name): the C library's are reserved
// names
extern "C" int poll(pollfd* fds, nfds_t nfds, int timeout) {
  int invalid = 0;
  for (nfds_t i = 0; i < nfds; ++i) {
    fds[i].revents = 0;
    if (fds[i].fd >= 0 && isatty(fds[i].fd) != 0) {
      fds[i].revents = POLLNVAL;
      ++invalid;
    }
  }
  if (invalid > 0) return invalid;
  using Poll = int (*)(pollfd*, nfds_t, int);
  static const auto realPoll = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
  return realPoll(fds, nfds, timeout);
}
