// The Windows console layer's control handler, declared for the tests: they
// call it as Windows does, from a thread of its own, to play a request to
// close the console, log off or shut down.
#pragma once

#include <windows.h>

namespace lockstack::demo {

// A close, log-off or shut-down request ends the key wait, and this returns
// TRUE only once the Console has been destroyed; the handler that Console
// registers for its lifetime then ends the process with status 0. Every
// other event (Ctrl+C, Ctrl+Break) gets FALSE: the default handling.
BOOL WINAPI onConsoleControl(DWORD event);

}  // namespace lockstack::demo
