#include "engine/hosthistory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

HostHistory::HostHistory(std::size_t window, std::size_t timesKept)
    : m_window(std::max<std::size_t>(window, 1)), m_timesKept(std::max<std::size_t>(timesKept, 1)) {}

HostHistory::Host &HostHistory::at(const std::string &address) {
    auto found = m_hosts.find(address);
    if (found == m_hosts.end())
        found = m_hosts.emplace(address, Host(m_window)).first;
    return found->second;
}

const HostHistory::Host *HostHistory::find(const std::string &address) const {
    const auto found = m_hosts.find(address);
    return found == m_hosts.end() ? nullptr : &found->second;
}

void HostHistory::sent(const std::string &address, std::uint32_t tick) {
    if (address.empty())
        return;
    Host &host = at(address);
    // A host that never answers would otherwise grow its queue until the next expiry.
    if (host.waiting.size() >= 4096)
        host.waiting.pop_front();
    host.waiting.push_back(tick);
}

void HostHistory::note(Host &host, float time, const StateReport &) {
    if (host.times.size() < m_timesKept) {
        host.times.push_back(time);
    } else {
        host.times[host.nextTime] = time;
        host.nextTime = (host.nextTime + 1) % m_timesKept;
    }
    if (host.machine.lastChangeMs() != host.stats.lastChange()) {
        host.stats.setLastChange(host.machine.lastChangeMs());
        host.lastChange = std::chrono::system_clock::now();
    }
}

bool HostHistory::replied(const std::string &address, double rttMs, std::uint32_t tick) {
    const auto found = m_hosts.find(address);
    if (found == m_hosts.end() || found->second.waiting.empty())
        return false;
    Host &host = found->second;
    host.waiting.pop_front();
    host.stats.addReply(rttMs);
    if (m_lastTick)
        m_elapsed += static_cast<std::uint32_t>(tick - *m_lastTick);
    m_lastTick = tick;
    note(host, static_cast<float>(std::max(rttMs, 0.0)), host.machine.reply(rttMs, m_elapsed + 1));
    return true;
}

std::vector<std::string> HostHistory::expire(std::uint32_t tick) {
    if (m_lastTick)
        m_elapsed += static_cast<std::uint32_t>(tick - *m_lastTick);
    m_lastTick = tick;
    std::vector<std::string> changed;
    for (auto &[address, host] : m_hosts) {
        bool lost = false;
        // Unsigned differences stay right across a wrap of the tick count.
        while (!host.waiting.empty() && static_cast<std::uint32_t>(tick - host.waiting.front()) > unansweredAfter) {
            host.waiting.pop_front();
            host.stats.addLoss();
            note(host, std::numeric_limits<float>::quiet_NaN(), host.machine.unanswered(m_elapsed + 1));
            lost = true;
        }
        host.machine.tick(m_elapsed + 1);
        if (lost)
            changed.push_back(address);
    }
    return changed;
}

void HostHistory::retain(const std::vector<std::string> &keep) {
    const std::unordered_set<std::string> wanted(keep.begin(), keep.end());
    std::erase_if(m_hosts, [&](const auto &item) { return !wanted.contains(item.first); });
}

std::vector<float> HostHistory::latestTimes(const std::string &address) const {
    const Host *host = find(address);
    if (!host)
        return {};
    std::vector<float> ordered;
    ordered.reserve(host->times.size());
    for (std::size_t i = 0; i < host->times.size(); ++i)
        ordered.push_back(host->times[(host->nextTime + i) % host->times.size()]);
    return ordered;
}
