// Which console input events end the key wait, and what the wait leaves in
// the console's input for whoever reads it next.
#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <vector>

#include "demo/console.hpp"
#include "tests/win32/console_input.hpp"

namespace lockstack::testing {
namespace {

using demo::Console;

INPUT_RECORD mouseMove() {
  INPUT_RECORD record{};
  record.EventType = MOUSE_EVENT;
  record.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
  return record;
}

INPUT_RECORD focusGained() {
  INPUT_RECORD record{};
  record.EventType = FOCUS_EVENT;
  record.Event.FocusEvent.bSetFocus = TRUE;
  return record;
}

INPUT_RECORD menuCommand() {
  INPUT_RECORD record{};
  record.EventType = MENU_EVENT;
  record.Event.MenuEvent.dwCommandId = 1;
  return record;
}

INPUT_RECORD bufferResized() {
  INPUT_RECORD record{};
  record.EventType = WINDOW_BUFFER_SIZE_EVENT;
  record.Event.WindowBufferSizeEvent.dwSize = {80, 25};
  return record;
}

struct Case {
  const char* name;
  INPUT_RECORD event;
};

void expectOnlySentinelPending(const ConsoleInput& input, const char* name) {
  const std::vector<INPUT_RECORD> left = input.pending();
  EXPECT_EQ(left.size(), 1u) << name << ": the wait stopped at the wrong event";
  if (!left.empty()) {
    EXPECT_TRUE(isSentinel(left.back())) << name;
  }
}

// Writes the events and waits in the background, so that a wait that goes on
// fails the test instead of hanging it.
void expectWaitEndsLeavingTheSentinel(Console& console, ConsoleInput& input,
                                      const std::vector<INPUT_RECORD>& events, const char* name) {
  input.write(events);
  {
    BackgroundWait wait(console, input);
    ASSERT_TRUE(wait.endsWithin(kEndsSoon)) << name << ": the wait went on";
  }
  expectOnlySentinelPending(input, name);
  FlushConsoleInputBuffer(input.handle());
}

TEST(ConsoleKeys, EndsOnAKeyThatYieldsACharacterOrAKeyCode) {
  const Case keys[] = {
      {"a letter", keyEvent('A', L'a')},
      {"a capital letter", keyEvent('A', L'A', true, SHIFT_PRESSED)},
      {"a digit", keyEvent('7', L'7')},
      {"punctuation", keyEvent(VK_OEM_PERIOD, L'.')},
      {"a letter beyond ASCII", keyEvent('E', L'\u00e9')},
      {"Ctrl with a letter", keyEvent('A', L'\x01', true, LEFT_CTRL_PRESSED)},
      {"Space", keyEvent(VK_SPACE, L' ')},
      {"Enter", keyEvent(VK_RETURN, L'\r')},
      {"Esc", keyEvent(VK_ESCAPE, L'\x1b')},
      {"Esc as Wine's terminal sends it", keyEvent(VK_ESCAPE, 0)},
      {"a key the console cannot name", keyEvent(0, 0)},
      {"Tab", keyEvent(VK_TAB, L'\t')},
      {"Backspace", keyEvent(VK_BACK, L'\b')},
      {"Left", keyEvent(VK_LEFT, 0, true, ENHANCED_KEY)},
      {"Up", keyEvent(VK_UP, 0, true, ENHANCED_KEY)},
      {"Right", keyEvent(VK_RIGHT, 0, true, ENHANCED_KEY)},
      {"Down", keyEvent(VK_DOWN, 0, true, ENHANCED_KEY)},
      {"F1", keyEvent(VK_F1, 0)},
      {"F12", keyEvent(VK_F12, 0)},
      {"Home", keyEvent(VK_HOME, 0, true, ENHANCED_KEY)},
      {"End", keyEvent(VK_END, 0, true, ENHANCED_KEY)},
      {"Page Up", keyEvent(VK_PRIOR, 0, true, ENHANCED_KEY)},
      {"Page Down", keyEvent(VK_NEXT, 0, true, ENHANCED_KEY)},
      {"Insert", keyEvent(VK_INSERT, 0, true, ENHANCED_KEY)},
      {"Delete", keyEvent(VK_DELETE, 0, true, ENHANCED_KEY)},
      {"Alt with Insert of the arrow block",
       keyEvent(VK_INSERT, 0, true, LEFT_ALT_PRESSED | ENHANCED_KEY)},
      {"Alt with Up of the arrow block", keyEvent(VK_UP, 0, true, LEFT_ALT_PRESSED | ENHANCED_KEY)},
  };
  ConsoleInput input;
  Console console;
  for (const Case& key : keys) {
    ASSERT_NO_FATAL_FAILURE(
        expectWaitEndsLeavingTheSentinel(console, input, {key.event, sentinelKey()}, key.name));
  }
}

// A character typed as Alt and a code on the numeric keypad, event by event
// as Windows sends it: the character comes with Alt's key-up.
std::vector<INPUT_RECORD> altCode(std::initializer_list<WORD> keypadKeys, wchar_t character,
                                  DWORD numLock) {
  const DWORD alt = LEFT_ALT_PRESSED | numLock;
  std::vector<INPUT_RECORD> events = {keyEvent(VK_MENU, 0, true, alt)};
  for (WORD key : keypadKeys) {
    events.push_back(keyEvent(key, 0, true, alt));
    events.push_back(keyEvent(key, 0, false, alt));
  }
  events.push_back(keyEvent(VK_MENU, character, false, numLock));
  return events;
}

// Characters whose key press comes in more than one event: the wait takes
// them whole and leaves the key after them.
TEST(ConsoleKeys, TakesACharacterThatComesInPiecesWhole) {
  const wchar_t high = 0xd83d;  // U+1F642, a surrogate pair
  const wchar_t low = 0xde42;
  const struct {
    const char* name;
    std::vector<INPUT_RECORD> events;
  } characters[] = {
      {"a surrogate pair", {keyEvent(VK_PACKET, high), keyEvent(VK_PACKET, low)}},
      {"a surrogate pair, the first half let go between",
       {keyEvent(VK_PACKET, high), keyEvent(VK_PACKET, high, false), keyEvent(VK_PACKET, low)}},
      {"Alt with 0233 on the numeric keypad",
       altCode({VK_NUMPAD0, VK_NUMPAD2, VK_NUMPAD3, VK_NUMPAD3}, L'\u00e9', NUMLOCK_ON)},
      // With Num Lock off the keypad's 0, 2 and 3 arrive as Insert, Down and
      // Page Down, without the enhanced-key flag of the arrow block's keys.
      {"Alt with 0233 on the numeric keypad, Num Lock off",
       altCode({VK_INSERT, VK_DOWN, VK_NEXT, VK_NEXT}, L'\u00e9', 0)},
  };
  ConsoleInput input;
  Console console;
  for (const auto& character : characters) {
    std::vector<INPUT_RECORD> events = character.events;
    events.push_back(sentinelKey());
    ASSERT_NO_FATAL_FAILURE(
        expectWaitEndsLeavingTheSentinel(console, input, events, character.name));
  }
}

// Half a surrogate pair is still a key press, and the key after it is not
// taken for its other half.
TEST(ConsoleKeys, LeavesTheKeyAfterAnUnpairedHalf) {
  ConsoleInput input;
  Console console;
  input.write({keyEvent(VK_PACKET, 0xd83d), keyEvent('X', L'x'), sentinelKey()});
  {
    BackgroundWait wait(console, input);
    ASSERT_TRUE(wait.endsWithin(kEndsSoon)) << "the wait went on";
  }
  const std::vector<INPUT_RECORD> left = input.pending();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].Event.KeyEvent.uChar.UnicodeChar, L'x');
  EXPECT_TRUE(isSentinel(left[1]));
}

