#pragma once

// Round-trip statistics of one host: over a rolling window of its latest requests and since
// start. Memory is fixed when the object is made: one 4-byte slot per request of the window
// plus a few counters, whatever the run's length.

#include <cstddef>
#include <cstdint>
#include <vector>

// Figures over a series of requests. Times are in milliseconds; they are meaningful only when
// `received` is above zero, and `jitter` only when two replies followed each other.
struct HostFigures {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    double lossPercent = 0; // 0..100 of `sent`; 0 when nothing was sent
    double minimum = 0;
    double average = 0;
    double maximum = 0;
    double deviation = 0; // standard deviation of the population of times
    double jitter = 0;    // mean absolute difference of consecutive reply times
    std::uint64_t jitterPairs = 0;
};

class HostStats {
public:
    static constexpr std::size_t defaultWindow = 100;

    // `window` requests are kept (at least 1).
    explicit HostStats(std::size_t window = defaultWindow);

    // One request answered after `rttMs` milliseconds (negative values count as 0).
    void addReply(double rttMs);
    // One request that stayed unanswered.
    void addLoss();

    HostFigures recent() const; // over the last `window` requests
    HostFigures total() const;  // since start

    std::size_t window() const { return m_ring.size(); }

    // When the host's state last changed, in milliseconds on the caller's clock; 0 for never.
    void setLastChange(std::int64_t ms) { m_lastChange = ms; }
    std::int64_t lastChange() const { return m_lastChange; }

    // Bytes this object holds: itself and its ring.
    std::size_t memoryBytes() const { return sizeof *this + m_ring.capacity() * sizeof(std::uint32_t); }

private:
    void push(std::uint32_t slot);

    // Times in microseconds, saturated below `lostSlot`, which marks an unanswered request.
    static constexpr std::uint32_t lostSlot = 0xffffffffu;
    std::vector<std::uint32_t> m_ring;
    std::size_t m_next = 0;   // slot the next request goes to
    std::size_t m_filled = 0; // slots in use

    std::uint64_t m_sent = 0;
    std::uint64_t m_received = 0;
    double m_mean = 0; // running mean and sum of squared differences (Welford), in ms
    double m_squares = 0;
    double m_minimum = 0;
    double m_maximum = 0;
    double m_previous = 0; // time of the latest reply, for the jitter
    double m_jitterSum = 0;
    std::uint64_t m_jitterPairs = 0;
    std::int64_t m_lastChange = 0;
};
