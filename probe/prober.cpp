#include "probe/prober.h"

#include "engine/global_unit.h"
#include "platform/icmp_socket.h"
#include "platform/service.h"
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

std::size_t rttBucketOf(double seconds) {
    return static_cast<std::size_t>(std::lower_bound(rttBounds.begin(), rttBounds.end(), seconds) - rttBounds.begin());
}

struct Prober::Host {
    Host(const ProbeTarget &t, const Options &o) : target(t), stats(o.window), machine(o.rules) {}
    ProbeTarget target;
    HostStats stats;
    HostStateMachine machine;
    std::uint64_t requests = 0;
    std::uint64_t replies = 0;
    std::array<std::uint64_t, rttBucketCount> buckets{};
    double rttSumSeconds = 0;
    std::int64_t seenChange = 0;
    double lastChangeSeconds = 0;
};

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto unanswered = std::chrono::milliseconds(unansweredAfterMs);

std::int64_t msOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

double unixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

Prober::Prober(Options options) : m_options(options), m_slots(65536) {
    m_options.round = std::max(m_options.round, std::chrono::milliseconds(100));
}

Prober::~Prober() {
    stop();
}

std::size_t Prober::bytesPerHost() {
    // The shared record with its control block, the statistics ring and the slot in the list.
    return sizeof(Host) + 2 * sizeof(void *) + sizeof(std::shared_ptr<Host>) +
           HostStats::defaultWindow * sizeof(std::uint32_t);
}

bool Prober::start(std::string &error) {
    // An identifier of our own, so that replies to another pinger on this machine are not ours.
    m_identifier = static_cast<std::uint16_t>(platform::processId() & 0xffff);
    int code = 0;
    std::unique_ptr<platform::IcmpSocket> socket;
    for (int attempt = 0; attempt < 16 && !socket; ++attempt) {
        socket = platform::IcmpSocket::open(m_identifier, code);
        if (!socket && code == EADDRINUSE)
            m_identifier = static_cast<std::uint16_t>(m_identifier + 1);
        else if (!socket)
            break;
    }
    if (!socket) {
        error = platform::icmpAccess().description;
        if (error.empty())
            error = std::string("no ICMP socket: ") + std::strerror(code);
        return false;
    }
    m_socket = std::move(socket);
    m_stopping = false;
    m_receiver = std::thread([this] { receiveLoop(); });
    m_sender = std::thread([this] { sendLoop(); });
    return true;
}

void Prober::stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_socket)
        m_socket->interrupt();
    if (m_sender.joinable())
        m_sender.join();
    if (m_receiver.joinable())
        m_receiver.join();
}

void Prober::setTargets(const std::vector<ProbeTarget> &targets) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::map<std::pair<std::string, std::string>, std::shared_ptr<Host>> kept;
    for (const auto &host : m_hosts)
        kept.emplace(std::make_pair(host->target.entry, host->target.address), host);
    std::vector<std::shared_ptr<Host>> next;
    std::map<std::string, bool> seen;
    for (const ProbeTarget &t : targets) {
        if (t.entry.empty() || !seen.emplace(t.entry, true).second)
            continue;
        auto found = kept.find({t.entry, t.address});
        if (found != kept.end()) {
            next.push_back(found->second);
            continue;
        }
        auto host = std::make_shared<Host>(t, m_options);
        if (t.address.empty())
            noteState(*host, host->machine.unresolvable(msOf(Clock::now())));
        next.push_back(std::move(host));
    }
    m_hosts = std::move(next);
    ++m_generation;
    m_wake.notify_all();
}

std::vector<HostView> Prober::snapshot() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<HostView> views;
    views.reserve(m_hosts.size());
    for (const auto &host : m_hosts) {
        HostView v;
        v.entry = host->target.entry;
        v.address = host->target.address;
        v.state = host->machine.state();
        v.requests = host->requests;
        v.replies = host->replies;
        v.buckets = host->buckets;
        v.rttSumSeconds = host->rttSumSeconds;
        v.lastChangeSeconds = host->lastChangeSeconds;
        v.recent = host->stats.recent();
        v.total = host->stats.total();
        views.push_back(std::move(v));
    }
    return views;
}

bool Prober::waitUntil(Clock::time_point when) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_wake.wait_until(guard, when, [this] { return m_stopping; });
    return !m_stopping;
}

bool Prober::finished() const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_roundsDone)
        return false;
    for (const auto &[sequence, sent] : m_queue)
        if (m_slots[sequence].host && m_slots[sequence].sent == sent)
            return false;
    return true;
}

void Prober::sendLoop() {
    std::uint64_t rounds = 0;
    while (true) {
        if (m_options.rounds > 0 && rounds == m_options.rounds) {
            // Silent from now on; requests still out are answered or expire.
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_roundsDone = true;
            }
            if (!waitUntil(Clock::now() + std::chrono::milliseconds(50)))
                return;
            expire(Clock::now());
            continue;
        }
        std::vector<std::shared_ptr<Host>> hosts;
        std::uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping)
                return;
            hosts = m_hosts;
            generation = m_generation;
        }
        const Clock::time_point roundStart = Clock::now();
        const auto round = std::chrono::duration_cast<Clock::duration>(m_options.round);
        const std::size_t n = hosts.size();
        bool changed = false;
        for (std::size_t i = 0; i < n && !changed; ++i) {
            // The i-th request of the round leaves i/n of the way through it.
            if (!waitUntil(roundStart + round * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(n)))
                return;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                changed = generation != m_generation;
            }
            if (!changed && !hosts[i]->target.address.empty())
                sendTo(hosts[i]);
            expire(Clock::now());
        }
        if (!changed)
            ++rounds;
        // The last round needs no wait of its own: its requests wait for their answers.
        if (!changed && rounds != m_options.rounds && !waitUntil(roundStart + round))
            return;
        expire(Clock::now());
    }
}

