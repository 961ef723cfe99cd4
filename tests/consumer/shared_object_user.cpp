// Calls into the consumer's shared object; exits 0 only if lockstack worked
// inside it.
#include <cstdio>

#include "shared_object.hpp"

int main() {
  const int got = digitsThroughStack(4071);
  std::printf("consumer-shared-object: %d\n", got);
  return got == 4071 ? 0 : 1;
}
