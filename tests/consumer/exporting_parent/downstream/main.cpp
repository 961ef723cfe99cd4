// Exits 0 only if the digits come back from the stack highest first.
#include <cstdio>

#include "digits.hpp"

int main() {
  lockstack::Stack stack(4);
  pushDigits(stack, 1234);
  unsigned number = 0;
  while (const auto digit = stack.tryPop()) number = number * 10 + *digit;
  std::printf("digits-user: %u\n", number);
  return number == 1234 ? 0 : 1;
}
