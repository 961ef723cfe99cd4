// LOCKSTACK_API: what a shared build of the library exports.
//
// A shared build compiles with hidden visibility (on Windows: exports only
// what is marked dllexport), so a symbol reaches a program only if it carries
// this macro. The rule goes function by function, never on a class:
//   - every out-of-line function of the public API carries it;
//   - so does every out-of-line function that inline code in a public header
//     calls, even a private or internal one: the inline code is compiled into
//     the program, and its call must find the symbol in the shared library;
//   - nothing else. Inline functions need nothing (the program compiles its
//     own copy), and the helpers that only the library's own .cpp files call
//     stay hidden, so that the library calls them directly or inlines them
//     instead of going through the procedure linkage table, and they can
//     change without touching the ABI. A class marked as a whole would
//     export its private helpers with the rest: none is.
// On Windows dllexport on an out-of-line member of a class that is not
// exported itself works the same way.
// A static build (the default) needs none of this: the macro is empty.
//
// LOCKSTACK_SHARED is defined for the library and everything that uses it
// when it is shared (CMake target, pkg-config); LOCKSTACK_BUILDING only
// while the library itself is compiled.
#pragma once

// Every public header includes this one before any declaration: below C++17
// the first error is then this one, not one from deep inside a header.
#if defined(_MSVC_LANG)
#define LOCKSTACK_CPLUSPLUS _MSVC_LANG
#else
#define LOCKSTACK_CPLUSPLUS __cplusplus
#endif
#if LOCKSTACK_CPLUSPLUS < 201703L
#error "lockstack needs C++17 or later: compile with -std=c++17 (MSVC: /std:c++17)"
#endif

#if !defined(LOCKSTACK_SHARED)
#define LOCKSTACK_API
#elif defined(_WIN32)
#if defined(LOCKSTACK_BUILDING)
#define LOCKSTACK_API __declspec(dllexport)
#else
#define LOCKSTACK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define LOCKSTACK_API __attribute__((visibility("default")))
#else
#define LOCKSTACK_API
#endif
