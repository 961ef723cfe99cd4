# GoogleTest for the tests. A native build takes the installed library
# (Debian: libgtest-dev) when there is one; otherwise, and always in a cross
# build, which has no GoogleTest for its target, it builds one from the
# sources that Debian's googletest package ships, with the build's own
# toolchain. Without either the program and the library still build
# (`make run`); `make test` says what to install.
set(LOCKSTACK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest sources, built when no installed GoogleTest is found (always in a cross build)")

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
  if(GTest_FOUND)
    return()
  endif()
endif()

if(NOT EXISTS ${LOCKSTACK_GTEST_SOURCE_DIR}/CMakeLists.txt)
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "No GoogleTest sources in ${LOCKSTACK_GTEST_SOURCE_DIR} (apt-get install googletest)")
  endif()
  message(WARNING "GoogleTest not found (Debian: libgtest-dev or googletest): the tests are left out")
  return()
endif()
if(NOT CMAKE_CROSSCOMPILING)
  message(STATUS "GoogleTest: built from ${LOCKSTACK_GTEST_SOURCE_DIR}")
endif()

# No test uses GoogleMock.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# Static whatever the library is: linked into each test, it needs no DLL of
# the toolchain at run time. Its targets come as GTest::gtest and
# GTest::gtest_main, the names that find_package(GTest) gives. Without
# link-time optimisation, which the test framework does not need and its
# old CMake policies would only warn about.
block()
  set(BUILD_SHARED_LIBS OFF)
  set(CMAKE_INTERPROCEDURAL_OPTIMIZATION OFF)
  add_subdirectory(${LOCKSTACK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endblock()
