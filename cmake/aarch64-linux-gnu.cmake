# Cross-building for 64-bit ARM Linux with Debian's aarch64-linux-gnu
# toolchain. The tests run under qemu's user-mode emulator, which finds the
# target's dynamic linker and libraries in the toolchain's root (-L).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LOCKSTACK_CROSS_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/LockstackLinuxToolchain.cmake)

# qemu-user or qemu-user-static, whichever is there. The tests that start
# another program start it through the same command (tests/CMakeLists.txt),
# so it is a full path: a child is started by execve(), not by a shell.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(LOCKSTACK_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
  if(NOT LOCKSTACK_QEMU)
    message(FATAL_ERROR "No qemu-aarch64 to run the tests (apt-get install qemu-user)")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LOCKSTACK_QEMU} -L ${CMAKE_FIND_ROOT_PATH})
endif()
