// Requests to close the console, log off or shut down, played by calling the
// control handler as Windows does: from a thread of its own, while the
// program waits for its key or just before.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "demo/console.hpp"
#include "demo/console_win32.hpp"
#include "tests/win32/console_input.hpp"

namespace lockstack::testing {
namespace {

using demo::Console;
using demo::onConsoleControl;

// The handler's call from Windows, and what it found when it returned.
class ControlEvent {
 public:
  struct Outcome {
    BOOL handled = FALSE;
    bool tornDownFirst = false;
  };

  ControlEvent(DWORD event, const std::atomic<bool>& tornDown)
      : outcome_(std::async(std::launch::async, [event, &tornDown] {
          Outcome outcome;
          outcome.handled = onConsoleControl(event);
          outcome.tornDownFirst = tornDown.load();
          return outcome;
        })) {}

  bool returnsWithin(std::chrono::milliseconds limit) const {
    return outcome_.wait_for(limit) == std::future_status::ready;
  }
  Outcome outcome() { return outcome_.get(); }

 private:
  std::future<Outcome> outcome_;
};

const char* nameOf(DWORD event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
      return "close";
    case CTRL_LOGOFF_EVENT:
      return "log-off";
    case CTRL_SHUTDOWN_EVENT:
      return "shut-down";
    case CTRL_C_EVENT:
      return "Ctrl+C";
    default:
      return "Ctrl+Break";
  }
}

// Standard input for one scope: a pipe that stays silent until written to.
class SilentPipe {
 public:
  SilentPipe() : previous_(GetStdHandle(STD_INPUT_HANDLE)) {
    if (!CreatePipe(&readEnd_, &writeEnd_, nullptr, 0)) ADD_FAILURE() << "CreatePipe failed";
    SetStdHandle(STD_INPUT_HANDLE, readEnd_);
  }
  ~SilentPipe() {
    SetStdHandle(STD_INPUT_HANDLE, previous_);
    CloseHandle(readEnd_);
    CloseHandle(writeEnd_);
  }
  SilentPipe(const SilentPipe&) = delete;
  SilentPipe& operator=(const SilentPipe&) = delete;

  void writeByte() {
    DWORD written = 0;
    WriteFile(writeEnd_, "k", 1, &written, nullptr);
  }

 private:
  HANDLE previous_;
  HANDLE readEnd_ = nullptr;
  HANDLE writeEnd_ = nullptr;
};

// With nothing on standard input the request ends the wait, and the
// handler returns only once the Console is gone: Windows would end the
// process the moment it returned. (Declared before the Console, a request
// still held is let go by its end.)
void expectRequestEndsTheWaitAndOutlastsTheTearDown(DWORD event, bool beforeTheWait,
                                                    const std::function<void()>& release) {
  SCOPED_TRACE(std::string(nameOf(event)) + (beforeTheWait ? " before" : " during") + " the wait");
  std::atomic<bool> tornDown{false};
  std::optional<ControlEvent> request;
  auto console = std::make_unique<Console>();
  std::optional<BackgroundWait> wait;
  if (beforeTheWait) {
    request.emplace(event, tornDown);
    std::this_thread::sleep_for(kGoesOn);
    wait.emplace(*console, release);
  } else {
    wait.emplace(*console, release);
    std::this_thread::sleep_for(kGoesOn);
    request.emplace(event, tornDown);
  }
  ASSERT_TRUE(wait->endsWithin(kEndsSoon)) << "the request did not end the wait";
  wait.reset();

  // A handler that returns before the tear-down has had time to now.
  std::this_thread::sleep_for(kGoesOn);
  tornDown = true;
  console.reset();
  ASSERT_TRUE(request->returnsWithin(kEndsSoon)) << "the handler outlived the tear-down";
  const ControlEvent::Outcome outcome = request->outcome();
  EXPECT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.tornDownFirst) << "the handler returned before the tear-down";
}

TEST(ConsoleClose, RequestEndsTheKeyWaitAndTheHandlerOutlastsTheTearDown) {
  ConsoleInput input;
  const auto release = [&input] { input.write({keyEvent(VK_ESCAPE, L'\x1b')}); };
  for (const bool beforeTheWait : {false, true}) {
    for (const DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
      ASSERT_NO_FATAL_FAILURE(
          expectRequestEndsTheWaitAndOutlastsTheTearDown(event, beforeTheWait, release));
    }
  }
}

// Input that is not a console is read, and a pipe that never speaks must
// not hold the tear-down: the request cancels the read.
TEST(ConsoleClose, RequestEndsAReadOfASilentPipe) {
  SilentPipe pipe;
  for (const bool beforeTheWait : {false, true}) {
    ASSERT_NO_FATAL_FAILURE(expectRequestEndsTheWaitAndOutlastsTheTearDown(
        CTRL_CLOSE_EVENT, beforeTheWait, [&pipe] { pipe.writeByte(); }));
  }
}

// Ctrl+C and Ctrl+Break are not the key press: the handler leaves them to
// the default handling, which ends the program.
TEST(ConsoleClose, InterruptsAreLeftToTheDefaultHandling) {
  for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT}) {
    SCOPED_TRACE(nameOf(event));
    ConsoleInput input;
    const std::atomic<bool> tornDown{false};
    std::optional<ControlEvent> request;
    Console console;
    BackgroundWait wait(console, input);
    request.emplace(event, tornDown);
    ASSERT_TRUE(request->returnsWithin(kEndsSoon)) << "the handler held on to an interrupt";
    EXPECT_FALSE(request->outcome().handled);
    EXPECT_FALSE(wait.endsWithin(kGoesOn)) << "an interrupt ended the wait";
  }
}

}  // namespace
}  // namespace lockstack::testing
