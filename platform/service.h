#pragma once

// What a headless service needs from the operating system: its own resource figures, and
// the signals that ask it to reread its configuration or to stop.

#include <cstdint>

namespace platform {

struct ProcessFigures {
    double cpuSeconds = 0; // user plus system time
    double residentBytes = 0;
    double virtualBytes = 0;
    double startTimeSeconds = 0; // since the Unix epoch
    double openFds = 0;
    double maxFds = 0;
};

// Figures of the calling process; fields that cannot be read stay 0.
ProcessFigures processFigures();

// The process's id.
std::int64_t processId();

// Lets a listening socket bind again at once after a restart (SO_REUSEADDR), and nothing
// more: no sharing of the port with another process.
void reuseAddressOnly(int socket);

enum class ServiceSignal { None, Reload, Stop };

// Blocks SIGHUP, SIGTERM and SIGINT in the calling thread; threads it starts afterwards inherit
// that, so the signals wait for waitServiceSignal. Call before starting any thread.
void holdServiceSignals();

// Waits up to `timeoutMs` for SIGHUP (Reload) or SIGTERM / SIGINT (Stop).
ServiceSignal waitServiceSignal(int timeoutMs);

} // namespace platform
