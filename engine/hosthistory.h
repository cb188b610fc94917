#pragma once

// The monitor's per-address history: every request sent, every reply and every request left
// unanswered, kept as statistics, a state and the latest round-trip times. Memory per address
// is fixed by the window and the number of times kept.
//
// Each address has the one state machine that decides its state; every change it declares is
// handed to the report listener (the alert centre). A name that cannot be resolved has no
// address and is kept under its entry text instead.

#include "engine/hoststate.h"
#include "engine/hoststats.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class HostHistory {
public:
    static constexpr std::size_t defaultTimesKept = 60;

    // `timesKept` may be 0 where nobody draws the latest times (the headless probe).
    explicit HostHistory(std::size_t window = HostStats::defaultWindow, std::size_t timesKept = defaultTimesKept);

    // Times are the caller's tick count in milliseconds (it may wrap round). What counts as a
    // reply and as a lost request is the ledger's to decide (engine/replycheck.h): each request
    // ends once, answered or lost, and comes here as that outcome.

    // A reply from `address` after `rttMs` (a fraction of a millisecond is kept).
    void replied(const std::string &address, double rttMs, std::uint32_t tick);
    // A request to `address` that stayed unanswered for the whole time-out; `sentTick`, when
    // known, is when it left: a loss learnt after a later request was answered does not count
    // toward the host going down.
    void unanswered(const std::string &address, std::uint32_t tick, std::optional<std::uint32_t> sentTick = {});
    // Forgets every address not in `keep`.
    void retain(const std::vector<std::string> &keep);
    void forget(const std::string &address);

    // The entry `key` (an entry text: it has no address) could not be resolved.
    void unresolvable(const std::string &key, std::uint32_t tick);
    // Lets a flapping period end when nothing else happens; call now and then.
    void tick(std::uint32_t tick);
    // Whether some host is flapping: only then has tick() anything to do.
    bool anyFlapping() const { return !m_flapping.empty(); }

    // The rules every state machine follows from now on.
    void setRules(const HostStateRules &rules);
    const HostStateRules &rules() const { return m_rules; }

    struct Host {
        Host(std::size_t window) : stats(window) {}
        HostStats stats;
        HostStateMachine machine;
        std::vector<float> times; // the latest times in ms, oldest first; NaN for a loss
        std::size_t nextTime = 0; // where the next time goes once `times` is full
        std::optional<std::chrono::system_clock::time_point> lastChange;
        double lastRttMs = -1;                     // the latest reply's time; -1 before the first
        std::optional<std::uint32_t> answeredSent; // when the latest answered request left
        HostState counted = HostState::NotPinged;  // the state `hostsIn` counts it under
    };
    const Host *find(const std::string &address) const;
    // The state of `address` (or of an unresolvable entry); not pinged when unknown.
    HostState state(const std::string &address) const;
    const std::unordered_map<std::string, Host> &hosts() const { return m_hosts; }
    // How many hosts are in `state`, kept as their states change: the summaries shown on every
    // change cost the same for ten hosts and for ten thousand.
    std::size_t hostsIn(HostState state) const { return m_stateCounts[static_cast<std::size_t>(state)]; }

    // Called with every change a state machine declares, after the host took it.
    using ReportListener = std::function<void(const std::string &address, const Host &host, const StateReport &report)>;
    void setReportListener(ReportListener listener) { m_listener = std::move(listener); }
    // The latest times of `address`, oldest first, NaN for a loss; empty when unknown.
    std::vector<float> latestTimes(const std::string &address) const;
    std::size_t timesKept() const { return m_timesKept; }

private:
    Host &at(const std::string &address);
    void advance(std::uint32_t tick);
    void note(Host &host, float time);
    void declare(const std::string &address, Host &host, const StateReport &report);
    // The host leaves the counts of hostsIn.
    void uncount(const Host &host) { --m_stateCounts[static_cast<std::size_t>(host.counted)]; }

    std::size_t m_window;
    std::size_t m_timesKept;
    std::unordered_map<std::string, Host> m_hosts;
    HostStateRules m_rules;
    ReportListener m_listener;
    std::int64_t m_elapsed = 0; // a never-decreasing clock for the state machine, from the ticks
    std::optional<std::uint32_t> m_lastTick;
    std::array<std::size_t, 5> m_stateCounts{}; // per HostState, the hosts counted under it
    std::unordered_set<std::string> m_flapping; // the hosts whose machines are flapping
};
