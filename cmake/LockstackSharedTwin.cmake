# lockstack_shared_twin(<target> <directory>): a shared build of the library
# beside the project's own `lockstack` target, whatever BUILD_SHARED_LIBS
# made of that one: the same sources, definitions, options, visibility and
# version, so that the file it writes to <directory>, liblockstack.so.1, is
# the library as installed. The settings are read from `lockstack` itself,
# so that a source or flag added in stack/CMakeLists.txt reaches the twin
# too; call it after stack/ is added.
function(lockstack_shared_twin twin directory)
  get_target_property(source_dir lockstack SOURCE_DIR)
  get_target_property(sources lockstack SOURCES)
  set(absolute_sources "")
  foreach(source IN LISTS sources)
    if(source MATCHES [[\$<]])
      message(FATAL_ERROR "lockstack_shared_twin: cannot copy the generated source ${source}")
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
    list(APPEND absolute_sources ${source})
  endforeach()
  add_library(${twin} SHARED ${absolute_sources})

  foreach(property IN ITEMS
      COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES INCLUDE_DIRECTORIES
      LINK_LIBRARIES LINK_OPTIONS
      INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES
      INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_LIBRARIES INTERFACE_LINK_OPTIONS
      CXX_EXTENSIONS CXX_STANDARD CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN
      INTERPROCEDURAL_OPTIMIZATION VERSION SOVERSION)
    get_target_property(value lockstack ${property})
    if(NOT value MATCHES "-NOTFOUND$")
      set_property(TARGET ${twin} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  # What stack/CMakeLists.txt adds when the library itself is shared.
  target_compile_definitions(${twin} PUBLIC LOCKSTACK_SHARED)
  set_target_properties(${twin} PROPERTIES
    OUTPUT_NAME lockstack
    DEFINE_SYMBOL lockstack_EXPORTS
    LIBRARY_OUTPUT_DIRECTORY ${directory}
  )
endfunction()
