/*
 * Carries a signal from its handler to the event loop as one byte in a pipe. onTerminationSignal
 * sets writeEnd and connects the notifier before it installs noteSignal, so the handler never runs
 * without a pipe to write to.
 */
#include "platform/termination.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// Global because a signal handler is passed no context; -1 until the pipe exists, and once set it
// makes further calls to onTerminationSignal return false.
int writeEnd = -1;

constexpr std::array<int, 3> endingSignals{SIGTERM, SIGHUP, SIGINT};

// Only an async-signal-safe write: the event loop does the rest.
void noteSignal(int signal) {
    // The interrupted code may be about to read its own errno.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(writeEnd, &number, 1);
    // A second signal of any of them ends the process the usual way.
    for (const int other : endingSignals)
        ::signal(other, SIG_DFL);
    errno = saved;
}

} // namespace

bool onTerminationSignal(QObject *context, std::function<void(int signal)> handler) {
    std::array<int, 2> ends{};
    if (writeEnd >= 0 || ::pipe2(ends.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    writeEnd = ends[1];
    auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [readEnd = ends[0], handler = std::move(handler)] {
        unsigned char number = 0;
        // The pipe is non-blocking, so the read after the last byte fails instead of stalling the
        // event loop.
        while (::read(readEnd, &number, 1) == 1)
            handler(number);
    });
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    // Holds back the other ending signals while noteSignal runs, until the default actions are
    // restored.
    for (const int signal : endingSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (const int signal : endingSignals)
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

} // namespace platform
