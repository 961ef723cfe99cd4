/*
 * Peels digits off with % 10; zero still pushes one 0.
 */
#include "digits.hpp"

void pushDigits(lockstack::Stack& stack, unsigned number) {
  do {
    stack.push(number % 10);
    number /= 10;
  } while (number != 0);
}
