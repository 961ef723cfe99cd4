// The program as a child process with its standard handles chosen: its output
// byte for byte, its exit status, and what its key wait takes.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/expected_output.hpp"
#include "tests/win32/console_input.hpp"

namespace lockstack::testing {
namespace {

// Starts the demo program with chosen standard handles, waits for it to end, then checks its exit
// status and compares its output with expectedOutput(). Output goes to a temporary file that the
// parent reads back after the run; input comes from NUL, a pipe, the console or no handle at all.
// The child gets these by inheritance, so handles must be created inheritable and stay open until
// runDemo returns. What is left in the pipe or console afterwards shows how much the key wait
// consumed.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return handle_; }
  void reset() {
    // Both values mean there is nothing to close: CreateFileW reports failure as
    // INVALID_HANDLE_VALUE, while null is the empty state.
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

SECURITY_ATTRIBUTES inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

Handle temporaryFile() {
  wchar_t directory[MAX_PATH];
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, directory);
  GetTempFileNameW(directory, L"lks", 0, path);
  SECURITY_ATTRIBUTES attributes = inheritable();
  // GetTempFileNameW has already created the file under its unique name, so CREATE_ALWAYS opens
  // that one again. Delete-on-close removes it once the last handle goes, the child's inherited
  // one included.
  return Handle(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &attributes, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

Handle nulDevice() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  return Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                            OPEN_EXISTING, 0, nullptr));
}

struct Pipe {
  Pipe() {
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &attributes, 0)) ADD_FAILURE() << "CreatePipe failed";
    readEnd = std::make_unique<Handle>(read);
    writeEnd = std::make_unique<Handle>(write);
  }
  std::unique_ptr<Handle> readEnd;
  std::unique_ptr<Handle> writeEnd;
};

std::string readAll(HANDLE file) {
  // The child wrote through an inherited handle that shares this one's file position, which now
  // stands at the end of the output. Without the rewind the first read would return nothing.
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  std::string text;
  char buffer[512];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

std::string readAvailable(HANDLE pipe) {
  DWORD available = 0;
  // Peeking first avoids a hang: the write end may still be open, and ReadFile on an empty pipe
  // would then block.
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return "";
  std::string text(available, '\0');
  DWORD got = 0;
  ReadFile(pipe, text.data(), available, &got, nullptr);
  text.resize(got);
  return text;
}

// Runs the program with the given standard input and output; its standard
// error is the test's. Returns its exit status, or -1 when it is still
// running after the limit (it is then ended).
DWORD runDemo(HANDLE input, HANDLE output) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const std::string path = LOCKSTACK_DEMO_PATH;
  // The quotes keep a path with spaces in one piece. CreateProcessW may modify the command line,
  // so it needs a writable buffer.
  std::wstring commandLine = L"\"" + std::wstring(path.begin(), path.end()) + L"\"";
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << path << " (error " << GetLastError() << ")";
    return static_cast<DWORD>(-1);
  }
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kEndsSoon);
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    // TerminateProcess only requests the end; this wait makes sure the child is gone before the
    // caller looks at the files and pipes it shared.
    WaitForSingleObject(process.hProcess, INFINITE);
    ADD_FAILURE() << "the program was still running";
    return static_cast<DWORD>(-1);
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return status;
}

TEST(DemoOutput, WritesTheEighteenLinesWithCrLfUntranslated) {
  Handle output = temporaryFile();
  ASSERT_NE(output.get(), INVALID_HANDLE_VALUE);
  Handle input = nulDevice();
  EXPECT_EQ(runDemo(input.get(), output.get()), 0u);
  const std::string written = readAll(output.get());
  EXPECT_EQ(written.size(), 458u);
  EXPECT_EQ(written, expectedOutput());
  // Text mode turns each LF into CR LF, so a line already ending in CR LF would end in CR CR LF.
  EXPECT_EQ(written.find("\r\r"), std::string::npos) << "text mode added a CR";
}

// Input that is not a console: one byte, end of file or an error ends the
// wait, and the program never waits for a key that cannot come.
TEST(DemoOutput, InputThatIsNotAConsoleEndsTheWait) {
  Pipe keys;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(keys.writeEnd->get(), "ab", 2, &written, nullptr));
  Pipe atEnd;
  // With its only write end closed before the child starts, the empty pipe reports its end instead
  // of blocking the reader.
  atEnd.writeEnd->reset();
  Handle nul = nulDevice();
  const struct {
    const char* name;
    HANDLE input;
  } cases[] = {{"a pipe holding two bytes", keys.readEnd->get()},
               {"a pipe at end of file", atEnd.readEnd->get()},
               {"NUL", nul.get()},
               {"no handle", nullptr}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Handle output = temporaryFile();
    EXPECT_EQ(runDemo(c.input, output.get()), 0u);
    EXPECT_EQ(readAll(output.get()), expectedOutput());
  }
  // Of "ab" the wait should read just "a". A wait that took nothing would leave "ab", and one that
  // drained the pipe would leave an empty string.
  EXPECT_EQ(readAvailable(keys.readEnd->get()), "b") << "the wait took more than one byte";
}

// On the console the program's key wait takes the key typed while it was
// printing, and only that key.
TEST(DemoOutput, KeyTypedEarlyOnTheConsoleEndsTheWait) {
  ConsoleInput console;
  HANDLE consoleInput = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), console.handle(), GetCurrentProcess(),
                              &consoleInput, 0, TRUE, DUPLICATE_SAME_ACCESS));
  Handle inheritedInput(consoleInput);
  // The records are queued before the program starts. Shift alone yields no character, so the wait
  // must pass over it and end on x; the sentinel behind them must survive as the single pending
  // record.
  console.write({keyEvent(VK_SHIFT, 0, true, SHIFT_PRESSED), keyEvent('X', L'x'), sentinelKey()});

  Handle output = temporaryFile();
  EXPECT_EQ(runDemo(inheritedInput.get(), output.get()), 0u);
  EXPECT_EQ(readAll(output.get()), expectedOutput());
  const std::vector<INPUT_RECORD> left = console.pending();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(isSentinel(left.front()));
}

}  // namespace
}  // namespace lockstack::testing
