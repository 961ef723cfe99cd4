# What `cmake --install` puts in place: the library with its headers and a
# CMake package for find_package(lockstack), and the demonstration program.
# Components: Development (library, headers, CMake files) and Runtime (the
# program, and on Windows its README).
include(CMakePackageConfigHelpers)

set(LOCKSTACK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lockstack)

install(TARGETS stack EXPORT lockstackTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
# Under include/stack/, so that `#include "stack/stack.hpp"` reads the same
# installed as in the source tree.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/stack/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/stack
  COMPONENT Development
  FILES_MATCHING PATTERN "*.hpp")
install(EXPORT lockstackTargets
  NAMESPACE lockstack::
  DESTINATION ${LOCKSTACK_CMAKE_DIR}
  COMPONENT Development)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lockstackConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lockstackConfig.cmake
  INSTALL_DESTINATION ${LOCKSTACK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lockstackConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/lockstackConfig.cmake
  ${PROJECT_BINARY_DIR}/lockstackConfigVersion.cmake
  DESTINATION ${LOCKSTACK_CMAKE_DIR}
  COMPONENT Development)

if(TARGET stack-demo)
  # On Windows the program and its README sit side by side at the top.
  if(WIN32)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
      ${PROJECT_BINARY_DIR}/README.txt NEWLINE_STYLE WIN32)
    install(TARGETS stack-demo RUNTIME DESTINATION . COMPONENT Runtime)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT Runtime)
  else()
    install(TARGETS stack-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
endif()
