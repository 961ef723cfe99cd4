// A plugin that pushes onto a stack its program hands it, for
// tests/library_copies_test.cpp: built once linking the shared library the
// program links, and once with a static copy of the library of its own.
#include <cstdint>

#include "lockstack/stack.hpp"

extern "C" __attribute__((visibility("default"))) void pushFromPlugin(lockstack::Stack& stack,
                                                                      std::uint32_t item) {
  stack.push(item);
}
