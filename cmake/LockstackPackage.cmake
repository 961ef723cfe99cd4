# CPack. On Linux: Debian packages, one per install component (program,
# shared library, development files; see LockstackInstall.cmake), and a
# source archive of the sources alone. On Windows: a .zip of the program
# and its papers. What differs per generator is in LockstackCPackOptions.cmake,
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
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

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

This package holds the C++17 headers, the library to link, a CMake package
(find_package(lockstack), target lockstack::stack) and a pkg-config file
(lockstack).")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${LOCKSTACK_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The dynamic linker's cache is refreshed by dpkg's ldconfig trigger.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "lock-guarded stack of 32-bit integers for C++ (shared library)
${lockstack_about}

This package holds the shared library that programs built with lockstack
run with.")

get_target_property(lockstack_type lockstack TYPE)
if(lockstack_type STREQUAL "SHARED_LIBRARY")
  set(lockstack_library_exactly "${LOCKSTACK_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${lockstack_library_exactly}")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${lockstack_library_exactly}")
  # dpkg-shlibdeps reads the library's shlibs from the package built beside.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/stack)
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
