# GoogleTest for the tests. A native build takes the installed package; a
# cross build has no GoogleTest for its target, so it builds one from the
# sources that Debian's googletest package ships, with the cross toolchain.
# Without GoogleTest the program and the library still build (`make run`);
# `make test` says what to install.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(WARNING "GoogleTest not found (Debian: libgtest-dev): the tests are left out")
  endif()
  return()
endif()

set(LOCKSTACK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${LOCKSTACK_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${LOCKSTACK_GTEST_SOURCE_DIR} (apt-get install googletest)")
endif()

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Static whatever the library is: linked into each test, it needs no DLL of
# the toolchain at run time.
block()
  set(BUILD_SHARED_LIBS OFF)
  add_subdirectory(${LOCKSTACK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endblock()
