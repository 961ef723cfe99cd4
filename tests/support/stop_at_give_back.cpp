// Preloaded into the program, this holds it at the worst moment for a paste:
// the first time it gives a byte back to the terminal's input (TIOCSTI), it
// says so on standard output and stops itself before the byte goes back, so
// that the test can let the rest of a paste arrive in the middle of the
// give-back and then continue it. Everything else goes to the real ioctl().
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>

// The parameters are named as the C library's declaration names them.
extern "C" int ioctl(int fd, unsigned long request, ...) {  // NOLINT(google-runtime-int): glibc's
  using Ioctl = int (*)(int, unsigned long, ...);           // NOLINT(google-runtime-int)
  static const auto realIoctl = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
  std::va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  static bool stopped = false;
  if (request == TIOCSTI && !stopped) {
    stopped = true;
    const char told[] = "[giving back]\r\n";
    static_cast<void>(write(STDOUT_FILENO, told, sizeof told - 1));
    raise(SIGSTOP);
  }
  return realIoctl(fd, request, argument);
}
