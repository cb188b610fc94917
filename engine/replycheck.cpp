#include "engine/replycheck.h"

#include "engine/global_unit.h"

#include <cstring>

namespace {

std::uint32_t readLe32(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The kernel's arrival stamp and the tick taken when a request is built come from the same
// clock, read at different moments; a reply may seem to arrive this much before its request.
constexpr std::uint32_t clockSlack = 2; // ms

bool withinWindow(std::uint32_t timestamp, std::uint32_t now) {
    const std::uint32_t age = now - timestamp;
    return age <= replyWindow || age >= 0u - clockSlack;
}

} // namespace

void SentRequests::forget(std::uint32_t now) {
    // Requests are noted by several threads, each with the tick it read a moment before: only
    // what lies surely in the past is forgotten.
    while (!m_order.empty() &&
           static_cast<std::int32_t>(now - m_order.front().second) > static_cast<std::int32_t>(replyWindow)) {
        const auto found = m_sent.find(m_order.front().first);
        if (found != m_sent.end()) {
            found->second.erase(found->second.begin());
            if (found->second.empty())
                m_sent.erase(found);
        }
        m_order.pop_front();
    }
}

void SentRequests::note(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                        std::int64_t leaves) {
    insert(identifier, timestamp, destination, leaves, nullptr);
}

void SentRequests::noteLeaving(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                               std::int64_t (*clock)()) {
    insert(identifier, timestamp, destination, 0, clock);
}

void SentRequests::insert(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                          std::int64_t leaves, std::int64_t (*clock)()) {
    const Key key{static_cast<std::uint64_t>(timestamp) << 16 | identifier, destination};
    std::lock_guard<std::mutex> guard(m_lock);
    forget(timestamp);
    m_order.emplace_back(key, timestamp);
    auto &moments = m_sent[key];
    moments.push_back(clock ? clock() : leaves);
}

bool SentRequests::sent(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination, std::uint32_t now,
                        std::int64_t arrival, std::int64_t *leftAt) const {
    if (!withinWindow(timestamp, now))
        return false;
    const Key key{static_cast<std::uint64_t>(timestamp) << 16 | identifier, destination};
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_sent.find(key);
    if (found == m_sent.end())
        return false;
    if (leftAt) {
        // Several requests built in the same millisecond: the reply answers one that had left.
        *leftAt = 0;
        for (const std::int64_t left : found->second)
            if (left != 0 && (arrival == 0 || left <= arrival))
                *leftAt = left;
    }
    return true;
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
        return "no request of ours with that time stamp went to that source within the time-out window";
    }
    return "unknown";
}

ReplyVerdict checkReply(const unsigned char *datagram, int length, std::uint16_t identifier, std::uint32_t now,
                        const SentRequests &requests, std::int64_t arrival, std::int64_t *leftAt) {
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
    if (!requests.sent(identifier, readLe32(message + 8), source, now, arrival, leftAt))
        return ReplyVerdict::NotRequested;
    return ReplyVerdict::Reply;
}
