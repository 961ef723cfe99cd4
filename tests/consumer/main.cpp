// Uses lockstack as another project would; exits 0 only if the stack works.
#include <cstdint>
#include <cstdio>

#include "lockstack/stack.hpp"

int main() {
  lockstack::Stack stack(1);
  for (std::uint32_t item = 1; item <= 3; ++item) stack.push(item);
  stack.swap();
  // The pushes leave 3 above 2; the swap puts 2 on top, so pops give 2, 3, 1.
  const std::uint32_t expected[] = {2, 3, 1};
  for (const std::uint32_t item : expected) {
    if (stack.pop() != item) {
      std::puts("consumer: the stack gave a wrong item");
      return 1;
    }
  }
  const std::uint32_t batch[] = {4, 5};
  std::uint32_t popped[3] = {};
  // Operands run left to right: 6 goes on first, then 4 and 5, so popMany takes 5, 4, 6 and the
  // last tryPop must come back empty.
  if (!stack.tryPush(6) || !stack.pushMany(batch, 2) || stack.tryTop() != 5U ||
      stack.popMany(popped, 3) != 3 || popped[0] != 5 || popped[2] != 6 || stack.tryPop()) {
    std::puts("consumer: a one-step operation gave a wrong result");
    return 1;
  }
  std::puts(stack.count() == 0 ? "consumer: ok" : "consumer: the stack is not empty");
  return stack.count() == 0 ? 0 : 1;
}
