// What the demonstration writes to standard output, every platform alike:
// the 18 lines of its script, each ending in CR LF (458 bytes).
#pragma once

#include <string>

namespace lockstack::testing {

inline const char* const kScript[] = {
    "A stack has been created.  I will push 3 items and each time display the value",
    "of the top item, without popping it off the stack.",
    "1",
    "2",
    "3",
    "There are 3 items on the stack.",
    "",
    "I will now swap the top two items on the stack and display the top item.",
    "2",
    "I'll swap again and pop all the items now.",
    "3",
    "2",
    "1",
    "Now I will put three items on, display the number of items on the stack,",
    "popAll, and display the number of items on the stack.",
    "3",
    "0",
    "And that's all!",
};

inline std::string expectedOutput() {
  std::string text;
  for (const char* line : kScript) text += std::string(line) + "\r\n";
  return text;
}

}  // namespace lockstack::testing
