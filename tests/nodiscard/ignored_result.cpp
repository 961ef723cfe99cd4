// Compiled by the tests with -Werror=unused-result: with IGNORE_THE_RESULT
// set, the statement `CALL;` drops the operation's result and must be
// rejected; without it the same call, cast to void as the header tells, must
// compile. The rejection can then only come from the [[nodiscard]].
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "lockstack/stack.hpp"

int main() {
  lockstack::Stack stack(4);
  const std::uint32_t items[] = {1, 2};
  std::uint32_t out[2] = {};
  static_cast<void>(items);
  static_cast<void>(out);
#if IGNORE_THE_RESULT
  CALL;
#else
  static_cast<void>(CALL);
#endif
  return 0;
}
