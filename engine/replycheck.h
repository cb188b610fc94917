#pragma once

// Which received datagrams are believed to be replies to this program's requests. A reply
// counts only when its ICMP checksum is right, it is an echo reply (type 0, code 0) with our
// identifier, it echoes a time stamp that we sent to its source within the time-out window,
// and its data is our 0x55 padding. Every request is noted before it leaves.

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

// How long a request is remembered: the time after which a row shows "TimeOut".
inline constexpr std::uint32_t replyWindow = 5000; // ms

// The requests sent within the window; any thread.
class SentRequests {
public:
    // Notes a request: its identifier, its time stamp (the tick count when it was built), its
    // destination (IPv4, network byte order) and the moment it leaves (clockNanoseconds()).
    void note(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination, std::int64_t leaves = 0);
    // Notes a request about to leave, reading the moment it leaves from `clock` once the
    // registry is held: a wait for another thread's note must not count in the round trip.
    void noteLeaving(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                     std::int64_t (*clock)());
    // Whether such a request was sent at most `replyWindow` ms before `now`. `leftAt`, when
    // given, receives the moment the request noted last before `arrival` left (0 when unknown).
    bool sent(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination, std::uint32_t now,
              std::int64_t arrival = 0, std::int64_t *leftAt = nullptr) const;
    // Requests remembered (for tests and benchmarks).
    std::size_t size() const;

private:
    void forget(std::uint32_t now);
    void insert(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination, std::int64_t leaves,
                std::int64_t (*clock)());

    struct Key {
        std::uint64_t stampAndIdentifier;
        std::uint32_t destination;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key &key) const {
            return std::hash<std::uint64_t>()(key.stampAndIdentifier * 0x9e3779b97f4a7c15ull ^ key.destination);
        }
    };
    mutable std::mutex m_lock;
    std::unordered_map<Key, std::vector<std::int64_t>, KeyHash> m_sent; // when each request with that key left
    std::deque<std::pair<Key, std::uint32_t>> m_order;                  // oldest first, with the tick when noted
};

// The program's one registry, filled by sendping.
SentRequests &sentRequests();

enum class ReplyVerdict {
    Reply,        // believed
    Short,        // shorter than an IPv4 header and a 12-byte echo message
    Header,       // not an IPv4 datagram with a 20-byte header
    Checksum,     // wrong ICMP checksum
    NotReply,     // another type or code than 0 and 0
    Foreign,      // another identifier than ours
    Padding,      // data other than our 0x55 padding
    NotRequested, // no request of ours with that time stamp went to that source within the window
};

// Why a datagram was dropped, in a few words.
const char *verdictText(ReplyVerdict verdict);

// Checks one received IPv4 datagram of `length` bytes (its whole length, not cut to the
// receive buffer) against the identifier we expect and the requests we sent, at tick `now`.
// For a reply, `leftAt` receives the moment its request left (see SentRequests::sent).
ReplyVerdict checkReply(const unsigned char *datagram, int length, std::uint16_t identifier, std::uint32_t now,
                        const SentRequests &requests = sentRequests(), std::int64_t arrival = 0,
                        std::int64_t *leftAt = nullptr);
