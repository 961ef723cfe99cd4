// What the consumer's shared object offers to its own program.
#pragma once

#if defined(__GNUC__)
#define CONSUMER_EXPORT __attribute__((visibility("default")))
#else
#define CONSUMER_EXPORT
#endif

// `digits` (positive) pushed digit by digit from the last and popped back
// into a number: the same number, if the stack is last in, first out.
CONSUMER_EXPORT int digitsThroughStack(int digits);
