# CPack: a .deb of everything on Linux; on Windows a .zip of the program and
# its README (the generator-specific part is in LockstackCPackOptions.cmake,
# read when cpack runs).
set(CPACK_PACKAGE_NAME lockstack)
set(CPACK_PACKAGE_VENDOR lockstack)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "lockstack maintainers <maintainers@lockstack.invalid>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY lockstack)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/LockstackCPackOptions.cmake)
include(CPack)
