include(CMakeFindDependencyMacro)
find_dependency(lockstack 1 CONFIG)
include("${CMAKE_CURRENT_LIST_DIR}/digitsTargets.cmake")
