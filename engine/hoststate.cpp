/*
 * Turns the outcomes of one host's requests into a state and decides which changes of it are told.
 * Each outcome updates the run counters and the history of recent losses first, then goes to
 * moveTo with a new state, or to tick when nothing changes. m_state is the state reached and
 * m_reported the one last told; they drift apart while changes are held back, and tick brings them
 * together again.
 */
#include "engine/hoststate.h"

#include <algorithm>
#include <bit>

const char *hostStateName(HostState state) {
    switch (state) {
    case HostState::NotPinged:
        return "not pinged";
    case HostState::Up:
        return "up";
    case HostState::Degraded:
        return "degraded";
    case HostState::Down:
        return "down";
    case HostState::Unresolvable:
        return "unresolvable";
    }
    return "";
}

HostStateMachine::HostStateMachine(HostStateRules rules) {
    setRules(rules);
}

void HostStateMachine::setRules(HostStateRules rules) {
    m_rules = rules;
    m_rules.downAfter = std::max(m_rules.downAfter, 1);
    m_rules.upAfter = std::max(m_rules.upAfter, 1);
    m_rules.holdMs = std::max<std::int64_t>(m_rules.holdMs, 0);
}

void HostStateMachine::remember(bool lost) {
    // The newest request enters at bit 0. With ten requests the mask is 0x3ff, so an older loss
    // falls off the top and lossy never counts it.
    m_recentLost =
        static_cast<std::uint16_t>((m_recentLost << 1 | (lost ? 1 : 0)) & ((1u << HostStateRules::recentRequests) - 1));
    m_recentCount = std::min(m_recentCount + 1, HostStateRules::recentRequests);
}

bool HostStateMachine::lossy() const {
    if (m_rules.degradedLossPercent <= 0)
        return m_recentLost != 0;
    // The share over the requests seen so far, up to the last recentRequests.
    const int lost = std::popcount(m_recentLost);
    // Multiplied out so that no fraction is lost: at 25 percent over 10 requests, 2 losses give
    // 200 against 250 and pass, 3 give 300 and count as lossy.
    return m_recentCount > 0 && lost * 100 >= m_rules.degradedLossPercent * m_recentCount;
}

HostState HostStateMachine::replyingState(double rttMs) const {
    const bool slow = m_rules.degradedAboveMs > 0 && rttMs > m_rules.degradedAboveMs;
    return lossy() || slow ? HostState::Degraded : HostState::Up;
}

StateReport HostStateMachine::reply(double rttMs, std::int64_t nowMs) {
    remember(false);
    m_lossRun = 0;
    ++m_replyRun;
    // With upAfter at 2, the first reply leaves the host down and the second brings it back.
    if (m_state == HostState::Down && m_replyRun < m_rules.upAfter)
        return tick(nowMs);
    return moveTo(replyingState(rttMs), nowMs);
}

StateReport HostStateMachine::unanswered(std::int64_t nowMs, bool afterLastReply) {
    remember(true);
    if (!afterLastReply)
        return m_state == HostState::Up && lossy() ? moveTo(HostState::Degraded, nowMs) : tick(nowMs);
    m_replyRun = 0;
    ++m_lossRun;
    // Under the loss rule a host already degraded by its losses needs a whole window of them.
    const bool lossRule = m_rules.degradedLossPercent > 0;
    // At 20 percent after ten answered requests, the second loss in a row degrades the host, so
    // down comes at the tenth, not the third.
    const int needed = lossRule && m_state == HostState::Degraded
                           ? std::max(m_rules.downAfter, HostStateRules::recentRequests)
                           : m_rules.downAfter;
    if (m_lossRun >= needed)
        return moveTo(HostState::Down, nowMs);
    if (m_state == HostState::Up && lossy())
        return moveTo(HostState::Degraded, nowMs);
    return tick(nowMs);
}

StateReport HostStateMachine::unresolvable(std::int64_t nowMs) {
    // Old losses are forgotten, so they cannot degrade the host when it answers again.
    m_lossRun = m_replyRun = 0;
    m_recentLost = 0;
    m_recentCount = 0;
    return moveTo(HostState::Unresolvable, nowMs);
}

StateReport HostStateMachine::tick(std::int64_t nowMs) {
    StateReport report;
    // m_lastChange moves with every change, held back or not, so each one restarts the hold time.
    if (!m_flapping || nowMs - m_lastChange < m_rules.holdMs)
        return report;
    // Quiet for the hold time: the flapping is over; tell where it settled if that is news.
    m_flapping = false;
    m_classChanges = 0;
    if (m_state != m_reported) {
        report = {StateReport::Change, m_reported, m_state, nowMs};
        m_reported = m_state;
    }
    return report;
}

namespace {

// Answering, down and unresolvable are the classes whose changes can be flapping.
int stateClass(HostState state) {
    // The other states map to 2, 5 and 6, so none collides with the 1 shared by up and degraded.
    return isReplying(state) ? 1 : static_cast<int>(state) + 2;
}

} // namespace

StateReport HostStateMachine::moveTo(HostState next, std::int64_t nowMs) {
    if (next == m_state)
        return tick(nowMs);
    const HostState previous = m_state;
    m_state = next;
    m_lastChange = nowMs;
    if (m_flapping)
        return {};
    // The first verdict after start counts for nothing: there was no state before it.
    const bool counts = previous != HostState::NotPinged && stateClass(previous) != stateClass(next);
    if (counts) {
        // With a hold of 60 s, class changes at 0, 20 and 50 s are flapping. A third at 70 s is
        // reported instead, and 20 and 70 are kept.
        if (m_classChanges == 2 && nowMs - m_classChangeAt[0] < m_rules.holdMs) {
            m_flapping = true;
            // m_reported stays as it was, so tick later compares the settled state with the last
            // one told as a change.
            return {StateReport::Flapping, m_reported, next, nowMs};
        }
        if (m_classChanges == 2)
            m_classChangeAt[0] = m_classChangeAt[1];
        m_classChangeAt[m_classChanges == 2 ? 1 : m_classChanges] = nowMs;
        m_classChanges = std::min(m_classChanges + 1, 2);
    }
    const StateReport report{StateReport::Change, m_reported, next, nowMs};
    m_reported = next;
    return report;
}
