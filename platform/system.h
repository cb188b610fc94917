#pragma once

// Clock, local time and thread identity as the engine needs them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Milliseconds since the system started, as a 32-bit count that wraps.
std::uint32_t tickCount();

// The same clock in nanoseconds: tickCount() is this divided by 1000000, modulo 2^32.
std::int64_t clockNanoseconds();

// What the calling thread has used so far: processor time in nanoseconds, how often the
// scheduler took the processor from it while it could run (involuntary switches) and how
// often it gave the processor up to wait (voluntary switches), and how long it was ready to run
// but waited for a processor (-1 where the system does not say).
struct ThreadUsage {
    std::int64_t cpuNanoseconds = 0;
    long preempted = 0;
    long waited = 0;
    std::int64_t readyNanoseconds = -1;
};
ThreadUsage threadUsage();

// Operating-system id of the calling thread.
std::int64_t currentThreadId();

// Names the calling thread for the system's tools (ps, top, debuggers); the system may keep
// only the first 15 bytes.
void nameCurrentThread(const std::string &name);

// A moment in the local time zone, with that zone's offset from UTC at the moment.
struct LocalTime {
    int year = 1970;
    int month = 1; // 1 to 12
    int day = 1;   // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;      // 0 to 999
    int weekday = 4;          // 0 Sunday to 6 Saturday
    int utcOffsetMinutes = 0; // minutes east of UTC
};
LocalTime localTime(std::chrono::system_clock::time_point moment);

// The moment a local date and time names (its weekday, milliseconds and offset unused), in the
// zone's rules at that date; nothing when there is no such moment.
std::optional<std::chrono::system_clock::time_point> fromLocalTime(const LocalTime &time);

// "2026-12-12T21:36:48.250+01:00": ISO 8601 with milliseconds and the offset.
std::string iso8601(const LocalTime &time);

// Ends both directions of a connected socket without closing it, so that whoever waits on it
// wakes at once with an error or the end of the stream.
void shutdownSocket(int fd);

// Closes a socket; 0 or -1 with errno as close() gives.
int closeSocket(int fd);

} // namespace platform
