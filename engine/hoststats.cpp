/*
 * Keeps a host's round-trip figures in two forms: a ring of the latest requests, which recent
 * walks anew on each call, and running sums since start, from which total is read without any
 * history. addReply and addLoss feed both, so a loss shows as the gap between sent and received.
 */
#include "engine/hoststats.h"

#include <algorithm>
#include <cmath>

namespace {

std::uint32_t toSlot(double rttMs) {
    const double us = std::round(std::max(rttMs, 0.0) * 1000.0);
    // Compared as a double before the cast, because converting a value out of range is undefined.
    // The cap is one below lostSlot, so a very slow reply cannot pass for a loss.
    return us >= 4294967294.0 ? 0xfffffffeu : static_cast<std::uint32_t>(us);
}

} // namespace

// At least one slot, or the modulo in push would divide by zero.
HostStats::HostStats(std::size_t window) : m_ring(std::max<std::size_t>(window, 1), 0) {}

void HostStats::push(std::uint32_t slot) {
    m_ring[m_next] = slot;
    m_next = (m_next + 1) % m_ring.size();
    m_filled = std::min(m_filled + 1, m_ring.size());
}

void HostStats::addReply(double rttMs) {
    const std::uint32_t slot = toSlot(rttMs);
    push(slot);
    // The window keeps microseconds; the totals use the same rounded value so both agree.
    const double ms = slot / 1000.0;
    ++m_sent;
    ++m_received;
    if (m_received == 1) {
        m_minimum = m_maximum = ms;
    } else {
        m_minimum = std::min(m_minimum, ms);
        m_maximum = std::max(m_maximum, ms);
        // Losses leave m_previous alone, so replies of 10 and 14 ms with a loss between them still
        // form one pair, adding 4.
        m_jitterSum += std::fabs(ms - m_previous);
        ++m_jitterPairs;
    }
    const double delta = ms - m_mean;
    m_mean += delta / static_cast<double>(m_received);
    // Needs the distance to both the old and the new mean, so the order matters. For 10 then 20
    // ms, delta is 10, the mean becomes 15 and 50 is added; the deviation is sqrt(50 / 2) = 5.
    m_squares += delta * (ms - m_mean);
    m_previous = ms;
}

void HostStats::addLoss() {
    push(lostSlot);
    ++m_sent;
}

HostFigures HostStats::total() const {
    HostFigures f;
    f.sent = m_sent;
    f.received = m_received;
    f.lossPercent = m_sent ? 100.0 * static_cast<double>(m_sent - m_received) / static_cast<double>(m_sent) : 0;
    if (m_received) {
        f.minimum = m_minimum;
        f.average = m_mean;
        f.maximum = m_maximum;
        f.deviation = std::sqrt(m_squares / static_cast<double>(m_received));
    }
    f.jitterPairs = m_jitterPairs;
    f.jitter = m_jitterPairs ? m_jitterSum / static_cast<double>(m_jitterPairs) : 0;
    return f;
}

HostFigures HostStats::recent() const {
    HostFigures f;
    f.sent = m_filled;
    // Oldest first: the slot after the newest when the ring is full, slot 0 before.
    const std::size_t size = m_ring.size();
    // In a ring of 3 after four requests, m_next is 1: slot 0 holds the newest and slot 1 the
    // oldest. The jitter depends on this order.
    const std::size_t first = m_filled == size ? m_next : 0;
    double sum = 0;
    double previous = 0;
    bool havePrevious = false;
    double jitterSum = 0;
    for (std::size_t i = 0; i < m_filled; ++i) {
        const std::uint32_t slot = m_ring[(first + i) % size];
        if (slot == lostSlot)
            continue;
        const double ms = slot / 1000.0;
        if (f.received == 0) {
            f.minimum = f.maximum = ms;
        } else {
            f.minimum = std::min(f.minimum, ms);
            f.maximum = std::max(f.maximum, ms);
        }
        ++f.received;
        sum += ms;
        if (havePrevious) {
            jitterSum += std::fabs(ms - previous);
            ++f.jitterPairs;
        }
        previous = ms;
        havePrevious = true;
    }
    f.lossPercent = f.sent ? 100.0 * static_cast<double>(f.sent - f.received) / static_cast<double>(f.sent) : 0;
    if (f.received) {
        f.average = sum / static_cast<double>(f.received);
        // A second pass, since the average is known only after the first.
        double squares = 0;
        for (std::size_t i = 0; i < m_filled; ++i) {
            const std::uint32_t slot = m_ring[(first + i) % size];
            if (slot != lostSlot)
                squares += (slot / 1000.0 - f.average) * (slot / 1000.0 - f.average);
        }
        f.deviation = std::sqrt(squares / static_cast<double>(f.received));
    }
    f.jitter = f.jitterPairs ? jitterSum / static_cast<double>(f.jitterPairs) : 0;
    return f;
}
