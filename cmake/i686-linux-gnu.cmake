# Cross-building for 32-bit x86 Linux with Debian's i686-linux-gnu
# toolchain. Its programs run on this x86-64 machine as they are, with the
# i386 C and C++ run-time libraries (libc6:i386, libstdc++6:i386), so no
# emulator runs the tests.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LOCKSTACK_CROSS_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/LockstackLinuxToolchain.cmake)
