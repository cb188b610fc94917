#pragma once

// Clock and thread identity as the engine needs them.

#include <cstdint>

namespace platform {

// Milliseconds since the system started, as a 32-bit count that wraps.
std::uint32_t tickcount();

// The same clock in nanoseconds: tickcount() is this divided by 1000000, modulo 2^32.
std::int64_t clockNanoseconds();

// Operating-system id of the calling thread.
std::int64_t currentthreadid();

} // namespace platform
