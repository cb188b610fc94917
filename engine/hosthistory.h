#pragma once

// The monitor's per-address history: every request sent, every reply and every request left
// unanswered, kept as statistics, a state and the latest round-trip times. Requests are
// matched to replies oldest first, since the monitor's requests carry no number of their own.
// Memory per address is fixed by the window and the number of times kept.

#include "engine/hoststate.h"
#include "engine/hoststats.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class HostHistory {
public:
    static constexpr std::size_t defaultTimesKept = 60;
    static constexpr std::uint32_t unansweredAfter = 5000; // ms

    explicit HostHistory(std::size_t window = HostStats::defaultWindow, std::size_t timesKept = defaultTimesKept);

    // Times are the caller's tick count in milliseconds (it may wrap round).
    void sent(const std::string &address, std::uint32_t tick);
    // A reply from `address` after `rttMs`; false when no request to it was waiting.
    bool replied(const std::string &address, double rttMs, std::uint32_t tick);
    // Counts the requests left unanswered for more than `unansweredAfter` ms as lost; returns
    // the addresses that lost one.
    std::vector<std::string> expire(std::uint32_t tick);
    // Forgets every address not in `keep`.
    void retain(const std::vector<std::string> &keep);

    struct Host {
        Host(std::size_t window) : stats(window) {}
        HostStats stats;
        HostStateMachine machine;
        std::deque<std::uint32_t> waiting; // send ticks of unanswered requests, oldest first
        std::vector<float> times;          // the latest times in ms, oldest first; NaN for a loss
        std::size_t nextTime = 0;          // where the next time goes once `times` is full
        std::optional<std::chrono::system_clock::time_point> lastChange;
    };
    const Host *find(const std::string &address) const;
    // The latest times of `address`, oldest first, NaN for a loss; empty when unknown.
    std::vector<float> latestTimes(const std::string &address) const;
    std::size_t timesKept() const { return m_timesKept; }

private:
    Host &at(const std::string &address);
    void note(Host &host, float time, const StateReport &report);

    std::size_t m_window;
    std::size_t m_timesKept;
    std::unordered_map<std::string, Host> m_hosts;
    std::int64_t m_elapsed = 0; // a never-decreasing clock for the state machine, from the ticks
    std::optional<std::uint32_t> m_lastTick;
};
