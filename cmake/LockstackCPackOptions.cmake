# Read by cpack for each generator it runs.
if(CPACK_GENERATOR STREQUAL "ZIP")
  # The Windows archive is for running the program: no library or headers.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Runtime)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  # Unpacks into a folder of its own, not among the user's files.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  # Only a shared build with a static one beside makes them, so that there
  # is one liblockstack-dev (LockstackPackage.cmake).
  if(NOT CPACK_LOCKSTACK_DEBIAN_DEPENDS)
    message(FATAL_ERROR "The Debian packages come from a shared build with LOCKSTACK_PACKAGE_STATIC_BUILD set (make package)")
  endif()
  include(${CPACK_LOCKSTACK_DEBIAN_DEPENDS})
  # Each component's description starts with its own summary line; CPack
  # would put the project's one above it.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
