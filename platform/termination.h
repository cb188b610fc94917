#pragma once

// The signals that ask the program to end (SIGTERM when the session ends, SIGHUP when its
// terminal goes, SIGINT for Ctrl+C), turned into a call on the event loop: the signal handler
// only writes the signal's number to a pipe, and a socket notifier reads it there.

#include <QObject>

#include <functional>

namespace platform {

// From now on SIGTERM, SIGHUP and SIGINT call `handler` with the signal on the event loop of
// `context`'s thread (once: a second signal ends the process as it would without a handler,
// in case the first one's way out hangs). False when the pipe could not be made or a handler
// not installed; the signals then keep their usual effect.
bool onTerminationSignal(QObject *context, std::function<void(int signal)> handler);

} // namespace platform
