// The exported library's interface: it hands out a lockstack::Stack, so its
// users include lockstack's header and link lockstack too.
#pragma once

#include "lockstack/stack.hpp"

// Pushes the decimal digits of `number` onto `stack`, the lowest first.
void pushDigits(lockstack::Stack& stack, unsigned number);
