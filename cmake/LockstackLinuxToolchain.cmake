# What the Linux cross toolchains share: Debian's compilers for the target
# named by LOCKSTACK_CROSS_TRIPLET, and its libraries and headers under
# /usr/<triplet>, never the machine's own.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${LOCKSTACK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LOCKSTACK_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${LOCKSTACK_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
