/*
 * Keeps round-trip samples in time order and condenses them into slices for drawing. Requests pass
 * from sent() into a waiting queue, which replied() empties from the front and expire() turns into
 * losses; add() and addLoss() bypass that queue. Every sample goes through push(), whose ordering
 * lets expire() trim from the front. A request in the queue becomes a loss only when expire()
 * runs, so it has to be called regularly.
 */
#include "engine/latencyseries.h"

#include "engine/replycheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

LatencySeries::LatencySeries(std::int64_t spanMs, std::size_t capacity)
    : m_spanMs(std::max<std::int64_t>(spanMs, 1)), m_capacity(std::max<std::size_t>(capacity, 1)) {}

void LatencySeries::push(const LatencySample &sample) {
    // Losses are placed at their send time, which can lie before the latest reply.
    auto at = m_samples.end();
    // Searching from the back is short because samples mostly arrive in order. With samples at
    // 100, 200 and 300, a loss sent at 150 lands between the first two; equal times keep their
    // order of arrival.
    while (at != m_samples.begin() && std::prev(at)->atMs > sample.atMs)
        --at;
    m_samples.insert(at, sample);
    while (m_samples.size() > m_capacity)
        m_samples.pop_front();
}

void LatencySeries::sent(std::int64_t atMs) {
    if (m_waiting.size() >= 4096)
        m_waiting.pop_front();
    m_waiting.push_back(atMs);
}

bool LatencySeries::replied(std::int64_t atMs, double rttMs) {
    if (m_waiting.empty())
        return false;
    m_waiting.pop_front();
    add(atMs, rttMs);
    return true;
}

void LatencySeries::add(std::int64_t atMs, double rttMs) {
    push({atMs, static_cast<float>(std::max(rttMs, 0.0))});
}

std::int64_t LatencySeries::unansweredAfterMs() {
    return sentRequests().timeout();
}

void LatencySeries::addLoss(std::int64_t sentAtMs) {
    push({sentAtMs, std::numeric_limits<float>::quiet_NaN()});
}

void LatencySeries::expire(std::int64_t nowMs) {
    const std::int64_t timeout = unansweredAfterMs();
    // Stops at the first request still within the time-out, which relies on send times being
    // queued in ascending order. A request aged exactly the time-out still waits.
    while (!m_waiting.empty() && nowMs - m_waiting.front() > timeout) {
        push({m_waiting.front(), std::numeric_limits<float>::quiet_NaN()});
        m_waiting.pop_front();
    }
    // Runs after the losses are added, so a loss already older than the span is dropped in the
    // same call.
    while (!m_samples.empty() && m_samples.front().atMs < nowMs - m_spanMs)
        m_samples.pop_front();
}

std::vector<LatencySlice> LatencySeries::slices(std::int64_t from, std::int64_t to, int count) const {
    std::vector<LatencySlice> result(static_cast<std::size_t>(std::max(count, 0)));
    if (count <= 0 || to <= from)
        return result;
    const double width = static_cast<double>(to - from) / count;
    for (const LatencySample &s : m_samples) {
        if (s.atMs < from || s.atMs >= to)
            continue;
        auto index = static_cast<std::size_t>(static_cast<double>(s.atMs - from) / width);
        // From 0 to 1000 in 4 slices the width is 250, so a sample at 600 gives 2.4 and falls in
        // slice 2. The cap keeps rounding just below `to` from indexing past the end.
        index = std::min(index, result.size() - 1);
        LatencySlice &slice = result[index];
        if (s.lost()) {
            ++slice.losses;
            continue;
        }
        // The first reply sets both bounds, since the initial minimum of 0 would otherwise never
        // be replaced.
        slice.minimum = slice.replies == 0 ? s.rttMs : std::min(slice.minimum, s.rttMs);
        slice.maximum = slice.replies == 0 ? s.rttMs : std::max(slice.maximum, s.rttMs);
        ++slice.replies;
    }
    return result;
}

float LatencySeries::highest(std::int64_t from, std::int64_t to) const {
    float top = 0;
    for (const LatencySample &s : m_samples)
        if (s.atMs >= from && s.atMs < to && !s.lost())
            top = std::max(top, s.rttMs);
    return top;
}
