#pragma once

// The one route to the user-interface thread. Everything that runs elsewhere and must reach a
// window, the address list or golbal() goes through it: a worker hands a step over and waits
// until it has run (handOff), or queues it and goes on (postStep); a worker is given the pair
// as its UiThread (qtUiThread). A window that wants a step of its own run later, after the
// events queued now, posts it here as well. The steps carry ThreadSanitizer's marks
// (engine/racecheck.h), so no other queue is needed to hand data over.

#include "engine/worker.h"

#include <chrono>
#include <functional>

class QObject;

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
// events queued before it, unless the program closes first. An exception of the step is
// logged. Throws HandoffRefused when the program is closing.
void postStep(std::function<void()> step);

// Queues `step` as postStep does, for a step that belongs to `owner` (an object of the
// user-interface thread): it does not run once `owner` is gone. Never throws: when the program
// is closing the step is dropped.
void postStepFor(const QObject *owner, std::function<void()> step);

// The hand-off and the queued step together, as the workers are given them.
UiThread qtUiThread();

// The longest time a hand-off has waited for the user-interface thread to start its step.
std::chrono::microseconds handOffMaxWait();
