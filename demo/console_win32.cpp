// The console on Windows: the standard output handle for the lines, the
// console's input events for the key.
#include "demo/console_win32.hpp"

#include <string>

#include "demo/console.hpp"

namespace lockstack::demo {
namespace {

// Shared by the key wait and the control handler, which Windows runs on a
// thread of its own. Initialised statically and never destroyed: a handler
// that comes at any moment, even after main has returned, finds them valid.
SRWLOCK closeLock = SRWLOCK_INIT;
CONDITION_VARIABLE consoleGone = CONDITION_VARIABLE_INIT;
HANDLE closeRequest = nullptr;  // the live Console's event, null when there is none
unsigned long consolesGone = 0;
HANDLE blockedReader = nullptr;  // the thread reading input that is not a console

// A read that may begin just after a cancel is cancelled again this often.
constexpr DWORD kCancelAgainMs = 50;

BOOL WINAPI endOnCloseRequest(DWORD event);

class ExclusiveHold {
 public:
  ExclusiveHold() { AcquireSRWLockExclusive(&closeLock); }
  ~ExclusiveHold() { ReleaseSRWLockExclusive(&closeLock); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;
};

// A manual-reset event: once set it stays set, so a request that comes
// before the wait begins still ends it.
class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The control handler, installed for one scope, setting `request` on a close.
class CloseRequests {
 public:
  explicit CloseRequests(HANDLE request) {
    {
      ExclusiveHold hold;
      closeRequest = request;
    }
    SetConsoleCtrlHandler(endOnCloseRequest, TRUE);
  }
  ~CloseRequests() {
    {
      ExclusiveHold hold;
      closeRequest = nullptr;
      ++consolesGone;
    }
    WakeAllConditionVariable(&consoleGone);
    // Wine keeps its handler list locked while a handler runs: the handler
    // has to be released before ours can be removed.
    SetConsoleCtrlHandler(endOnCloseRequest, FALSE);
  }
  CloseRequests(const CloseRequests&) = delete;
  CloseRequests& operator=(const CloseRequests&) = delete;
};

// The calling thread, for one scope, as the one whose read of standard input
// a close request cancels: a pipe that stays silent must not hold it.
class CancellableRead {
 public:
  CancellableRead() {
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    ExclusiveHold hold;
    blockedReader = self;
  }
  ~CancellableRead() {
    HANDLE self = nullptr;
    {
      ExclusiveHold hold;
      self = blockedReader;
      blockedReader = nullptr;
    }
    if (self != nullptr) CloseHandle(self);
  }
  CancellableRead(const CancellableRead&) = delete;
  CancellableRead& operator=(const CancellableRead&) = delete;
};

bool isCloseEvent(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

// Keys that count with or without a character. The arrows, Home, End,
// Page Up, Page Down, Insert, Delete and the function keys yield none; a
// console on a terminal (Wine's) gives Esc without its character too, and a
// key that it cannot name (Home and End of some terminals) as key code 0.
bool isNamedKey(WORD key) {
  switch (key) {
    case 0:
    case VK_ESCAPE:
    case VK_RETURN:
    case VK_TAB:
    case VK_BACK:
    case VK_SPACE:
    case VK_INSERT:
    case VK_DELETE:
      return true;
    default:
      return (key >= VK_PRIOR && key <= VK_DOWN) || (key >= VK_F1 && key <= VK_F24);
  }
}

// A key of the numeric keypad: its digits with Num Lock on; with Num Lock
// off the same keys arrive as Insert, End, Down, Clear and so on, and only the
// missing enhanced-key flag tells them from the keys of the arrow block.
bool isKeypadKey(const KEY_EVENT_RECORD& key) {
  const WORD code = key.wVirtualKeyCode;
  if (code >= VK_NUMPAD0 && code <= VK_NUMPAD9) return true;
  const bool navigation = code == VK_CLEAR || code == VK_INSERT || code == VK_DELETE ||
                          (code >= VK_PRIOR && code <= VK_DOWN);
  return navigation && (key.dwControlKeyState & ENHANCED_KEY) == 0;
}

bool altHeld(const KEY_EVENT_RECORD& key) {
  return (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
}

// Shift, Ctrl, Alt, the lock keys, the Windows keys, Menu, Pause and Print
// Screen alone yield neither a character nor a name of their own. A
// character typed with Alt and the numeric keypad comes with Alt's key-up:
// the keypad keys before it are its digits, with Num Lock on or off.
bool isKeyPress(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  if (!key.bKeyDown) return key.wVirtualKeyCode == VK_MENU && key.uChar.UnicodeChar != 0;
  if (altHeld(key) && isKeypadKey(key)) return false;
  return key.uChar.UnicodeChar != 0 || isNamedKey(key.wVirtualKeyCode);
}

bool isHighSurrogate(wchar_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate(wchar_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

// A character beyond the Basic Multilingual Plane comes as two key presses,
// the halves of a surrogate pair: the second half, and the events before it,
// belong to the same key. A key press of another character stays.
void takeSecondHalf(HANDLE input, const INPUT_RECORD& first) {
  if (!isHighSurrogate(first.Event.KeyEvent.uChar.UnicodeChar)) return;
  INPUT_RECORD next{};
  DWORD count = 0;
  while (PeekConsoleInputW(input, &next, 1, &count) && count == 1) {
    const bool keyDown = next.EventType == KEY_EVENT && next.Event.KeyEvent.bKeyDown;
    if (keyDown && !isLowSurrogate(next.Event.KeyEvent.uChar.UnicodeChar)) return;
    if (!ReadConsoleInputW(input, &next, 1, &count) || keyDown) return;
  }
}

// Takes events one at a time, so that those after the key press stay for
// the next reader; the buffer is never flushed, so a key typed early counts.
void takeKeyPress(HANDLE input, HANDLE request) {
  const HANDLE waitables[] = {input, request};
  INPUT_RECORD record{};
  DWORD taken = 0;
  while (WaitForMultipleObjects(2, waitables, FALSE, INFINITE) == WAIT_OBJECT_0) {
    if (!ReadConsoleInputW(input, &record, 1, &taken)) return;
    if (taken == 1 && isKeyPress(record)) {
      takeSecondHalf(input, record);
      return;
    }
  }
}

// One byte, or end of file or an error, ends the wait: there is no key to
// tell apart.
void takeByte(HANDLE input, HANDLE request) {
  CancellableRead cancellable;
  if (WaitForSingleObject(request, 0) == WAIT_OBJECT_0) return;
  char byte = 0;
  DWORD got = 0;
  static_cast<void>(ReadFile(input, &byte, 1, &got, nullptr));
}

void writeAll(HANDLE output, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    if (!WriteFile(output, data, chunk, &written, nullptr) || written == 0) return;
    data += written;
    size -= written;
  }
}

}  // namespace

BOOL WINAPI onConsoleControl(DWORD event) {
  if (!isCloseEvent(event)) return FALSE;
  ExclusiveHold hold;
  if (closeRequest == nullptr) return TRUE;  // the tear-down has already run
  SetEvent(closeRequest);
  // Windows ends the process once this returns: not before the Console, the
  // last thing the tear-down destroys, is gone.
  const unsigned long goneBefore = consolesGone;
  while (consolesGone == goneBefore) {
    if (blockedReader != nullptr) CancelSynchronousIo(blockedReader);
    SleepConditionVariableSRW(&consoleGone, &closeLock,
                              blockedReader != nullptr ? kCancelAgainMs : INFINITE, 0);
  }
  return TRUE;
}

namespace {

// What Windows calls. Once the tear-down has run, the process ends here with
// status 0: returning would let Windows end it with a status of its own,
// racing main's return.
BOOL WINAPI endOnCloseRequest(DWORD event) {
  if (!onConsoleControl(event)) return FALSE;
  ExitProcess(0);
}

}  // namespace

struct Console::Platform {
  Event closeRequest;
  CloseRequests closeRequests{closeRequest.get()};
};

Console::Console() : platform_(std::make_unique<Platform>()) {}

Console::~Console() = default;

// WriteFile, not the C runtime's streams: their text mode would turn the
// LF of CR LF into a second CR LF.
void Console::printLine(std::string_view text) {
  std::string line(text);
  line += "\r\n";
  writeAll(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), line.size());
}

void Console::waitForKey() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode)) {
    takeKeyPress(input, platform_->closeRequest.get());
  } else {
    takeByte(input, platform_->closeRequest.get());
  }
}

}  // namespace lockstack::demo
