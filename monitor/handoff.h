#pragma once

// The hand-off: a worker thread runs a step on the user-interface thread and waits until it
// has run. Every access of a worker to windows, the address list or golbal() goes through it.

#include <chrono>
#include <functional>
#include <stdexcept>

// Thrown in the handing thread when a step cannot run any more: the program is closing, or
// the step's window is gone. A worker that gets it ends.
class HandoffRefused : public std::runtime_error {
public:
    HandoffRefused() : std::runtime_error("the user-interface thread no longer runs steps") {}
};

// Makes the object through which steps reach the user-interface thread. Call on that thread,
// after the application object exists and before the first worker starts; calling it again
// does nothing. The object is never destroyed, so a late hand-off never meets a dangling one.
void installHandOff();

// From now on every hand-off is refused instead of waiting for a thread that will not serve it.
void beginClosing();
bool isClosing();

// Runs `step` on the user-interface thread and returns once it has run; an exception thrown by
// the step is thrown again here. Run on the user-interface thread itself, the step runs at
// once. Throws HandoffRefused when the program is closing.
void handOff(const std::function<void()> &step);

// The longest time a hand-off has waited for the user-interface thread to start its step.
std::chrono::microseconds handoffmaxwait();
