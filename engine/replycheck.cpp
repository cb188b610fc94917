/*
 * Keeps a ledger of echo requests and judges received datagrams against it. A request is noted
 * before it leaves; checkReply tests a datagram and ends the matching request through answer,
 * while quotedRequest only looks one up through sent. Requests left unanswered expire in forget,
 * which runs at each new note and in takeLost, and those of followed identifiers are then kept as
 * lost. Public methods that touch the containers take m_lock and private ones expect it held; the
 * mutex is not recursive, so a private method must not call a locking one.
 */
#include "engine/replycheck.h"

#include "engine/global_unit.h"

#include <algorithm>
#include <cstring>

namespace {

// Put together byte by byte, so neither alignment nor the machine's byte order matters: 01 02 00
// 00 reads as 513.
std::uint32_t readLe32(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The kernel's arrival stamp and the tick taken when a request is built come from the same
// clock, read at different moments; a reply may seem to arrive this much before its request.
constexpr std::uint32_t clockSlack = 2; // ms

// Unsigned subtraction stays right when the tick counter wraps: a stamp of 0xFFFFFFF0 at tick 0x10
// has age 32. A stamp 2 ms ahead of now gives 0xFFFFFFFE, which the second test accepts; 3 ms
// ahead is refused.
bool withinWindow(std::uint32_t timestamp, std::uint32_t now, std::uint32_t timeout) {
    const std::uint32_t age = now - timestamp;
    return age <= timeout || age >= 0u - clockSlack;
}

} // namespace

// The value guards no other data, so relaxed order is enough. It is read anew at each check, so
// requests already waiting are judged by it too. The upper bound also keeps it within the signed
// range that forget compares in.
void SentRequests::setTimeout(std::uint32_t ms) {
    m_timeout.store(std::clamp(ms, shortestReplyTimeout, longestReplyTimeout), std::memory_order_relaxed);
}

// The stamp takes the top 32 bits, the sequence the next 16 and the identifier the lowest 16:
// stamp 5, sequence 2 and identifier 0x1234 give 0x0000000500021234. tickOf, forget and find take
// the parts out by these positions, so they must change together.
SentRequests::Key SentRequests::keyOf(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t timestamp,
                                      std::uint32_t destination, std::uint32_t v6) {
    return Key{static_cast<std::uint64_t>(timestamp) << 32 | static_cast<std::uint64_t>(sequence) << 16 | identifier,
               destination, v6};
}

// Only one half is multiplied, because a plain XOR would give two addresses with swapped halves
// the same value. The machine's byte order changes the hash but not which addresses are equal.
std::size_t SentRequests::V6Hash::operator()(const V6Bytes &bytes) const {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, bytes.data(), 8);
    std::memcpy(&low, bytes.data() + 8, 8);
    return std::hash<std::uint64_t>()(high * 0x9e3779b97f4a7c15ull ^ low);
}

// Fails only for an IPv6 address without a place when add is false, so looking up a stranger's
// address does not make the table grow.
bool SentRequests::destinationOf(const platform::IpAddress &address, bool add, std::uint32_t &v4, std::uint32_t &v6) {
    v4 = 0;
    v6 = 0;
    if (!address.isV6()) {
        v4 = address.v4();
        return true;
    }
    if (const auto found = m_v6Place.find(address.bytes()); found != m_v6Place.end()) {
        v6 = found->second;
        return true;
    }
    if (!add)
        return false;
    m_v6.push_back(address.bytes());
    // Taken after the push, so the first address gets place 1 and lies at index 0. Place 0 has to
    // stay free, as it marks an IPv4 key in addressOf.
    v6 = static_cast<std::uint32_t>(m_v6.size());
    m_v6Place.emplace(address.bytes(), v6);
    return true;
}

platform::IpAddress SentRequests::addressOf(const Key &key) const {
    return key.v6 == 0 ? platform::IpAddress::fromV4(key.destination) : platform::IpAddress::fromV6(m_v6[key.v6 - 1]);
}

