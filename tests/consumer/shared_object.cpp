// A shared object of the consumer's own that uses lockstack: it links only
// if a static lockstack is position-independent, and compiles only if the
// include path that lockstack gives holds its own headers and nothing else.
#include "lockstack/stack.hpp"
#include "lockstack/version.hpp"

#if __has_include("demo/console.hpp") ||                                 \
                  __has_include("tests/support/stack_probe.hpp") ||      \
                                __has_include("fuzz/stack_model.hpp") || \
                                              __has_include("bench/peers.hpp")
#error "lockstack's include path offers more than the library's headers"
#endif

#if defined(EXPECTED_MAJOR)
static_assert(LOCKSTACK_VERSION_MAJOR == EXPECTED_MAJOR &&
                  LOCKSTACK_VERSION_MINOR == EXPECTED_MINOR &&
                  LOCKSTACK_VERSION_PATCH == EXPECTED_PATCH,
              "lockstack/version.hpp gives another version than the project's");
#endif

#include "shared_object.hpp"

int digitsThroughStack(int digits) {
  lockstack::Stack stack(1);
  for (; digits > 0; digits /= 10) stack.push(static_cast<std::uint32_t>(digits % 10));
  int number = 0;
  while (stack.count() > 0) number = number * 10 + static_cast<int>(stack.pop());
  return number;
}
