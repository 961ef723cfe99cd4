// Uses lockstack as another project would; exits 0 only if the stack works.
#include <cstdint>
#include <cstdio>

#include "stack/stack.hpp"

int main() {
  lockstack::Stack stack(1);
  for (std::uint32_t item = 1; item <= 3; ++item) stack.push(item);
  stack.swap();
  const std::uint32_t expected[] = {2, 3, 1};
  for (const std::uint32_t item : expected) {
    if (stack.pop() != item) {
      std::puts("consumer: the stack gave a wrong item");
      return 1;
    }
  }
  std::puts(stack.count() == 0 ? "consumer: ok" : "consumer: the stack is not empty");
  return stack.count() == 0 ? 0 : 1;
}