// Each event is followed by a letter: the wait must take both and end
// there, leaving the key after them.
TEST(ConsoleKeys, PassesOverEventsThatAreNoKeyPress) {
  const Case events[] = {
      {"Shift down", keyEvent(VK_SHIFT, 0, true, SHIFT_PRESSED)},
      {"Shift up", keyEvent(VK_SHIFT, 0, false)},
      {"Ctrl", keyEvent(VK_CONTROL, 0, true, LEFT_CTRL_PRESSED)},
      {"Alt", keyEvent(VK_MENU, 0, true, LEFT_ALT_PRESSED)},
      {"Caps Lock", keyEvent(VK_CAPITAL, 0, true, CAPSLOCK_ON)},
      {"Num Lock", keyEvent(VK_NUMLOCK, 0, true, NUMLOCK_ON | ENHANCED_KEY)},
      {"Scroll Lock", keyEvent(VK_SCROLL, 0, true, SCROLLLOCK_ON)},
      {"left Windows key", keyEvent(VK_LWIN, 0, true, ENHANCED_KEY)},
      {"right Windows key", keyEvent(VK_RWIN, 0, true, ENHANCED_KEY)},
      {"Menu", keyEvent(VK_APPS, 0, true, ENHANCED_KEY)},
      {"Pause", keyEvent(VK_PAUSE, 0)},
      {"Print Screen", keyEvent(VK_SNAPSHOT, 0, true, ENHANCED_KEY)},
      {"a digit on the keypad with Alt", keyEvent(VK_NUMPAD5, 0, true, LEFT_ALT_PRESSED)},
      {"the keypad's 0 with Alt, Num Lock off", keyEvent(VK_INSERT, 0, true, LEFT_ALT_PRESSED)},
      {"the keypad's 8 with right Alt, Num Lock off", keyEvent(VK_UP, 0, true, RIGHT_ALT_PRESSED)},
      {"the keypad's decimal point with Alt, Num Lock off",
       keyEvent(VK_DELETE, 0, true, LEFT_ALT_PRESSED)},
      {"Alt let go without a character", keyEvent(VK_MENU, 0, false)},
      {"a letter let go", keyEvent('A', L'a', false)},
      {"an arrow let go", keyEvent(VK_LEFT, 0, false, ENHANCED_KEY)},
      {"a mouse move", mouseMove()},
      {"focus", focusGained()},
      {"a menu command", menuCommand()},
      {"a buffer resize", bufferResized()},
  };
  ConsoleInput input;
  Console console;
  for (const Case& event : events) {
    ASSERT_NO_FATAL_FAILURE(expectWaitEndsLeavingTheSentinel(
        console, input, {event.event, keyEvent('X', L'x'), sentinelKey()}, event.name));
  }
}

// The wait as a user meets it: it goes on through Shift, Ctrl, a key-up and
// the mouse, and ends on the letter typed after them.
TEST(ConsoleKeys, WaitsThroughModifiersAndTheMouseForALetter) {
  ConsoleInput input;
  Console console;
  BackgroundWait wait(console, input);

  input.write({keyEvent(VK_SHIFT, 0, true, SHIFT_PRESSED), keyEvent(VK_SHIFT, 0, false),
               keyEvent(VK_CONTROL, 0, true, LEFT_CTRL_PRESSED), keyEvent(VK_CONTROL, 0, false),
               keyEvent('Q', L'q', false), mouseMove()});
  EXPECT_FALSE(wait.endsWithin(kGoesOn)) << "the wait ended before any key was pressed";
  EXPECT_TRUE(input.pending().empty()) << "the events before the key were left unread";

  input.write({keyEvent('K', L'k'), sentinelKey()});
  ASSERT_TRUE(wait.endsWithin(kEndsSoon)) << "a letter did not end the wait";
  expectOnlySentinelPending(input, "the letter");
}

}  // namespace
}  // namespace lockstack::testing
