#include "engine/turnschedule.h"

#include <algorithm>

std::uint32_t TurnSchedule::due(std::size_t index, std::uint32_t roundMs, std::size_t count) const {
    const std::uint64_t offset = static_cast<std::uint64_t>(index) * roundMs / count;
    return m_start + static_cast<std::uint32_t>(offset);
}

TurnSchedule::Due TurnSchedule::take(std::uint32_t now, std::uint32_t roundMs, std::size_t count) {
    count = std::max<std::size_t>(count, 1);
    const auto late = [now](std::uint32_t at) { return static_cast<std::int32_t>(now - at); };
    Due taken;
    if (!m_active || m_next >= count) {
        // A first round starts now; a round whose entries were all taken or removed gives way
        // to the next, one round after it began.
        m_start = m_active ? m_start + roundMs : now;
        m_active = true;
        m_next = 0;
        ++m_rounds;
        taken.roundBegun = true;
    }
    // Too late (paused, a stalled thread, entries added): the schedule slips so that the next
    // entry is due now, rather than sending everything overdue at once.
    if (late(due(m_next, roundMs, count)) > static_cast<std::int32_t>(catchUpMs))
        m_start += static_cast<std::uint32_t>(late(due(m_next, roundMs, count)));
    taken.first = m_next;
    while (m_next < count && late(due(m_next, roundMs, count)) >= 0)
        ++m_next;
    taken.end = m_next;
    const std::uint32_t nextDue = m_next < count ? due(m_next, roundMs, count) : m_start + roundMs;
    taken.wait = static_cast<std::uint32_t>(
        std::max<std::int32_t>(static_cast<std::int32_t>(nextDue - now), static_cast<std::int32_t>(floorMs)));
    return taken;
}

void TurnSchedule::restart() {
    m_active = false;
    m_next = 0;
}

void TurnSchedule::inserted(std::size_t at, std::size_t count) {
    if (at < m_next)
        m_next += count;
}

void TurnSchedule::removed(std::size_t at, std::size_t count) {
    if (at < m_next)
        m_next -= std::min(count, m_next - at);
}

bool TurnSchedule::claim(std::uint64_t &lastRound) const {
    // Rounds count from 1, so a place that never claimed holds no round.
    if (lastRound == m_rounds)
        return false;
    lastRound = m_rounds;
    return true;
}

bool TurnSchedule::claim(const std::string &address) {
    if (m_claimedRound != m_rounds) {
        m_claimed.clear();
        m_claimedRound = m_rounds;
    }
    return m_claimed.insert(address).second;
}
