#pragma once

// The state of one host, decided from the outcome of each request, and the changes of state
// worth reporting. Which request is answered and which is lost is the ledger's to say
// (engine/replycheck.h): lost once the time-out has passed since it left.

#include <cstdint>

enum class HostState { NotPinged, Up, Degraded, Down, Unresolvable };

// Lower-case English name: "not pinged", "up", "degraded", "down", "unresolvable".
const char *hostStateName(HostState state);

// True for the states in which the host answers (up and degraded).
inline bool isReplying(HostState state) {
    return state == HostState::Up || state == HostState::Degraded;
}

struct HostStateRules {
    int downAfter = 3;                        // consecutive unanswered requests that declare a host down
    int upAfter = 2;                          // consecutive replies that bring a down host back
    double degradedAboveMs = 0;               // a reply slower than this makes the host degraded; 0 is off
    std::int64_t holdMs = 60'000;             // changes closer together than this are flapping
    static constexpr int recentRequests = 10; // a loss among these makes a replying host degraded
    // The loss rule, 0 (off) to 100: when on, a replying host is degraded while at least this
    // share (%) of its last `recentRequests` requests was lost, rather than by any loss among
    // them, and a host degraded by loss is declared down only after `recentRequests` losses in
    // a row, so that a lossy host is reported degraded, not down and up again and again.
    int degradedLossPercent = 0;
};

// A change to tell the user about. A host that goes down and comes back is told as two
// changes; a third change between answering, down and unresolvable within the hold time of the
// first makes it flapping: that is reported once, changes are then held back until the state has
// stayed put for the hold time, and the state it settled in is reported as a `Change`. Changes
// between up and degraded are reported but do not count toward flapping.
struct StateReport {
    enum Kind { None, Change, Flapping };
    Kind kind = None;
    HostState from = HostState::NotPinged;
    HostState to = HostState::NotPinged;
    std::int64_t atMs = 0;
};

class HostStateMachine {
public:
    explicit HostStateMachine(HostStateRules rules = {});

    // New rules from now on; the state reached and the running counts stay.
    void setRules(HostStateRules rules);

    // Times are milliseconds on one monotonic clock, never decreasing.
    StateReport reply(double rttMs, std::int64_t nowMs);
    // A lost request. One that left before the latest answered request (`afterLastReply`
    // false: its loss is learnt only after that reply) counts as a loss, but not toward a run
    // of losses: the host has answered since.
    StateReport unanswered(std::int64_t nowMs, bool afterLastReply = true);
    StateReport unresolvable(std::int64_t nowMs);
    // Lets a flapping period end when nothing else happens; call now and then.
    StateReport tick(std::int64_t nowMs);

    HostState state() const { return m_state; }
    bool flapping() const { return m_flapping; }
    // When the state last changed; 0 while it never did.
    std::int64_t lastChangeMs() const { return m_lastChange; }
    const HostStateRules &rules() const { return m_rules; }

private:
    StateReport moveTo(HostState next, std::int64_t nowMs);
    void remember(bool lost);
    HostState replyingState(double rttMs) const;
    // Whether the recent losses make an answering host degraded.
    bool lossy() const;

    HostStateRules m_rules;
    HostState m_state = HostState::NotPinged;
    HostState m_reported = HostState::NotPinged; // the state the user was last told about
    int m_lossRun = 0;
    int m_replyRun = 0;
    std::uint16_t m_recentLost = 0; // bit i: request i back was unanswered
    int m_recentCount = 0;
    bool m_flapping = false;
    int m_classChanges = 0; // reported changes of class, up to 2, after the first verdict
    std::int64_t m_lastChange = 0;
    std::int64_t m_classChangeAt[2] = {0, 0}; // the two latest, oldest first
};
