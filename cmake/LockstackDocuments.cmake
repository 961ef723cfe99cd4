# lockstack_package_documents(<component> <package>): installs, for the
# Debian package <package> built from <component>, the documents Debian asks
# of every package: share/doc/<package>/copyright (the licence, in Debian's
# machine-readable form), changelog.gz, and the project's CHANGELOG.md.

# The copyright file, made once from LICENSE: its lines after the copyright
# line are the licence's text, indented, with " ." for an empty line.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(FILTER license_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(license_text "")
set(text_started OFF)
foreach(line IN LISTS license_lines)
  if(line STREQUAL "" AND NOT text_started)
    continue()
  endif()
  set(text_started ON)
  if(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright_line REGEX "^Copyright ")
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" copyright_holder "${copyright_line}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: lockstack

Files: *
Copyright: ${copyright_holder}
License: Expat
${license_text}")

# changelog.gz, compressed as Debian wants it: best compression and no time
# stamp in the header.
# The program's manual page goes the same way.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/stack-demo.1
  ${PROJECT_BINARY_DIR}/debian/stack-demo.1 @ONLY)
find_program(LOCKSTACK_GZIP gzip)
if(LOCKSTACK_GZIP)
  set(compressed "")
  foreach(document IN ITEMS changelog stack-demo.1)
    set(source ${PROJECT_BINARY_DIR}/debian/${document})
    add_custom_command(OUTPUT ${source}.gz
      COMMAND ${LOCKSTACK_GZIP} -9nf --keep ${source}
      DEPENDS ${source}
      COMMENT "Compressing ${document}"
      VERBATIM)
    list(APPEND compressed ${source}.gz)
  endforeach()
  add_custom_target(lockstack-package-documents ALL DEPENDS ${compressed})
endif()

function(lockstack_package_documents component package)
  set(destination ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${destination} COMPONENT ${component})
  if(LOCKSTACK_GZIP)
    install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz
      DESTINATION ${destination} COMPONENT ${component})
  endif()
  if(LOCKSTACK_GZIP AND component STREQUAL "Runtime")
    install(FILES ${PROJECT_BINARY_DIR}/debian/stack-demo.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
  endif()
endfunction()
