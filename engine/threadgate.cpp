/*
 * One mutex guards both flags, and the condition variable is notified by resume and stop but not
 * by pause, which the worker notices at its next pass().
 */
#include "engine/threadgate.h"

#include <chrono>

void ThreadGate::pause() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_paused = true;
}

void ThreadGate::resume() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_paused = false;
    }
    m_changed.notify_all();
}

void ThreadGate::stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    m_changed.notify_all();
}

bool ThreadGate::paused() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_paused;
}

bool ThreadGate::stopped() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopped;
}

bool ThreadGate::pass() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [this] { return m_stopped || !m_paused; });
    return !m_stopped;
}

bool ThreadGate::sleepFor(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> guard(m_lock);
    // Only m_stopped ends this wait early: a resume wakes the thread, but it sleeps out the rest
    // of its time.
    m_changed.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return m_stopped; });
    return !m_stopped;
}
