#include "engine/replycheck.h"

#include "engine/global_unit.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint32_t readLe32(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The kernel's arrival stamp and the tick taken when a request is built come from the same
// clock, read at different moments; a reply may seem to arrive this much before its request.
constexpr std::uint32_t clockSlack = 2; // ms

bool withinWindow(std::uint32_t timestamp, std::uint32_t now, std::uint32_t timeout) {
    const std::uint32_t age = now - timestamp;
    return age <= timeout || age >= 0u - clockSlack;
}

} // namespace

void SentRequests::setTimeout(std::uint32_t ms) {
    m_timeout.store(std::clamp(ms, shortestReplyTimeout, longestReplyTimeout), std::memory_order_relaxed);
}

SentRequests::Key SentRequests::keyOf(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t timestamp,
                                      std::uint32_t destination) {
    return Key{static_cast<std::uint64_t>(timestamp) << 32 | static_cast<std::uint64_t>(sequence) << 16 | identifier,
               destination};
}

void SentRequests::forget(std::uint32_t now) {
    // Requests are noted by several threads, each with the tick it read a moment before: only
    // what lies surely in the past is forgotten. A note whose request is still waiting then
    // is a lost request.
    const auto limit = static_cast<std::int32_t>(timeout());
    while (!m_order.empty() && static_cast<std::int32_t>(now - tickOf(m_order.front())) > limit) {
        const Key key = m_order.front();
        const std::uint64_t serial = m_frontSerial++;
        m_order.pop_front();
        const auto found = m_sent.find(key);
        if (found == m_sent.end())
            continue;
        auto &moments = found->second;
        const auto moment =
            std::find_if(moments.begin(), moments.end(), [&](const Moment &m) { return m.serial == serial; });
        if (moment == moments.end())
            continue; // answered
        const auto identifier = static_cast<std::uint16_t>(key.stampSequenceIdentifier & 0xffff);
        if (const auto followed = m_followed.find(identifier);
            followed != m_followed.end() && serial > followed->second)
            m_lost[identifier].push_back(Lost{identifier, static_cast<std::uint16_t>(key.stampSequenceIdentifier >> 16),
                                              key.destination, tickOf(key), moment->leftAt});
        if (auto count = m_outstanding.find(identifier); count != m_outstanding.end() && --count->second == 0)
            m_outstanding.erase(count);
        moments.erase(moment);
        if (moments.empty())
            m_sent.erase(found);
    }
}

void SentRequests::note(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                        std::int64_t leaves, std::uint16_t sequence) {
    insert(identifier, sequence, timestamp, destination, leaves, nullptr);
}

void SentRequests::noteLeaving(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                               std::int64_t (*clock)(), std::uint16_t sequence) {
    insert(identifier, sequence, timestamp, destination, 0, clock);
}

void SentRequests::insert(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t timestamp,
                          std::uint32_t destination, std::int64_t leaves, std::int64_t (*clock)()) {
    const Key key = keyOf(identifier, sequence, timestamp, destination);
    std::lock_guard<std::mutex> guard(m_lock);
    forget(timestamp);
    const std::uint64_t serial = ++m_serial;
    m_order.push_back(key);
    m_sent[key].push_back(Moment{serial, clock ? clock() : leaves});
    ++m_outstanding[identifier];
}

bool SentRequests::find(const Key &key, std::uint32_t timestamp, std::uint32_t now, std::int64_t arrival,
                        std::int64_t *leftAt, bool take) {
    if (!withinWindow(timestamp, now, timeout()))
        return false;
    const auto found = m_sent.find(key);
    if (found == m_sent.end())
        return false;
    auto &moments = found->second;
    // Several requests with the same key (built in the same millisecond): the reply answers
    // the last one that had left before it arrived, else the first.
    auto chosen = moments.begin();
    for (auto m = moments.begin(); m != moments.end(); ++m)
        if (m->leftAt != 0 && (arrival == 0 || m->leftAt <= arrival))
            chosen = m;
    if (leftAt)
        *leftAt = chosen->leftAt != 0 && (arrival == 0 || chosen->leftAt <= arrival) ? chosen->leftAt : 0;
    if (take) {
        const auto identifier = static_cast<std::uint16_t>(key.stampSequenceIdentifier & 0xffff);
        if (auto count = m_outstanding.find(identifier); count != m_outstanding.end() && --count->second == 0)
            m_outstanding.erase(count);
        moments.erase(chosen);
        if (moments.empty())
            m_sent.erase(found);
    }
    return true;
}

