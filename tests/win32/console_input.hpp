// The test's own console as a keyboard: input events are written into it as
// Windows would write a user's keys, and the events still pending show where
// a key wait stopped reading.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "demo/console.hpp"

namespace lockstack::testing {

inline INPUT_RECORD keyEvent(WORD key, wchar_t character, bool down = true, DWORD modifiers = 0) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down;
  record.Event.KeyEvent.wRepeatCount = 1;
  record.Event.KeyEvent.wVirtualKeyCode = key;
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  record.Event.KeyEvent.dwControlKeyState = modifiers;
  return record;
}

// A key after the one under test: it must still be pending once the wait
// has ended.
inline INPUT_RECORD sentinelKey() { return keyEvent('Y', L'y'); }

inline bool isSentinel(const INPUT_RECORD& record) {
  return record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
         record.Event.KeyEvent.uChar.UnicodeChar == L'y';
}

// CONIN$ as standard input for one scope, its buffer emptied of whatever
// the terminal had sent before.
class ConsoleInput {
 public:
  ConsoleInput()
      : previous_(GetStdHandle(STD_INPUT_HANDLE)),
        conin_(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr)) {
    if (conin_ == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "no console to write keys into (error " << GetLastError() << ")";
      return;
    }
    SetStdHandle(STD_INPUT_HANDLE, conin_);
    FlushConsoleInputBuffer(conin_);
  }
  ~ConsoleInput() {
    if (conin_ == INVALID_HANDLE_VALUE) return;
    SetStdHandle(STD_INPUT_HANDLE, previous_);
    CloseHandle(conin_);
  }
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  HANDLE handle() const { return conin_; }

  void write(const std::vector<INPUT_RECORD>& events) {
    DWORD written = 0;
    ASSERT_TRUE(
        WriteConsoleInputW(conin_, events.data(), static_cast<DWORD>(events.size()), &written));
    ASSERT_EQ(written, events.size());
  }

  std::vector<INPUT_RECORD> pending() const {
    std::vector<INPUT_RECORD> events(64);
    DWORD count = 0;
    if (!PeekConsoleInputW(conin_, events.data(), static_cast<DWORD>(events.size()), &count)) {
      count = 0;
    }
    events.resize(count);
    return events;
  }

 private:
  HANDLE previous_;
  HANDLE conin_;
};

// Console::waitForKey() on a thread of its own, so that a wait that does not
// end fails the test instead of hanging it: a wait still running when this
// goes away is released, with a key on the console unless told otherwise.
class BackgroundWait {
 public:
  BackgroundWait(demo::Console& console, std::function<void()> release)
      : release_(std::move(release)),
        done_(std::async(std::launch::async, [&console] { console.waitForKey(); })) {}
  BackgroundWait(demo::Console& console, ConsoleInput& input)
      : BackgroundWait(console, [&input] { input.write({keyEvent(VK_ESCAPE, L'\x1b')}); }) {}
  ~BackgroundWait() {
    if (!hasEnded()) release_();
    done_.wait();
  }
  BackgroundWait(const BackgroundWait&) = delete;
  BackgroundWait& operator=(const BackgroundWait&) = delete;

  bool endsWithin(std::chrono::milliseconds limit) {
    return done_.wait_for(limit) == std::future_status::ready;
  }
  bool hasEnded() { return endsWithin(std::chrono::milliseconds(0)); }

 private:
  std::function<void()> release_;
  std::future<void> done_;
};

// Long enough for a wait that ought to end to have ended on a loaded machine.
constexpr std::chrono::seconds kEndsSoon{10};
// Long enough for a wait that ought to go on to have ended by mistake.
constexpr std::chrono::milliseconds kGoesOn{200};

}  // namespace lockstack::testing
