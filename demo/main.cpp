// The demonstration: one stack, a fixed script told on the console, then a
// wait for one key.
#include <cstdint>
#include <string>

#include "demo/console.hpp"
#include "lockstack/stack.hpp"

namespace {

using lockstack::Stack;
using lockstack::demo::Console;

std::string decimal(std::uint32_t value) { return std::to_string(value); }

// Prints what top() reads back, not the argument, so the line shows what the stack really holds.
void pushShowingTop(Stack& stack, Console& console, std::uint32_t value) {
  stack.push(value);
  console.printLine(decimal(stack.top()));
}

void runScript(Stack& stack, Console& console) {
  console.printLine(
      "A stack has been created.  I will push 3 items and each time display the value");
  console.printLine("of the top item, without popping it off the stack.");
  pushShowingTop(stack, console, 1);
  pushShowingTop(stack, console, 2);
  pushShowingTop(stack, console, 3);
  console.printLine("There are " + decimal(stack.count()) + " items on the stack.");
  console.printLine("");

  console.printLine("I will now swap the top two items on the stack and display the top item.");
  // From bottom to top, 1, 2, 3 becomes 1, 3, 2, so the next line printed is 2.
  stack.swap();
  console.printLine(decimal(stack.top()));

  console.printLine("I'll swap again and pop all the items now.");
  stack.swap();
  // The second swap restored 1, 2, 3, so this prints 3, 2, 1 and leaves the stack empty; the count
  // printed after the next three pushes is therefore 3.
  for (int i = 0; i < 3; ++i) console.printLine(decimal(stack.pop()));

  console.printLine("Now I will put three items on, display the number of items on the stack,");
  console.printLine("popAll, and display the number of items on the stack.");
  stack.push(1);
  stack.push(2);
  stack.push(3);
  console.printLine(decimal(stack.count()));
  stack.popAll();
  console.printLine(decimal(stack.count()));

  console.printLine("And that's all!");
}

}  // namespace

int main() {
  // Declared before the stack so that it is destroyed after it: on Windows a close request holds
  // the process only until the Console is gone.
  Console console;
  {
    // The script holds three items at once, so it goes past this capacity of 1.
    Stack stack(1);
    runScript(stack, console);
    console.waitForKey();
  }
  return 0;
}
