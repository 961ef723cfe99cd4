# Read by cpack (LockstackCPackOptions.cmake) for the Debian packages of a
# shared build: the Depends of liblockstack1, from dpkg-shlibdeps run on the
# library as CPack runs it, since CPack's own run is off for that package
# (LockstackPackage.cmake says why).
file(READ ${CPACK_LOCKSTACK_LIBRARY_PATH_FILE} lockstack_library)
# dpkg-shlibdeps wants a debian/control, which may be empty.
get_filename_component(lockstack_work ${CPACK_LOCKSTACK_LIBRARY_PATH_FILE} DIRECTORY)
set(lockstack_work ${lockstack_work}/shlibdeps)
file(MAKE_DIRECTORY ${lockstack_work}/debian)
file(WRITE ${lockstack_work}/debian/control "")
execute_process(COMMAND dpkg-shlibdeps -O ${lockstack_library}
  WORKING_DIRECTORY ${lockstack_work}
  OUTPUT_VARIABLE lockstack_substvars
  ERROR_VARIABLE lockstack_errors
  RESULT_VARIABLE lockstack_status)
file(REMOVE_RECURSE ${lockstack_work})
if(NOT lockstack_status EQUAL 0 OR NOT lockstack_substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps ${lockstack_library} failed: ${lockstack_errors}")
endif()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
