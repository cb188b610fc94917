#pragma once

// Pause, resume and stop for a worker thread. The worker calls pass() before each step that
// sends, shows or hands work over, and sleeps through sleepFor(); another thread pauses,
// resumes or stops it at any time, and a stop wakes every wait at once.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class ThreadGate {
public:
    // Pausing twice has no further effect; one resume continues.
    void pause();
    void resume();
    // Ends the worker: pass() and sleepFor() return false from now on.
    void stop();

    bool paused() const;
    bool stopped() const;

    // Blocks while paused. Returns false once stopped.
    bool pass();

    // Sleeps `milliseconds` unless stopped first. Returns false when stopped.
    bool sleepFor(std::uint32_t milliseconds);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_paused = false;
    bool m_stopped = false;
};
