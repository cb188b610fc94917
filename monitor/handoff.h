#pragma once

// The hand-off: a worker thread runs a step on the user-interface thread and waits until it
// has run. Every access of a worker to windows, the address list or golbal() goes through it.

#include "engine/worker.h"

#include <chrono>
#include <functional>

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

// Queues `step` for the user-interface thread and returns at once; the step runs after the
// events queued before it, unless the program closes first. Throws HandoffRefused when the
// program is closing.
void postStep(std::function<void()> step);

// The hand-off and the queued step together, as the workers are given them.
UiThread qtUiThread();

// The longest time a hand-off has waited for the user-interface thread to start its step.
std::chrono::microseconds handOffMaxWait();
