# CPack. On Linux: Debian packages, one per install component (program,
# shared library, development files; see LockstackInstall.cmake), and a
# source archive of the sources alone. The Debian packages are made from a
# shared build (preset package-shared) with a static one beside it
# (LOCKSTACK_PACKAGE_STATIC_BUILD, preset package), whose Development files
# go into the one liblockstack-dev too: `make package` builds both. On
# Windows: a .zip of the program and its papers. What differs per generator is in LockstackCPackOptions.cmake,
# read when cpack runs.
set(CPACK_PACKAGE_NAME lockstack)
set(CPACK_PACKAGE_VENDOR "the lockstack authors")
set(CPACK_PACKAGE_CONTACT "${LOCKSTACK_MAINTAINER}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY lockstack)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# Descriptions: the first line is the summary, an empty line a paragraph's
# end; CPack indents them as Debian wants.
set(lockstack_about "lockstack is a last-in, first-out stack of unsigned 32-bit integers
that several threads may share: every operation takes the stack's own lock,
and its storage follows the item count above a reserved capacity.")

# Debian: the component installs, each a package of its own.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${LOCKSTACK_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "demonstration of a lock-guarded stack of integers
${lockstack_about}

This package holds stack-demo, a console program that runs a fixed script
of pushes, reads, swaps and pops on one stack, prints 18 lines and waits for
one key press.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${LOCKSTACK_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "lock-guarded stack of 32-bit integers for C++ (development files)
${lockstack_about}

This package holds the C++17 headers, the static library and the shared
one's link name, a CMake package (find_package(lockstack), target
lockstack::lockstack: the static library unless BUILD_SHARED_LIBS or the
component shared asks for the other) and a pkg-config file (lockstack:
the shared library, or the static one with --static).")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${LOCKSTACK_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The shlibs line that packages built against the library depend by: any
# later 1.x will do, as lockstack/version.hpp promises and `make abi` checks.
set(LOCKSTACK_SHLIBS_DEPENDENCY "${LOCKSTACK_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})")
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/shlibs.in ${PROJECT_BINARY_DIR}/debian/shlibs @ONLY)
# No maintainer script: dpkg's ldconfig trigger refreshes the linker's cache.
# CPack adds an ldconfig call to the postinst and postrm of any package in
# which it finds a shared library under /usr/lib, with no switch to turn it
# off, and those scripts left `dpkg -r liblockstack1` half-done (rc). It
# looks for shared libraries only when asked to run dpkg-shlibdeps or to
# write the shlibs file, so for this package it is asked for neither: the
# shlibs file is ours, and the library's own Depends come from
# dpkg-shlibdeps run at cpack time (LockstackDebLibraryDepends.cmake).
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/triggers ${PROJECT_BINARY_DIR}/debian/shlibs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "lock-guarded stack of 32-bit integers for C++ (shared library)
${lockstack_about}

This package holds the shared library that programs built with lockstack
run with.")

set(LOCKSTACK_PACKAGE_STATIC_BUILD "" CACHE PATH
  "A static build of this tree, configured as this one, whose Development files this shared build's liblockstack-dev also holds")
get_target_property(lockstack_type lockstack TYPE)
if(lockstack_type STREQUAL "SHARED_LIBRARY")
  # The headers of liblockstack-dev are the library's of this very version;
  # the program, built from the same sources, takes any later 1.x as every
  # other user does.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${LOCKSTACK_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${LOCKSTACK_SHLIBS_DEPENDENCY}")
  # dpkg-shlibdeps finds the program's library in the build, but no
  # package that holds it, and leaves it to the line above.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/stack)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian/library-path CONTENT "$<TARGET_FILE:lockstack>")
  set(CPACK_LOCKSTACK_LIBRARY_PATH_FILE ${PROJECT_BINARY_DIR}/debian/library-path)
  if(LOCKSTACK_PACKAGE_STATIC_BUILD)
    load_cache(${LOCKSTACK_PACKAGE_STATIC_BUILD} READ_WITH_PREFIX static_
      CMAKE_HOME_DIRECTORY BUILD_SHARED_LIBS CMAKE_INSTALL_PREFIX CMAKE_INSTALL_LIBDIR)
    if(NOT static_CMAKE_HOME_DIRECTORY STREQUAL PROJECT_SOURCE_DIR OR static_BUILD_SHARED_LIBS
        OR NOT static_CMAKE_INSTALL_PREFIX STREQUAL CMAKE_INSTALL_PREFIX
        OR NOT static_CMAKE_INSTALL_LIBDIR STREQUAL CMAKE_INSTALL_LIBDIR)
      message(FATAL_ERROR "LOCKSTACK_PACKAGE_STATIC_BUILD: ${LOCKSTACK_PACKAGE_STATIC_BUILD} is no static build of "
        "${PROJECT_SOURCE_DIR} installing into ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
    endif()
    # The static build's Development component first, so that the files the
    # two builds both install (lockstack.pc, which differs) are this one's.
    set(CPACK_INSTALL_CMAKE_PROJECTS
      "${LOCKSTACK_PACKAGE_STATIC_BUILD};lockstack;StaticDevelopment;/"
      "${PROJECT_BINARY_DIR};lockstack;ALL;/")
    set(CPACK_COMPONENTS_STATICDEVELOPMENT Development)
    set(CPACK_LOCKSTACK_DEBIAN_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/LockstackDebLibraryDepends.cmake)
  endif()
endif()

# The source archive: what git tracks, never a build or an editor's cache.
# CPack matches the ignore patterns against each file's whole path, so each
# starts at the source root: a checkout under ~/build or a CI's .cache is
# packed whole. The patterns pass through CPackSourceConfig.cmake, which
# takes one level of backslashes off.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME lockstack-${PROJECT_VERSION})
string(REGEX REPLACE "([][+.*?()^$|{}])" "\\\\\\\\\\1" lockstack_root_pattern
       "${PROJECT_SOURCE_DIR}")
set(lockstack_root "^${lockstack_root_pattern}/")
set(CPACK_SOURCE_IGNORE_FILES
  "${lockstack_root}\\\\.git/" "${lockstack_root}\\\\.git$" "${lockstack_root}build/"
  "${lockstack_root}\\\\.cache/" "${lockstack_root}compile_commands\\\\.json$"
  "${lockstack_root}(.*/)?__pycache__/" "\\\\.pyc$" "~$")

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/LockstackCPackOptions.cmake)
include(CPack)
