// Console: the demonstration's whole view of the console, lines out and one
// key in. One implementation per platform (console_posix.cpp,
// console_win32.cpp), chosen by the build.
//
// Construct one Console before the first line and keep it until the end:
// it prepares standard output for raw bytes, keeps a reader that has gone
// away from killing the process, keeps keys typed from then on from being
// echoed (a terminal whose mode it changes is put back as found on every way
// out, signals and job control included), and from then on treats a request
// to close the console, log off or shut down as the key press.
#pragma once

#include <memory>
#include <string_view>

namespace lockstack::demo {

class Console {
 public:
  Console();
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Writes `text` and CR LF to standard output, unbuffered and untranslated,
  // waiting while an output that does not block is full. A failed write is
  // ignored; after a close request nothing more is written.
  void printLine(std::string_view text);

  // Returns once one key press has arrived, taking that key from the input
  // without echoing it; a key already waiting counts. Also returns on a
  // request to close, log off or shut down, and at once when standard input
  // cannot be read (opened for writing only, a failed read), is not a
  // console and gives end of file or an error, or is a terminal of another
  // session (the program has no controlling terminal), which it leaves
  // alone. A byte that cannot continue the key is taken with it.
  void waitForKey();

 private:
  struct Platform;  // what the platform's console needs kept for the run
  std::unique_ptr<Platform> platform_;
};

}  // namespace lockstack::demo
