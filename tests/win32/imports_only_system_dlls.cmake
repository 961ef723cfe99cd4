# cmake -DOBJDUMP=<objdump> -DPROGRAM=<file.exe> [-DOWN_DLL=<name.dll>] -P imports_only_system_dlls.cmake
#
# Fails unless PROGRAM is a 32-bit Windows program that imports only DLLs
# that come with Windows, and OWN_DLL (the library of a shared build): the
# toolchain's C++ runtime, libgcc and thread library must be linked in, for
# the program to run by itself.
execute_process(
  COMMAND ${OBJDUMP} -p ${PROGRAM}
  OUTPUT_VARIABLE headers
  RESULT_VARIABLE status
)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()

if(NOT headers MATCHES "file format pei-i386")
  message(FATAL_ERROR "${PROGRAM} is not a 32-bit Windows program")
endif()

string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "${PROGRAM} imports no DLL at all: not a Windows program?")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  message(STATUS "${dll}")
  if(OWN_DLL AND dll STREQUAL OWN_DLL)
    continue()
  endif()
  if(dll MATCHES "^lib" OR dll MATCHES "^(mingw|cyg|msys)")
    message(FATAL_ERROR "${PROGRAM} needs ${dll}, which Windows does not provide")
  endif()
endforeach()
