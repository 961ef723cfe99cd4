# Compiles SOURCE, which includes HEADER, as STANDARD. With EXPECTED empty the
# compilation must succeed; otherwise it must fail, the first line that says
# "error" must match EXPECTED, and no other line may say it.
string(REPLACE "|" ";" include_dirs "${INCLUDE_DIRS}")
list(TRANSFORM include_dirs PREPEND -I)
execute_process(
  COMMAND ${COMPILER} -std=${STANDARD} -fsyntax-only ${include_dirs} -DHEADER=<${HEADER}> ${SOURCE}
  RESULT_VARIABLE status ERROR_VARIABLE output OUTPUT_VARIABLE output)
if(EXPECTED STREQUAL "")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${HEADER} does not compile as ${STANDARD}:\n${output}")
  endif()
  return()
endif()
if(status EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled as ${STANDARD}")
endif()
string(REGEX MATCH "[^\n]*error[^\n]*" first_error "${output}")
if(NOT first_error MATCHES "${EXPECTED}")
  message(FATAL_ERROR "the first error is not lockstack's:\n${output}")
endif()
# A diagnostic's own line says "error:"; the source line it quotes, and
# Clang's count of them, do not.
string(REGEX MATCHALL "[^\n]*error:[^\n]*" errors "${output}")
list(LENGTH errors error_count)
if(NOT error_count EQUAL 1)
  message(FATAL_ERROR "lockstack's error is not the only one:\n${output}")
endif()
