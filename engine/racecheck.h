#pragma once

// Tells ThreadSanitizer about a hand-over that goes through code it cannot see (a library's
// event queue built without it): what one thread did before `handedOver` happens before what
// another does after `takenOver` on the same object. Without ThreadSanitizer both are empty.

#if defined(__SANITIZE_THREAD__)
#define TARNVIK_RACECHECK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNVIK_RACECHECK 1
#endif
#endif

#ifdef TARNVIK_RACECHECK
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
#endif

inline void handedOver([[maybe_unused]] const void *token) {
#ifdef TARNVIK_RACECHECK
    __tsan_release(const_cast<void *>(token));
#endif
}

inline void takenOver([[maybe_unused]] const void *token) {
#ifdef TARNVIK_RACECHECK
    __tsan_acquire(const_cast<void *>(token));
#endif
}
