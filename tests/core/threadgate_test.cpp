/*
 * Checks how a gate steers a worker thread: pass() blocks while paused, then returns true after a
 * resume and false after a stop, and sleepFor() tells by its result whether it was stopped.
 */
#include "engine/threadgate.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

TEST(ThreadGate, PausedWorkerWaitsUntilResumed) {
    ThreadGate gate;
    gate.pause();
    gate.pause(); // a second pause changes nothing: one resume continues
    std::atomic<bool> passed{false};
    std::thread worker([&] { passed = gate.pass(); });
    // Gives the worker time to reach the gate, so a pass() that did not block would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(passed.load());
    gate.resume();
    worker.join();
    EXPECT_TRUE(passed.load());
}

TEST(ThreadGate, StopReleasesAPausedWorkerAndEndsSleeps) {
    ThreadGate gate;
    gate.pause();
    std::atomic<int> result{-1};
    std::thread worker([&] { result = gate.pass() ? 1 : 0; });
    // May come before or after the worker reaches pass(); the result must be 0 either way.
    gate.stop();
    worker.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(gate.sleepFor(3600 * 1000)); // returns at once once stopped
    EXPECT_FALSE(gate.pass());
}

TEST(ThreadGate, SleepRunsItsTimeWhenNotStopped) {
    ThreadGate gate;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(gate.sleepFor(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

} // namespace
