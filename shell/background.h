#pragma once

// Slow work (a mail delivery) off the user-interface thread: the work runs on a worker of its
// own (engine/worker.h), its result comes back through the hand-off's queue (shell/handoff.h).

#include <QPointer>

#include <functional>
#include <string>

class QObject;

// Runs `work` on a new thread and, once it is done, calls `done` with its result on the
// user-interface thread, which calls this, unless `guard` has been destroyed by then or the
// program is closing. An exception from `work` gives the result "Other unkown error".
void runInBackground(QObject *guard, std::function<std::string()> work,
                     std::function<void(const std::string &result)> done);

// How many background runs have not reported yet.
int backgroundRunsPending();
