// The emulator that runs this build's programs when they are for another
// processor: qemu's user mode, whose command tests/CMakeLists.txt passes in
// as LOCKSTACK_EMULATOR (CMAKE_CROSSCOMPILING_EMULATOR, one C string a word).
// qemu runs one program: an execve() from inside it goes to the machine's
// kernel, which cannot start the target's programs unless a binfmt handler
// sends them to qemu. So a test starts every program of the target through
// the emulator itself, and reads what qemu adds of its own.
#pragma once

#include <string>
#include <vector>

namespace lockstack::testing {

#ifdef LOCKSTACK_EMULATOR
inline constexpr bool kEmulated = true;
#else
inline constexpr bool kEmulated = false;
#endif

// The words that come before a program's own command line: none natively.
inline const std::vector<const char*>& emulatorCommand() {
#ifdef LOCKSTACK_EMULATOR
  static const std::vector<const char*> command{LOCKSTACK_EMULATOR};
#else
  static const std::vector<const char*> command;
#endif
  return command;
}

// The environment entry that gives a variable to the emulated program alone.
// Set plainly, it would reach qemu's own dynamic linker too, which cannot
// load the target's libraries (LD_PRELOAD) and says so.
inline std::string entryForTheProgram(const std::string& name, const std::string& value) {
  return (kEmulated ? "QEMU_SET_ENV=" : "") + name + "=" + value;
}

// A pattern for the whole standard error of a process that abort() ended:
// `written`, then, under qemu, the line qemu writes when its program dies of
// an uncaught signal.
inline std::string abortedWith(const std::string& written) {
  const char* const qemuNote = "qemu: uncaught target signal 6 \\(Aborted\\)( - core dumped)?\n";
  return "^" + written + (kEmulated ? qemuNote : "") + "$";
}

}  // namespace lockstack::testing
