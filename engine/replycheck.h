#pragma once

// The ledger of requests sent, and which received datagrams are believed to be replies to them.
// A reply counts only when its ICMP checksum is right, it is an echo reply (type 0, code 0) with
// our identifier, it echoes the sequence and time stamp of a request that we sent to its source
// within the time-out and that was not answered yet, and its data is our 0x55 padding. Every
// request is noted before it leaves. Each request ends once: answered by the first reply that
// matches it, or lost when the time-out has passed since it left.

#include "platform/ipaddress.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// The time-out every mode starts with: a request unanswered for longer counts as lost.
inline constexpr std::uint32_t defaultReplyTimeout = 5000; // ms
// The shortest and longest time-out the settings may choose.
inline constexpr std::uint32_t shortestReplyTimeout = 100;
inline constexpr std::uint32_t longestReplyTimeout = 60000;

// The requests sent within the time-out; any thread.
class SentRequests {
public:
    // A request that stayed unanswered for the whole time-out.
    struct Lost {
        std::uint16_t identifier = 0;
        std::uint16_t sequence = 0;
        std::uint32_t destination = 0; // IPv4, network byte order; 0 for IPv6
        platform::IpAddress address;   // the destination, of either family
        std::uint32_t timestamp = 0;   // the tick count it carried
        std::int64_t leftAt = 0;       // when it left (clockNanoseconds()), 0 when unknown
    };

    // The time-out, for every request from now on (clamped to the bounds above).
    void setTimeout(std::uint32_t ms);
    std::uint32_t timeout() const { return m_timeout.load(std::memory_order_relaxed); }

    // Notes a request: its identifier, its time stamp (the tick count when it was built), its
    // destination (IPv4, network byte order), the moment it leaves (clockNanoseconds()) and its
    // sequence number.
    void note(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination, std::int64_t leaves = 0,
              std::uint16_t sequence = 0);
    // Notes a request about to leave, reading the moment it leaves from `clock` once the
    // ledger is held: a wait for another thread's note must not count in the round trip.
    void noteLeaving(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                     std::int64_t (*clock)(), std::uint16_t sequence = 0);
    // Whether such a request, not yet answered, was sent at most the time-out before `now`.
    // `leftAt`, when given, receives the moment the request noted last before `arrival` left
    // (0 when unknown). The ledger is left as it is.
    bool sent(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination, std::uint32_t now,
              std::int64_t arrival = 0, std::int64_t *leftAt = nullptr, std::uint16_t sequence = 0) const;
    // The same, and the request is answered: a second reply to it is not believed, and it is
    // never counted as lost.
    bool answer(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination, std::uint32_t now,
                std::int64_t arrival = 0, std::int64_t *leftAt = nullptr, std::uint16_t sequence = 0);

    // The same for a destination of either family. An IPv6 address is told apart by its 16
    // bytes; the zone of a link-local one is not part of the key, as replies do not carry it.
    bool sent(std::uint16_t identifier, std::uint32_t timestamp, const platform::IpAddress &destination,
              std::uint32_t now, std::uint16_t sequence) const;
    void noteLeaving(std::uint16_t identifier, std::uint32_t timestamp, const platform::IpAddress &destination,
                     std::int64_t (*clock)(), std::uint16_t sequence = 0);
    bool answer(std::uint16_t identifier, std::uint32_t timestamp, const platform::IpAddress &destination,
                std::uint32_t now, std::int64_t arrival = 0, std::int64_t *leftAt = nullptr,
                std::uint16_t sequence = 0);

    // Requests of `identifier` noted from now on are kept for takeLost once lost; earlier ones,
    // and requests of identifiers nobody follows, are forgotten when their time-out passes.
    // Following again keeps the start of the first call.
    void follow(std::uint16_t identifier);
    void unfollow(std::uint16_t identifier);
    // The requests of a followed identifier whose time-out passed by tick `now`, oldest first.
    std::vector<Lost> takeLost(std::uint16_t identifier, std::uint32_t now);
    // Requests of `identifier` neither answered nor lost yet.
    std::size_t outstanding(std::uint16_t identifier) const;