bool SentRequests::sent(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination, std::uint32_t now,
                        std::int64_t arrival, std::int64_t *leftAt, std::uint16_t sequence) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return const_cast<SentRequests *>(this)->find(keyOf(identifier, sequence, timestamp, destination), timestamp, now,
                                                  arrival, leftAt, false);
}

bool SentRequests::answer(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                          std::uint32_t now, std::int64_t arrival, std::int64_t *leftAt, std::uint16_t sequence) {
    std::lock_guard<std::mutex> guard(m_lock);
    return find(keyOf(identifier, sequence, timestamp, destination), timestamp, now, arrival, leftAt, true);
}

void SentRequests::follow(std::uint16_t identifier) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_followed.try_emplace(identifier, m_serial);
}

void SentRequests::unfollow(std::uint16_t identifier) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_followed.erase(identifier);
    m_lost.erase(identifier);
}

std::vector<SentRequests::Lost> SentRequests::takeLost(std::uint16_t identifier, std::uint32_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    forget(now);
    std::vector<Lost> lost;
    if (auto found = m_lost.find(identifier); found != m_lost.end()) {
        lost.swap(found->second);
        m_lost.erase(found);
    }
    return lost;
}

std::size_t SentRequests::outstanding(std::uint16_t identifier) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_outstanding.find(identifier);
    return found == m_outstanding.end() ? 0 : found->second;
}

std::size_t SentRequests::size() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_order.size();
}

SentRequests &sentRequests() {
    static SentRequests requests;
    return requests;
}

const char *verdictText(ReplyVerdict verdict) {
    switch (verdict) {
    case ReplyVerdict::Reply:
        return "a reply";
    case ReplyVerdict::Short:
        return "too short for an echo reply";
    case ReplyVerdict::Header:
        return "not an IPv4 datagram with a 20-byte header";
    case ReplyVerdict::Checksum:
        return "wrong ICMP checksum";
    case ReplyVerdict::NotReply:
        return "not an echo reply (type and code other than 0 and 0)";
    case ReplyVerdict::Foreign:
        return "another program's or thread's identifier";
    case ReplyVerdict::Padding:
        return "data other than the request's padding";
    case ReplyVerdict::NotRequested:
        return "no unanswered request of ours with that sequence and time stamp went to that source within the "
               "time-out";
    }
    return "unknown";
}

ReplyVerdict checkReply(const unsigned char *datagram, int length, std::uint16_t identifier, std::uint32_t now,
                        SentRequests &requests, std::int64_t arrival, ReplyMatch *match) {
    constexpr int header = 20;
    if (!datagram || length < header + minimum_message)
        return ReplyVerdict::Short;
    if (datagram[0] != 0x45 || datagram[9] != 1)
        return ReplyVerdict::Header;
    const unsigned char *message = datagram + header;
    const auto size = static_cast<std::size_t>(length - header);
    if (checksum(message, size) != 0)
        return ReplyVerdict::Checksum;
    if (message[0] != 0 || message[1] != 0)
        return ReplyVerdict::NotReply;
    if ((static_cast<unsigned>(message[4]) | static_cast<unsigned>(message[5]) << 8) != identifier)
        return ReplyVerdict::Foreign;
    for (std::size_t i = minimum_message; i < size; ++i)
        if (message[i] != 0x55)
            return ReplyVerdict::Padding;
    std::uint32_t source;
    std::memcpy(&source, datagram + 12, sizeof source);
    const auto sequence = static_cast<std::uint16_t>(message[6] | message[7] << 8);
    const std::uint32_t echoed = readLe32(message + 8);
    std::int64_t leftAt = 0;
    if (!requests.answer(identifier, echoed, source, now, arrival, &leftAt, sequence))
        return ReplyVerdict::NotRequested;
    if (match) {
        match->source = source;
        match->sequence = sequence;
        match->echoed = echoed;
        match->leftAt = leftAt;
        match->rttNs =
            leftAt != 0 && arrival >= leftAt ? arrival - leftAt : static_cast<std::int64_t>(now - echoed) * 1000000;
    }
    return ReplyVerdict::Reply;
}
