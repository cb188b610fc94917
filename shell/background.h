#pragma once

// Slow work (a mail delivery) off the user-interface thread: the work runs on a thread of its
// own, its result comes back through the event loop of the thread that started it.

#include <QPointer>

#include <functional>
#include <string>

class QObject;

// Runs `work` on a new thread and, once it is done, calls `done` with its result on the
// calling thread (which must run an event loop), unless `guard` has been destroyed by then. An
// exception from `work` gives the result "Other unkown error".
void runInBackground(QObject *guard, std::function<std::string()> work,
                     std::function<void(const std::string &result)> done);

// How many background runs have not reported yet.
int backgroundRunsPending();
