// For a test program that defines syscall() itself, so that the library's
// futex calls reach it (lock_fast_path_test.cpp says how they bind): the
// six arguments that libc's syscall() reads, whatever its caller passed,
// and libc's syscall(), found by dlsym(RTLD_NEXT), to pass a call on to.
#pragma once

#include <dlfcn.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace lockstack::testing {

using SyscallArguments = std::array<long, 6>;

// From the stand-in's own list, started after the number. (libc names the
// number with a reserved identifier, which a definition cannot take.)
inline SyscallArguments syscallArguments(va_list list) {
  SyscallArguments arguments{};
  for (long& argument : arguments) argument = va_arg(list, long);
  return arguments;
}

inline long libcSyscall(long number, const SyscallArguments& arguments) {
  using Function = long (*)(long, ...);
  static const auto libc = reinterpret_cast<Function>(dlsym(RTLD_NEXT, "syscall"));
  if (libc == nullptr) {
    std::fprintf(stderr, "libc's syscall() not found\n");
    std::abort();
  }
  return libc(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
              arguments[5]);
}

}  // namespace lockstack::testing
