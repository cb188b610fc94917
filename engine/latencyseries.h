#pragma once

// One host's round-trip times over a span of time (10 minutes by default), for the latency
// graphs: a sample per reply at its arrival, and a sample per lost request, placed at the
// moment it was sent. A series fed by the ledger's outcomes takes them as they come (add,
// addLoss); one fed by its own requests (the detail window's) matches replies to them oldest
// first and counts a request lost after the ledger's time-out. The number of samples is capped,
// the oldest going first.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct LatencySample {
    std::int64_t atMs = 0; // on the caller's clock
    float rttMs = 0;       // NaN for a lost request
    bool lost() const { return rttMs != rttMs; }
};

// The figures of one slice of time.
struct LatencySlice {
    float minimum = 0;
    float maximum = 0;
    int replies = 0;
    int losses = 0;
};

class LatencySeries {
public:
    static constexpr std::int64_t defaultSpanMs = 10 * 60 * 1000;
    // The ledger's time-out (engine/replycheck.h).
    static std::int64_t unansweredAfterMs();
    static constexpr std::size_t defaultCapacity = 65536;

    explicit LatencySeries(std::int64_t spanMs = defaultSpanMs, std::size_t capacity = defaultCapacity);

    void sent(std::int64_t atMs);
    // False when no request was waiting (the reply is not drawn).
    bool replied(std::int64_t atMs, double rttMs);
    // Adds a reply without a request to match (a series fed from elsewhere).
    void add(std::int64_t atMs, double rttMs);
    // Adds a request that was lost, at the moment it was sent.
    void addLoss(std::int64_t sentAtMs);
    // Turns requests older than the time-out into losses and drops samples older than the span.
    void expire(std::int64_t nowMs);

    const std::deque<LatencySample> &samples() const { return m_samples; }
    std::int64_t span() const { return m_spanMs; }
    // `count` equal slices of [from, to); samples outside are left out.
    std::vector<LatencySlice> slices(std::int64_t from, std::int64_t to, int count) const;
    // The highest time in [from, to); 0 without a reply there.
    float highest(std::int64_t from, std::int64_t to) const;

private:
    void push(const LatencySample &sample);

    std::int64_t m_spanMs;
    std::size_t m_capacity;
    std::deque<LatencySample> m_samples; // in time order
    std::deque<std::int64_t> m_waiting;  // send times of unanswered requests
};
