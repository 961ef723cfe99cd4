// The 1.0 include paths, which forward to lockstack/ through 1.x: code
// written against 1.0 must keep compiling unchanged.
#include "stack/allocator.hpp"
#include "stack/stack.hpp"
#include "stack/version.hpp"

static_assert(LOCKSTACK_VERSION_MAJOR == 1, "the 1.0 paths serve the 1.x headers");
static_assert(sizeof(lockstack::Stack) > 0, "stack/stack.hpp declares lockstack::Stack");
