// What a test executable that defines syscall() for the whole process
// needs (lock_fast_path_test.cpp says how the library's calls reach it):
// the call's arguments, and libc's syscall() to pass the call on to, found
// by dlsym(RTLD_NEXT).
#pragma once

#include <dlfcn.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace lockstack::testing {

// Six, as many as a system call takes: libc's syscall() reads six too,
// whatever its caller passed.
using SyscallArguments = std::array<long, 6>;

inline SyscallArguments readSyscallArguments(va_list list) {
  SyscallArguments arguments{};
  for (long& argument : arguments) argument = va_arg(list, long);
  return arguments;
}

using SyscallFunction = long (*)(long, ...);

inline SyscallFunction findLibcSyscall() {
  const auto libc = reinterpret_cast<SyscallFunction>(dlsym(RTLD_NEXT, "syscall"));
  if (libc == nullptr) {
    std::fprintf(stderr, "libc's syscall() not found\n");
    std::abort();
  }
  return libc;
}

// Found while the program starts, on its one thread. A static local would
// be found on first use, under the C++ run time's guard, and a thread that
// finds the guard taken sleeps on it through syscall(): back here, at the
// same guard, until its stack runs out (seen under qemu, where the first
// finding takes long enough for a second thread to arrive).
inline const SyscallFunction libcSyscall = findLibcSyscall();

inline long passSyscallOn(long number, const SyscallArguments& arguments) {
  // Null only for a call made by another static initializer ahead of it.
  const SyscallFunction libc = libcSyscall != nullptr ? libcSyscall : findLibcSyscall();
  return libc(number, arguments[0], arguments[1], arguments[2], arguments[3], arguments[4],
              arguments[5]);
}

}  // namespace lockstack::testing
