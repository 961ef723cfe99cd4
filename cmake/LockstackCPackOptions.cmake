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
  # Each component's description starts with its own summary line; CPack
  # would put the project's one above it.
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