// Drops notes from the front until it meets one still within the time-out. An answered request
// leaves its note in m_order, so a note whose serial is gone from m_sent is passed over without
// being counted as lost.
void SentRequests::forget(std::uint32_t now) {
    // Requests are noted by several threads, each with the tick it read a moment before: only
    // what lies surely in the past is forgotten. A note whose request is still waiting then
    // is a lost request.
    const auto limit = static_cast<std::int32_t>(timeout());
    // The signed difference keeps a stamp slightly ahead of now from looking very old: stamp 102
    // at tick 100 gives -2 and stays. With a time-out of 5000, an age of 5000 stays and 5001 goes,
    // as in withinWindow.
    while (!m_order.empty() && static_cast<std::int32_t>(now - tickOf(m_order.front())) > limit) {
        const Key key = m_order.front();
        // Serials are not stored in m_order, so this count must advance with every pop, answered
        // or not; one missed step would pair all later notes with the wrong serial.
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
        // Only notes made after follow was called are reported. The entry is copied here, before
        // the moment that holds its departure time is erased below.
        if (const auto followed = m_followed.find(identifier);
            followed != m_followed.end() && serial > followed->second)
            m_lost[identifier].push_back(Lost{identifier, static_cast<std::uint16_t>(key.stampSequenceIdentifier >> 16),
                                              key.destination, addressOf(key), tickOf(key), moment->leftAt});
        // A count that reaches 0 is removed, so the map holds only identifiers with requests still
        // waiting.
        if (auto count = m_outstanding.find(identifier); count != m_outstanding.end() && --count->second == 0)
            m_outstanding.erase(count);
        moments.erase(moment);
        if (moments.empty())
            m_sent.erase(found);
    }
}

void SentRequests::note(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                        std::int64_t leaves, std::uint16_t sequence) {
    std::lock_guard<std::mutex> guard(m_lock);
    insert(keyOf(identifier, sequence, timestamp, destination), leaves, nullptr);
}

void SentRequests::noteLeaving(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                               std::int64_t (*clock)(), std::uint16_t sequence) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The 0 is used only if clock is null, and then means that the departure is unknown.
    insert(keyOf(identifier, sequence, timestamp, destination), 0, clock);
}

void SentRequests::noteLeaving(std::uint16_t identifier, std::uint32_t timestamp,
                               const platform::IpAddress &destination, std::int64_t (*clock)(),
                               std::uint16_t sequence) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::uint32_t v4 = 0;
    std::uint32_t v6 = 0;
    // With add true this cannot fail, so the result needs no test.
    destinationOf(destination, true, v4, v6);
    insert(keyOf(identifier, sequence, timestamp, v4, v6), 0, clock);
}

// Expires old notes first, taking the new request's own tick as the present, so the ledger is
// tidied by its use and needs no timer. The new serial and the push onto m_order belong together:
// the first note gets serial 1, which is where m_frontSerial starts.
void SentRequests::insert(const Key &key, std::int64_t leaves, std::int64_t (*clock)()) {
    forget(tickOf(key));
    const std::uint64_t serial = ++m_serial;
    m_order.push_back(key);
    // The clock is read here, after the lock and the tidying, so neither adds to the round trip.
    // Notes with the same key are appended, which keeps them in the order they were made.
    m_sent[key].push_back(Moment{serial, clock ? clock() : leaves});
    ++m_outstanding[static_cast<std::uint16_t>(key.stampSequenceIdentifier & 0xffff)];
}

// The age is tested before the lookup because an expired note stays in m_sent until forget next
// runs. With take false nothing in the ledger changes.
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
    // With departures at 100 and 200, an arrival at 150 picks the first and one at 250 the second.
    // An arrival of 0 is unknown and picks the last request with a known departure.
    for (auto m = moments.begin(); m != moments.end(); ++m)
        if (m->leftAt != 0 && (arrival == 0 || m->leftAt <= arrival))
            chosen = m;
    // The first request may have been chosen only for want of a better one; if its departure is
    // unknown or later than the arrival, 0 is reported rather than a time that would make the
    // round trip negative.
    if (leftAt)
        *leftAt = chosen->leftAt != 0 && (arrival == 0 || chosen->leftAt <= arrival) ? chosen->leftAt : 0;
    if (take) {
        const auto identifier = static_cast<std::uint16_t>(key.stampSequenceIdentifier & 0xffff);
        if (auto count = m_outstanding.find(identifier); count != m_outstanding.end() && --count->second == 0)
            m_outstanding.erase(count);
        // Erased only after its departure was read above. The note in m_order stays, and forget
        // later skips it because this serial is gone. Removing an emptied key makes a second reply
        // find nothing.
        moments.erase(chosen);
        if (moments.empty())
            m_sent.erase(found);
    }
    return true;
}

