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

#include <utility>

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

// A step on its way through a queue the race checker cannot see into. Every copy marks itself
// handed over once it is fully built, so the copy the queue keeps is covered from its
// allocation on, and running takes it over before reading anything of it. The run then hands
// back through `token`, which is what a waiting thread, and whichever thread frees the last
// copy, take over.
template <typename Body> class Marked {
public:
    Marked(Body body, const void *token) : m_body(std::move(body)), m_token(token) {}
    Marked(Marked &&other) noexcept : m_body(std::move(other.m_body)), m_token(other.m_token) { handedOver(this); }
    Marked(const Marked &other) : m_body(other.m_body), m_token(other.m_token) { handedOver(this); }
    Marked &operator=(const Marked &) = delete;
    ~Marked() { takenOver(m_token); }

    void operator()() {
        takenOver(this);
        struct Release {
            const void *token;
            ~Release() { handedOver(token); }
        } release{m_token};
        m_body();
    }

private:
    Body m_body;
    const void *m_token;
};

template <typename Body> Marked<Body> marked(Body body, const void *token) {
    return Marked<Body>(std::move(body), token);
}
