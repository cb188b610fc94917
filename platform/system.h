#pragma once

// Clock and thread identity as the engine needs them.

#include <cstdint>

namespace platform {

// Milliseconds since the system started, as a 32-bit count that wraps.
std::uint32_t tickcount();

// Operating-system id of the calling thread.
std::int64_t currentthreadid();

// Ends both directions of a connected socket without closing it, so that whoever waits on it
// wakes at once with an error or the end of the stream.
void shutdownSocket(int fd);

// Closes a socket; 0 or -1 with errno as close() gives.
int closeSocket(int fd);

} // namespace platform
