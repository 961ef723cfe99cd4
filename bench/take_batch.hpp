// The batch take of the worklist loops: up to `max` items in one lock
// hold, sleeping only when there are none; 0 once the stack is closed and
// empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "lockstack/stack.hpp"

namespace lockstack::bench {

inline std::size_t takeBatch(Stack& worklist, std::uint32_t* out, std::size_t max) {
  const std::size_t taken = worklist.popMany(out, max);
  if (taken != 0) return taken;
  const std::optional<std::uint32_t> item = worklist.waitPop();
  if (!item) return 0;
  out[0] = *item;
  return 1;
}

}  // namespace lockstack::bench
