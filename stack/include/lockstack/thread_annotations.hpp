// Clang thread-safety annotations. Under other compilers they expand to
// nothing; under Clang with -Wthread-safety the compiler proves that every
// access to a guarded field happens with its lock held.
#pragma once

#if defined(__clang__)
#define LOCKSTACK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LOCKSTACK_THREAD_ANNOTATION(x)
#endif

#define LOCKSTACK_CAPABILITY(name) LOCKSTACK_THREAD_ANNOTATION(capability(name))
#define LOCKSTACK_SCOPED_CAPABILITY LOCKSTACK_THREAD_ANNOTATION(scoped_lockable)
#define LOCKSTACK_GUARDED_BY(lock) LOCKSTACK_THREAD_ANNOTATION(guarded_by(lock))
#define LOCKSTACK_ACQUIRE(...) LOCKSTACK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define LOCKSTACK_RELEASE(...) LOCKSTACK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define LOCKSTACK_REQUIRES(...) LOCKSTACK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LOCKSTACK_EXCLUDES(...) LOCKSTACK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