bool SentRequests::sent(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination, std::uint32_t now,
                        std::int64_t arrival, std::int64_t *leftAt, std::uint16_t sequence) const {
    std::lock_guard<std::mutex> guard(m_lock);
    // The cast lets sent share find with answer; it holds only while find changes no member when
    // take is false.
    return const_cast<SentRequests *>(this)->find(keyOf(identifier, sequence, timestamp, destination), timestamp, now,
                                                  arrival, leftAt, false);
}

bool SentRequests::answer(std::uint16_t identifier, std::uint32_t timestamp, std::uint32_t destination,
                          std::uint32_t now, std::int64_t arrival, std::int64_t *leftAt, std::uint16_t sequence) {
    std::lock_guard<std::mutex> guard(m_lock);
    return find(keyOf(identifier, sequence, timestamp, destination), timestamp, now, arrival, leftAt, true);
}

bool SentRequests::answer(std::uint16_t identifier, std::uint32_t timestamp, const platform::IpAddress &destination,
                          std::uint32_t now, std::int64_t arrival, std::int64_t *leftAt, std::uint16_t sequence) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::uint32_t v4 = 0;
    std::uint32_t v6 = 0;
    // An IPv6 source never sent to is no reply of ours.
    if (!destinationOf(destination, false, v4, v6))
        return false;
    return find(keyOf(identifier, sequence, timestamp, v4, v6), timestamp, now, arrival, leftAt, true);
}

bool SentRequests::sent(std::uint16_t identifier, std::uint32_t timestamp, const platform::IpAddress &destination,
                        std::uint32_t now, std::uint16_t sequence) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto *self = const_cast<SentRequests *>(this);
    std::uint32_t v4 = 0;
    std::uint32_t v6 = 0;
    if (!self->destinationOf(destination, false, v4, v6))
        return false;
    return self->find(keyOf(identifier, sequence, timestamp, v4, v6), timestamp, now, 0, nullptr, false);
}

void SentRequests::follow(std::uint16_t identifier) {
    std::lock_guard<std::mutex> guard(m_lock);
    // m_serial is the last serial given out, so at 7 the first note kept is 8. Emplacing, unlike
    // assigning, leaves the start alone when the identifier is already followed.
    m_followed.try_emplace(identifier, m_serial);
}

// Losses not yet taken are discarded. Requests still waiting stay in the ledger and can be
// answered as before.
void SentRequests::unfollow(std::uint16_t identifier) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_followed.erase(identifier);
    m_lost.erase(identifier);
}

std::vector<SentRequests::Lost> SentRequests::takeLost(std::uint16_t identifier, std::uint32_t now) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Without this, losses would show only after another request was noted. It expires requests of
    // all identifiers, and those of other followed ones wait in their own lists.
    forget(now);
    std::vector<Lost> lost;
    if (auto found = m_lost.find(identifier); found != m_lost.end()) {
        // The list is moved out whole, so each loss is handed over once.
        lost.swap(found->second);
        m_lost.erase(found);
    }
    return lost;
}

// The count falls only in find and forget, so a request past its time-out is still counted until
// forget next runs.
std::size_t SentRequests::outstanding(std::uint16_t identifier) const {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_outstanding.find(identifier);
    return found == m_outstanding.end() ? 0 : found->second;
}

std::size_t SentRequests::size() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Answered requests are included until their time-out passes, since their notes stay in
    // m_order.
    return m_order.size();
}

SentRequests &sentRequests() {
    // Built at the first call, which the language makes safe when several threads arrive together.
    static SentRequests requests;
    return requests;
}