    // Requests remembered (for tests and benchmarks).
    std::size_t size() const;

private:
    // An IPv4 destination is held as it is; an IPv6 one by its place in m_v6 plus one, in the
    // room the IPv4 key leaves, so that a key stays 16 bytes.
    struct Key {
        std::uint64_t stampSequenceIdentifier;
        std::uint32_t destination; // IPv4; 0 for IPv6
        std::uint32_t v6;          // 0 for IPv4
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &key) const {
            return std::hash<std::uint64_t>()(key.stampSequenceIdentifier * 0x9e3779b97f4a7c15ull ^ key.destination ^
                                              static_cast<std::uint64_t>(key.v6) << 32);
        }
    };
    using V6Bytes = std::array<std::uint8_t, 16>;
    struct V6Hash {
        std::size_t operator()(const V6Bytes &bytes) const;
    };
    struct Moment {
        std::uint64_t serial; // which note
        std::int64_t leftAt;
    };
    // A note in m_order is its request's key; its serial is its place in the order, counted
    // from the serial of the front note.
    using Noted = Key;
    static std::uint32_t tickOf(const Key &key) {
        return static_cast<std::uint32_t>(key.stampSequenceIdentifier >> 32);
    }

    static Key keyOf(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t timestamp,
                     std::uint32_t destination, std::uint32_t v6 = 0);
    // The key's destination part for `address`; with m_lock held. `add` gives an IPv6 address
    // met for the first time a place; otherwise such an address has none and false is returned.
    bool destinationOf(const platform::IpAddress &address, bool add, std::uint32_t &v4, std::uint32_t &v6);
    platform::IpAddress addressOf(const Key &key) const;
    void forget(std::uint32_t now);
    void insert(const Key &key, std::int64_t leaves, std::int64_t (*clock)());
    bool find(const Key &key, std::uint32_t timestamp, std::uint32_t now, std::int64_t arrival, std::int64_t *leftAt,
              bool take);

    std::atomic<std::uint32_t> m_timeout{defaultReplyTimeout};
    mutable std::mutex m_lock;
    std::uint64_t m_serial = 0;                                   // the latest note's serial
    std::uint64_t m_frontSerial = 1;                              // the serial of m_order's front
    std::unordered_map<Key, std::vector<Moment>, KeyHash> m_sent; // the notes of each key not yet ended
    std::deque<Noted> m_order;                                    // every note, oldest first
    std::unordered_map<std::uint16_t, std::size_t> m_outstanding; // per identifier
    std::unordered_map<std::uint16_t, std::uint64_t> m_followed;  // identifier -> last serial before it was followed
    std::unordered_map<std::uint16_t, std::vector<Lost>> m_lost;  // per followed identifier, not yet taken
    // The IPv6 destinations met so far, each given a place for good: a place in a key must
    // not come to mean another address while a request to the old one is remembered.
    std::vector<V6Bytes> m_v6;
    std::unordered_map<V6Bytes, std::uint32_t, V6Hash> m_v6Place;
};

// The program's one ledger, filled by sendping and the headless probe.
SentRequests &sentRequests();

enum class ReplyVerdict {
    Reply,        // believed
    Short,        // shorter than an IP header and a 12-byte echo message
    Header,       // neither an IPv4 datagram with a 20-byte header nor ICMPv6 behind a 40-byte IPv6 header
    Checksum,     // wrong ICMP checksum (for ICMPv6, over the pseudo-header too)
    NotReply,     // not an echo reply: another type or code than 0 and 0 (129 and 0 for ICMPv6)
    Foreign,      // another identifier than ours
    Padding,      // data other than our 0x55 padding
    NotRequested, // no unanswered request of ours with that sequence and time stamp went to that source in time
};

// Why a datagram was dropped, in a few words.
const char *verdictText(ReplyVerdict verdict);

// What a believed reply tells of the request it answers.
struct ReplyMatch {
    std::uint32_t source = 0;    // IPv4, network byte order; 0 for IPv6
    platform::IpAddress address; // the source, of either family
    std::uint16_t sequence = 0;
    std::uint32_t echoed = 0; // the time stamp (tick count) the request carried
    std::int64_t leftAt = 0;  // when the request left (clockNanoseconds()); 0 when unknown
    // The round trip: from the moment the request left to the reply's arrival, or, when
    // either moment is unknown, from the echoed tick to the tick of arrival (whole ms).
    std::int64_t rttNs = 0;
    double rttMs() const { return static_cast<double>(rttNs) / 1e6; }
};

// Checks one received datagram of `length` bytes (its whole length, not cut to the receive
// buffer) against the identifier we expect and the requests we sent, at tick `now`, the
// datagram having arrived at `arrival` (clockNanoseconds(); 0 when unknown). The datagram is
// IPv4, or an ICMPv6 message behind the IPv6 header the socket lays in front. A reply answers
// its request in `requests` and, when `match` is given, fills it in.
ReplyVerdict checkReply(const unsigned char *datagram, int length, std::uint16_t identifier, std::uint32_t now,
                        SentRequests &requests = sentRequests(), std::int64_t arrival = 0, ReplyMatch *match = nullptr);

// An ICMP error that quotes an echo request of ours: destination unreachable, source quench,
// redirect, time exceeded or parameter problem (IPv4 types 3, 4, 5, 11, 12), or destination
// unreachable, packet too big, time exceeded or parameter problem (ICMPv6 types 1 to 4). It
// tells why a request went unanswered; it is never a reply, and the request stays unanswered.
struct QuotedRequest {
    platform::IpAddress reporter;    // who sent the error
    platform::IpAddress destination; // where the quoted request went
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint16_t sequence = 0;
    std::uint32_t stamp = 0; // the time stamp (tick count) the request carried
};

// Reads such an error: its checksum must be right, and the request it quotes must carry our
// identifier and be one we sent, still unanswered, within the time-out before tick `now`.
// Nothing for any other datagram.
std::optional<QuotedRequest> quotedRequest(const unsigned char *datagram, int length, std::uint16_t identifier,
                                           std::uint32_t now, const SentRequests &requests = sentRequests());
