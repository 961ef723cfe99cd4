# What `cmake --install` puts in place, by component:
#   Runtime      the program (on Windows with its README, licence, changelog)
#   Library      the shared library, when the build makes one
#   Development  headers, the static library or the shared one's link name,
#                the CMake package and lockstack.pc
# A static and a shared build may be installed into one tree, as Debian's
# liblockstack-dev holds both (LockstackPackage.cmake): each build exports its
# library under a name of its own, lockstack::static or lockstack::shared, in
# a file of its own, and lockstackConfig.cmake picks the one that
# lockstack::lockstack and lockstack::stack name. lockstack.pc is the same
# whichever of the two was installed last (below).
# On other systems than Windows each component also brings the documents a
# Debian package carries: share/doc/<package>/copyright, changelog.gz and
# CHANGELOG.md.
include(CMakePackageConfigHelpers)

set(LOCKSTACK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lockstack)
set(LOCKSTACK_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(LOCKSTACK_MAINTAINER "lockstack maintainers <maintainers@lockstack.invalid>")
# The package names each component ships in (LockstackPackage.cmake).
set(LOCKSTACK_RUNTIME_PACKAGE lockstack)
set(LOCKSTACK_LIBRARY_PACKAGE liblockstack${PROJECT_VERSION_MAJOR})
set(LOCKSTACK_DEVELOPMENT_PACKAGE liblockstack-dev)

get_target_property(lockstack_type lockstack TYPE)
if(lockstack_type STREQUAL "SHARED_LIBRARY")
  set(lockstack_kind shared)
  set(lockstack_targets_file lockstackSharedTargets.cmake)
else()
  set(lockstack_kind static)
  set(lockstack_targets_file lockstackStaticTargets.cmake)
endif()
# The build tree's names (lockstack::lockstack, lockstack::stack) stay as
# stack/CMakeLists.txt makes them; only the installed name says the kind.
set_target_properties(lockstack PROPERTIES EXPORT_NAME ${lockstack_kind})

install(TARGETS lockstack EXPORT lockstackTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Library NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Library)
# include/lockstack/ and the forwarding include/stack/, so that
# `#include "lockstack/stack.hpp"` reads the same installed as in the build.
install(DIRECTORY ${LOCKSTACK_INCLUDE_DIR}/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development
  FILES_MATCHING PATTERN "*.hpp")
install(FILES ${LOCKSTACK_GENERATED_INCLUDE_DIR}/lockstack/version.hpp
  ${LOCKSTACK_GENERATED_INCLUDE_DIR}/lockstack/config.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lockstack
  COMPONENT Development)
install(EXPORT lockstackTargets
  NAMESPACE lockstack::
  FILE ${lockstack_targets_file}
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

# lockstack.pc. Installed under /usr, as a distribution's package is, it
# names its prefix, so that pkg-config knows /usr/include and the system's
# library folder and gives no -I or -L for them; elsewhere it finds its
# prefix from where it lies, so that an installed tree may be moved.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(LOCKSTACK_PC_PREFIX /usr)
else()
  file(RELATIVE_PATH lockstack_prefix_from_pcdir /prefix/${LOCKSTACK_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" lockstack_prefix_from_pcdir "${lockstack_prefix_from_pcdir}")
  set(LOCKSTACK_PC_PREFIX "\${pcfiledir}/${lockstack_prefix_from_pcdir}")
endif()
# A tree may hold both libraries, installed in either order: the file is
# the same whichever went last. Where the shared library is installed,
# pkg-config --libs links it and -DLOCKSTACK_SHARED goes with it; --static
# links the archive (the linker's choice under -static) and takes the
# define back through Cflags.private, which only --static reads.
set(LOCKSTACK_PC_CFLAGS "")
set(LOCKSTACK_PC_CFLAGS_PRIVATE "")
configure_file(${PROJECT_SOURCE_DIR}/packaging/lockstack.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/static/lockstack.pc @ONLY)
set(LOCKSTACK_PC_CFLAGS " -DLOCKSTACK_SHARED")
set(LOCKSTACK_PC_CFLAGS_PRIVATE "\nCflags.private: -ULOCKSTACK_SHARED")
configure_file(${PROJECT_SOURCE_DIR}/packaging/lockstack.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/shared/lockstack.pc @ONLY)
if(lockstack_type STREQUAL "SHARED_LIBRARY")
  set(lockstack_pc_kind shared)
else()
  set(lockstack_pc_kind static)
endif()
# Whether the tree already holds the shared library's link name is known
# only when this build installs: the static build looks then.
if(WIN32)
  set(lockstack_link_name ${CMAKE_IMPORT_LIBRARY_PREFIX}lockstack${CMAKE_IMPORT_LIBRARY_SUFFIX})
else()
  set(lockstack_link_name ${CMAKE_SHARED_LIBRARY_PREFIX}lockstack${CMAKE_SHARED_LIBRARY_SUFFIX})
endif()
install(CODE "
  set(lockstack_pc_kind ${lockstack_pc_kind})
  if(EXISTS \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/${lockstack_link_name}\")
    set(lockstack_pc_kind shared)
  endif()
  # The two files have one time stamp, by which file(INSTALL) would take
  # the other one for up to date.
  file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${LOCKSTACK_PKGCONFIG_DIR}/lockstack.pc\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${LOCKSTACK_PKGCONFIG_DIR}\" TYPE FILE
    FILES \"${PROJECT_BINARY_DIR}/pkgconfig/\${lockstack_pc_kind}/lockstack.pc\")
  " COMPONENT Development)

if(TARGET stack-demo)
  if(WIN32)
    # The program and its papers side by side at the top of the .zip.
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt
      ${PROJECT_BINARY_DIR}/README.txt NEWLINE_STYLE WIN32)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt
      @ONLY NEWLINE_STYLE WIN32)
    install(TARGETS stack-demo RUNTIME DESTINATION . COMPONENT Runtime)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
      ${PROJECT_SOURCE_DIR}/CHANGELOG.md
      DESTINATION . COMPONENT Runtime)
  else()
    if(lockstack_type STREQUAL "SHARED_LIBRARY")
      # Wherever the tree is installed, the program finds the library in it.
      file(RELATIVE_PATH bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
      set_target_properties(stack-demo PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
    endif()
    install(TARGETS stack-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
endif()

if(NOT WIN32)
  include(LockstackDocuments)
  if(TARGET stack-demo)
    lockstack_package_documents(Runtime ${LOCKSTACK_RUNTIME_PACKAGE})
  endif()
  lockstack_package_documents(Development ${LOCKSTACK_DEVELOPMENT_PACKAGE})
  if(lockstack_type STREQUAL "SHARED_LIBRARY")
    lockstack_package_documents(Library ${LOCKSTACK_LIBRARY_PACKAGE})
  endif()
endif()
