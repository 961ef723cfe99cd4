# lockstack_target_options(<target>): the warnings, sanitizers and checks that
# every target of this project is built with. Applied per target so that a
# project taking lockstack in keeps its own flags.
function(lockstack_target_options target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)

  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${LOCKSTACK_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wconversion -Wshadow
      $<$<BOOL:${LOCKSTACK_WERROR}>:-Werror>)
  endif()

  # The C++ runtime and the thread library linked in, so that the program
  # runs on a Windows machine that has neither installed.
  if(MINGW)
    target_link_options(${target} PRIVATE -static)
  endif()

  if(LOCKSTACK_THREAD_SAFETY)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "LOCKSTACK_THREAD_SAFETY needs Clang")
    endif()
    target_compile_options(${target} PRIVATE -Wthread-safety -Werror)
  endif()

  if(LOCKSTACK_SANITIZERS)
    list(JOIN LOCKSTACK_SANITIZERS "," sanitizers)
    target_compile_options(${target} PRIVATE -fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${sanitizers})
  endif()
endfunction()