// Having no default label lets a compiler warn when a new verdict lacks a text; the last return
// serves values outside the enumeration.
const char *verdictText(ReplyVerdict verdict) {
    switch (verdict) {
    case ReplyVerdict::Reply:
        return "a reply";
    case ReplyVerdict::Short:
        return "too short for an echo reply";
    case ReplyVerdict::Header:
        return "neither an IPv4 datagram with a 20-byte header nor an ICMPv6 message";
    case ReplyVerdict::Checksum:
        return "wrong ICMP checksum";
    case ReplyVerdict::NotReply:
        return "not an echo reply (type and code other than 0 and 0, or 129 and 0 for ICMPv6)";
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

namespace {

// The checksum of an ICMPv6 message, over the pseudo-header of its source, destination, length
// and next header as well (RFC 8200, 8.1): 0 when it is right.
std::uint16_t checksum6(const unsigned char *datagram, std::size_t size) {
    // Room for the 40-byte pseudo-header and a message of up to 2048 bytes. A longer message
    // returns 1, which the caller takes as a wrong checksum.
    unsigned char whole[40 + 2048];
    if (size > sizeof whole - 40)
        return 1;
    std::memcpy(whole, datagram + 8, 32); // source and destination
    // The length goes in with its highest byte first: 300 becomes 00 00 01 2C.
    whole[32] = static_cast<unsigned char>(size >> 24);
    whole[33] = static_cast<unsigned char>(size >> 16);
    whole[34] = static_cast<unsigned char>(size >> 8);
    whole[35] = static_cast<unsigned char>(size);
    whole[36] = whole[37] = whole[38] = 0;
    // 58 is the next-header number of ICMPv6.
    whole[39] = 58;
    std::memcpy(whole + 40, datagram + 40, size);
    return checksum(whole, 40 + size);
}

// The ICMP or ICMPv6 message of a datagram as a socket hands it up.
struct IcmpMessage {
    bool v6 = false;
    const unsigned char *bytes = nullptr;
    std::size_t size = 0;
};

// Finds the message behind a 20-byte IPv4 header or the laid 40-byte IPv6 one, at least
// `minimum` bytes long, and checks its checksum: Reply when all holds, else why not.
ReplyVerdict icmpMessage(const unsigned char *datagram, int length, int minimum, IcmpMessage &message) {
    // Comes before any byte is read, as the version lies in the first one. An IPv6 datagram needs
    // 20 bytes more, which the second length test asks for once the version is known.
    if (!datagram || length < 20 + minimum)
        return ReplyVerdict::Short;
    message.v6 = datagram[0] >> 4 == 6;
    const int header = message.v6 ? 40 : 20;
    if (length < header + minimum)
        return ReplyVerdict::Short;
    // 0x45 means version 4 with a header of five 4-byte words, so IPv4 headers with options are
    // refused. Byte 9 must name ICMP, or for IPv6 byte 6 must name ICMPv6 with no extension header
    // between.
    if (message.v6 ? datagram[6] != 58 : datagram[0] != 0x45 || datagram[9] != 1)
        return ReplyVerdict::Header;
    message.bytes = datagram + header;
    message.size = static_cast<std::size_t>(length - header);
    if ((message.v6 ? checksum6(datagram, message.size) : checksum(message.bytes, message.size)) != 0)
        return ReplyVerdict::Checksum;
    return ReplyVerdict::Reply;
}

} // namespace

// The ledger is asked last, so a datagram that fails an earlier test does not use up the request
// it seems to answer.
ReplyVerdict checkReply(const unsigned char *datagram, int length, std::uint16_t identifier, std::uint32_t now,
                        SentRequests &requests, std::int64_t arrival, ReplyMatch *match) {
    IcmpMessage icmp;
    if (const ReplyVerdict found = icmpMessage(datagram, length, minimum_message, icmp); found != ReplyVerdict::Reply)
        return found;
    const bool v6 = icmp.v6;
    const unsigned char *message = icmp.bytes;
    const std::size_t size = icmp.size;
    if (message[0] != (v6 ? 129 : 0) || message[1] != 0)
        return ReplyVerdict::NotReply;
    // The identifier is read low byte first: 34 12 matches 0x1234.
    if ((static_cast<unsigned>(message[4]) | static_cast<unsigned>(message[5]) << 8) != identifier)
        return ReplyVerdict::Foreign;
    // A message of exactly the minimum length carries no padding and passes.
    for (std::size_t i = minimum_message; i < size; ++i)
        if (message[i] != 0x55)
            return ReplyVerdict::Padding;
    const platform::IpAddress source = platform::datagramSource(datagram, length);
    const auto sequence = static_cast<std::uint16_t>(message[6] | message[7] << 8);
    const std::uint32_t echoed = readLe32(message + 8);
    std::int64_t leftAt = 0;
    // The source is part of the key, so a reply from another host finds nothing. Success ends the
    // request, and a duplicate of this reply then gets NotRequested.
    if (!requests.answer(identifier, echoed, source, now, arrival, &leftAt, sequence))
        return ReplyVerdict::NotRequested;
    if (match) {
        match->source = source.v4();
        match->address = source;
        match->sequence = sequence;
        match->echoed = echoed;
        match->leftAt = leftAt;
        match->rttNs =
            leftAt != 0 && arrival >= leftAt ? arrival - leftAt : static_cast<std::int64_t>(now - echoed) * 1000000;
    }
    return ReplyVerdict::Reply;
}

std::optional<QuotedRequest> quotedRequest(const unsigned char *datagram, int length, std::uint16_t identifier,
                                           std::uint32_t now, const SentRequests &requests) {
    IcmpMessage icmp;
    // Only the error's own 8 bytes are asked for here, which keeps the subtraction for quotedSize
    // from wrapping; the quoted packet's length is tested step by step below.
    if (icmpMessage(datagram, length, 8, icmp) != ReplyVerdict::Reply)
        return std::nullopt;
    const bool v6 = icmp.v6;
    const unsigned char *message = icmp.bytes;
    const std::size_t size = icmp.size;
    const unsigned type = message[0];
    if (v6 ? type < 1 || type > 4 : type != 3 && type != 4 && type != 5 && type != 11 && type != 12)
        return std::nullopt;
    // The packet that caused the error follows the error's own 8 bytes: its IP header, then as
    // much of our echo request as the reporter kept, which must reach its time stamp.
    const unsigned char *quoted = message + 8;
    const std::size_t quotedSize = size - 8;
    std::size_t inner = 0;
    platform::IpAddress destination;
    if (v6) {
        if (quotedSize < 40 || quoted[0] >> 4 != 6 || quoted[6] != 58)
            return std::nullopt;
        // The IPv6 header is always 40 bytes, with the destination in its last 16.
        inner = 40;
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), quoted + 24, 16);
        destination = platform::IpAddress::fromV6(bytes);
    } else {
        if (quotedSize < 20 || quoted[0] >> 4 != 4 || quoted[9] != 1)
            return std::nullopt;
        // The low four bits count 4-byte words: 5 gives 20 bytes, 6 gives 24. Options are accepted
        // here, unlike in the outer header, but a length below 20 is not valid.
        inner = static_cast<std::size_t>(quoted[0] & 0x0f) * 4;
        if (inner < 20)
            return std::nullopt;
        std::uint32_t v4 = 0;
        std::memcpy(&v4, quoted + 16, 4);
        destination = platform::IpAddress::fromV4(v4);
    }
    // Makes sure that the identifier, sequence and time stamp read below lie inside the quote.
    if (quotedSize < inner + minimum_message)
        return std::nullopt;
    const unsigned char *request = quoted + inner;
    // 128 and 8 are the echo request types. The quoted checksum is not tested, since the reporter
    // may have cut the packet short.
    if (request[0] != (v6 ? 128 : 8) || request[1] != 0 ||
        (static_cast<unsigned>(request[4]) | static_cast<unsigned>(request[5]) << 8) != identifier)
        return std::nullopt;
    QuotedRequest found;
    found.destination = destination;
    found.type = message[0];
    found.code = message[1];
    found.sequence = static_cast<std::uint16_t>(request[6] | request[7] << 8);
    found.stamp = readLe32(request + 8);
    // Uses sent rather than answer, so the request stays open: a later reply can still end it, or
    // it expires as lost.
    if (!requests.sent(identifier, found.stamp, destination, now, found.sequence))
        return std::nullopt;
    // The outer source may be a router on the way rather than the quoted destination.
    found.reporter = platform::datagramSource(datagram, length);
    return found;
}
