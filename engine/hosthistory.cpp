/*
 * Feeds each outcome of a request into the host's statistics, its latest times and its state
 * machine. An outcome finds or creates the host, moves the shared clock on, and then passes the
 * machine's report through declare(), which brings the state counts, the change time and the set
 * of flapping hosts up to date before the listener is called. Nothing here locks, so callers must
 * not overlap.
 */
#include "engine/hosthistory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

// A window of 0 is raised to 1, while 0 times kept stays 0 and turns note() off.
HostHistory::HostHistory(std::size_t window, std::size_t timesKept)
    : m_window(std::max<std::size_t>(window, 1)), m_timesKept(timesKept) {}

HostHistory::Host &HostHistory::at(const std::string &address) {
    auto found = m_hosts.find(address);
    if (found == m_hosts.end()) {
        found = m_hosts.emplace(address, Host(m_window)).first;
        found->second.machine = HostStateMachine(m_rules);
        // Matches the default of `counted`, so that a later uncount() takes away what was added
        // here.
        ++m_stateCounts[static_cast<std::size_t>(HostState::NotPinged)];
    }
    return found->second;
}

HostState HostHistory::state(const std::string &address) const {
    const Host *host = find(address);
    return host ? host->machine.state() : HostState::NotPinged;
}

void HostHistory::setRules(const HostStateRules &rules) {
    m_rules = rules;
    for (auto &[address, host] : m_hosts)
        host.machine.setRules(rules);
}

// Unsigned subtraction carries the clock over a wrap: from 4294967290 to 10 adds 16 ms. Ticks must
// not run backwards, as a step back of 1 would add 4294967295 ms. The first tick only sets the
// starting point.
void HostHistory::advance(std::uint32_t tick) {
    if (m_lastTick)
        m_elapsed += static_cast<std::uint32_t>(tick - *m_lastTick);
    m_lastTick = tick;
}

const HostHistory::Host *HostHistory::find(const std::string &address) const {
    const auto found = m_hosts.find(address);
    return found == m_hosts.end() ? nullptr : &found->second;
}

void HostHistory::note(Host &host, float time) {
    // With nothing to keep, the code below would index an empty vector and divide by zero.
    if (m_timesKept == 0)
        return;
    if (host.times.size() < m_timesKept) {
        host.times.push_back(time);
    } else {
        // Once full, the vector is a ring and `nextTime` is the oldest slot. With three kept, a
        // fourth time replaces slot 0 and `nextTime` becomes 1.
        host.times[host.nextTime] = time;
        host.nextTime = (host.nextTime + 1) % m_timesKept;
    }
}

void HostHistory::declare(const std::string &address, Host &host, const StateReport &report) {
    // Every call of a state machine ends here, so a change it makes without a report (while
    // flapping) is counted too; the counts are right before the listener hears of a change.
    if (host.machine.state() != host.counted) {
        uncount(host);
        host.counted = host.machine.state();
        ++m_stateCounts[static_cast<std::size_t>(host.counted)];
    }
    // The machine's clock counts elapsed ticks, so the wall-clock time of a change is taken here,
    // when the change is noticed.
    if (host.machine.lastChangeMs() != host.stats.lastChange()) {
        host.stats.setLastChange(host.machine.lastChangeMs());
        host.lastChange = std::chrono::system_clock::now();
    }
    // Only a flapping host has anything to do on a tick; the rest are not visited.
    if (host.machine.flapping())
        m_flapping.insert(address);
    else if (!m_flapping.empty())
        m_flapping.erase(address);
    if (report.kind != StateReport::None && m_listener)
        m_listener(address, host, report);
}

void HostHistory::replied(const std::string &address, double rttMs, std::uint32_t tick) {
    if (address.empty())
        return;
    Host &host = at(address);
    host.stats.addReply(rttMs);
    host.lastRttMs = rttMs;
    // The sending time is worked back from the reply: tick 1000 with 20.4 ms gives 980. The signed
    // difference below orders ticks across a wrap and keeps a late reply to an older request from
    // moving `answeredSent` back.
    const std::uint32_t sent = tick - static_cast<std::uint32_t>(std::llround(std::max(rttMs, 0.0)));
    if (!host.answeredSent || static_cast<std::int32_t>(sent - *host.answeredSent) > 0)
        host.answeredSent = sent;
    advance(tick);
    note(host, static_cast<float>(std::max(rttMs, 0.0)));
    declare(address, host, host.machine.reply(rttMs, m_elapsed + 1));
}

void HostHistory::unanswered(const std::string &address, std::uint32_t tick, std::optional<std::uint32_t> sentTick) {
    if (address.empty())
        return;
    Host &host = at(address);
    host.stats.addLoss();
    advance(tick);
    note(host, std::numeric_limits<float>::quiet_NaN());
    // If the latest answered request left at 980, a loss sent at 900 gives -80 and is not after
    // it. When either time is unknown, the loss is taken as after.
    const bool afterLastReply =
        !sentTick || !host.answeredSent || static_cast<std::int32_t>(*sentTick - *host.answeredSent) > 0;
    declare(address, host, host.machine.unanswered(m_elapsed + 1, afterLastReply));
}

// No request was sent, so the statistics and the latest times stay untouched and only the state
// machine hears of it.
void HostHistory::unresolvable(const std::string &key, std::uint32_t tick) {
    if (key.empty())
        return;
    Host &host = at(key);
    advance(tick);
    declare(key, host, host.machine.unresolvable(m_elapsed + 1));
}

void HostHistory::tick(std::uint32_t tick) {
    // The clock moves even when no host is flapping, which keeps the gap between ticks below the
    // 32-bit wrap.
    advance(tick);
    if (m_flapping.empty())
        return;
    // declare() takes hosts out of the set as their flapping ends.
    const std::vector<std::string> flapping(m_flapping.begin(), m_flapping.end());
    // Each host is looked up again because a listener called for an earlier one may have removed
    // it.
    for (const std::string &address : flapping)
        if (const auto found = m_hosts.find(address); found != m_hosts.end())
            declare(address, found->second, found->second.machine.tick(m_elapsed + 1));
}

void HostHistory::forget(const std::string &address) {
    const auto found = m_hosts.find(address);
    if (found == m_hosts.end())
        return;
    uncount(found->second);
    // Done before the map erase, since `address` may refer to the key stored in the item being
    // erased.
    m_flapping.erase(address);
    m_hosts.erase(found);
}

void HostHistory::retain(const std::vector<std::string> &keep) {
    // One sorted array of views rather than a set of copies: no allocation per host, so a
    // long list leaves no scattered free memory behind.
    std::vector<std::string_view> wanted(keep.begin(), keep.end());
    // binary_search below needs sorted input; `keep` itself is not reordered, and must outlive the
    // views.
    std::sort(wanted.begin(), wanted.end());
    std::erase_if(m_hosts, [&](const auto &item) {
        if (std::binary_search(wanted.begin(), wanted.end(), std::string_view(item.first)))
            return false;
        uncount(item.second);
        m_flapping.erase(item.first);
        return true;
    });
}

std::vector<float> HostHistory::latestTimes(const std::string &address) const {
    const Host *host = find(address);
    if (!host)
        return {};
    std::vector<float> ordered;
    ordered.reserve(host->times.size());
    // Starts at the oldest slot: after the fourth time of three, slots 1, 2, 0. Until the ring is
    // full `nextTime` is 0, so the stored order is used as it is.
    for (std::size_t i = 0; i < host->times.size(); ++i)
        ordered.push_back(host->times[(host->nextTime + i) % host->times.size()]);
    return ordered;
}