void Prober::sendTo(const std::shared_ptr<Host> &host) {
    const int length = clampDataLength(m_options.datalength);
    unsigned char message[maximum_message];
    buildRequest(message, length, m_identifier, platform::tickCount());
    std::uint16_t sequence = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        sequence = m_nextSequence++;
        Pending &slot = m_slots[sequence];
        // A sequence number comes round again only after 65536 requests; one still waiting
        // then (more than 13 000 requests a second) is counted as lost now.
        if (slot.host) {
            slot.host->stats.addLoss();
            noteState(*slot.host, slot.host->machine.unanswered(msOf(Clock::now())));
        }
        slot.host = host;
        slot.sent = Clock::now();
        m_queue.emplace_back(sequence, slot.sent);
        ++host->requests;
    }
    // The sequence number goes where the request carries it, low byte first like the identifier.
    message[6] = static_cast<unsigned char>(sequence & 0xff);
    message[7] = static_cast<unsigned char>(sequence >> 8);
    message[2] = message[3] = 0;
    const std::uint16_t sum = checksum(message, static_cast<std::size_t>(length));
    message[2] = static_cast<unsigned char>(sum & 0xff);
    message[3] = static_cast<unsigned char>(sum >> 8);
    ++m_sent;
    // A failed send is left to time out like an unanswered request.
    m_socket->sendto(host->target.addr, message, length);
}

void Prober::expire(Clock::time_point now) {
    std::lock_guard<std::mutex> guard(m_lock);
    while (!m_queue.empty() && now - m_queue.front().second > unanswered) {
        const auto [sequence, sent] = m_queue.front();
        m_queue.pop_front();
        Pending &slot = m_slots[sequence];
        if (slot.host && slot.sent == sent) {
            slot.host->stats.addLoss();
            noteState(*slot.host, slot.host->machine.unanswered(msOf(now)));
            slot.host.reset();
        }
    }
    for (const auto &host : m_hosts)
        noteState(*host, host->machine.tick(msOf(now)));
}

void Prober::answered(std::uint16_t sequence, std::uint32_t source, Clock::time_point at) {
    std::lock_guard<std::mutex> guard(m_lock);
    Pending &slot = m_slots[sequence];
    if (!slot.host || slot.host->target.addr != source)
        return;
    const auto elapsed = at - slot.sent;
    if (elapsed > unanswered)
        return; // already late: the expiry counts it as lost
    Host &host = *slot.host;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    host.stats.addReply(seconds * 1000.0);
    ++host.replies;
    ++host.buckets[rttBucketOf(seconds)];
    host.rttSumSeconds += seconds;
    noteState(host, host.machine.reply(seconds * 1000.0, msOf(at)));
    slot.host.reset();
}

void Prober::noteState(Host &host, const StateReport &report) {
    if (host.machine.lastChangeMs() != host.seenChange) {
        host.seenChange = host.machine.lastChangeMs();
        host.lastChangeSeconds = unixNow();
        host.stats.setLastChange(host.seenChange);
    }
    if (!m_options.logChanges || report.kind == StateReport::None)
        return;
    if (report.kind == StateReport::Flapping)
        std::fprintf(stderr, "tarnvik: %s (%s) is flapping\n", host.target.entry.c_str(), host.target.address.c_str());
    else
        std::fprintf(stderr, "tarnvik: %s (%s) %s -> %s\n", host.target.entry.c_str(), host.target.address.c_str(),
                     hostStateName(report.from), hostStateName(report.to));
}

void Prober::receiveLoop() {
    unsigned char datagram[receive_buffer];
    const std::uint16_t identifier = m_identifier;
    const platform::IcmpSocket::IdentifierSource expected = [identifier] { return identifier; };
    while (true) {
        const int length = m_socket->receive(datagram, sizeof datagram, expected);
        const Clock::time_point at = Clock::now();
        if (length == 0)
            return;
        if (length < 0) {
            std::unique_lock<std::mutex> guard(m_lock);
            if (m_stopping)
                return;
            m_wake.wait_for(guard, std::chrono::milliseconds(100), [this] { return m_stopping; });
            continue;
        }
        const int header = (datagram[0] & 0x0f) * 4;
        if (header < 20 || length < header + 8)
            continue;
        const unsigned char *icmp = datagram + header;
        const unsigned id = icmp[4] | static_cast<unsigned>(icmp[5]) << 8;
        if (icmp[0] != 0 || id != identifier)
            continue; // not an echo reply to us
        std::uint32_t source = 0;
        std::memcpy(&source, datagram + 12, 4);
        answered(static_cast<std::uint16_t>(icmp[6] | icmp[7] << 8), source, at);
    }
}

std::vector<ProbeTarget> resolveTargets(const std::vector<std::string> &entries) {
    std::vector<ProbeTarget> targets;
    targets.reserve(entries.size());
    for (const std::string &entry : entries) {
        tipdata data;
        resolveip(entry, data);
        ProbeTarget t;
        t.entry = entry;
        if (data.status == 0 && !data.ip.empty() && data.addr != 0xffffffffu) {
            t.address = data.ip;
            t.addr = data.addr;
        }
        targets.push_back(std::move(t));
    }
    return targets;
}
