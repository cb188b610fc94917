/*
 * Builds ICMP echo requests and sends them one at a time, each followed by the wait that paces the
 * sending loop. sendping lays the message out with buildRequest, seals it again if the address
 * proves to be IPv6, notes it in the ledger and sends it through the calling thread's own socket.
 * A failure returns at once without the wait, which is why restAfterFailure has a floor.
 */
#include "engine/icmp.h"

#include "engine/commandline.h"
#include "engine/global_unit.h"
#include "engine/replycheck.h"
#include "engine/threadgate.h"
#include "platform/icmp_socket.h"
#include "platform/system.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

std::uint16_t checksum(const unsigned char *bytes, std::size_t length) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    // An odd last byte counts as the low half of a word whose high half is zero.
    if (i < length)
        sum += bytes[i];
    // The carries are folded back twice, as the first fold can carry again: 0x2fffe becomes
    // 0x10000, then 0x10001, whose low half 0x0001 is inverted to 0xfffe.
    sum = (sum >> 16) + (sum & 0xffff);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum);
}

int clampDataLength(int datalength) {
    return datalength < minimum_message || datalength > maximum_message ? minimum_message : datalength;
}

void buildRequest(unsigned char *message, int length, std::uint16_t identifier, std::uint32_t timestamp) {
    // Clears the whole header, whatever `length` says, so the buffer must hold at least
    // minimum_message bytes. The sequence bytes 6 and 7 stay zero.
    std::memset(message, 0, minimum_message);
    message[0] = 8;
    message[1] = 0;
    message[4] = static_cast<unsigned char>(identifier & 0xff);
    message[5] = static_cast<unsigned char>(identifier >> 8);
    for (int i = 0; i < 4; ++i)
        message[8 + i] = static_cast<unsigned char>(timestamp >> (8 * i));
    if (length > minimum_message)
        std::memset(message + minimum_message, 0x55, static_cast<std::size_t>(length - minimum_message));
    sealRequest(message, length, false);
}

void sealRequest(unsigned char *message, int length, bool v6) {
    // The sum covers its own field, so an earlier checksum must be cleared first; this lets a
    // message be sealed more than once.
    message[2] = message[3] = 0;
    if (v6) {
        message[0] = 128;
        return;
    }
    const std::uint16_t sum = checksum(message, static_cast<std::size_t>(length));
    // Low byte first, matching the order in which checksum reads its words.
    message[2] = static_cast<unsigned char>(sum & 0xff);
    message[3] = static_cast<unsigned char>(sum >> 8);
}

namespace {

std::uint32_t waitTime(int interval) {
    return static_cast<std::uint32_t>(intervalDuration(interval).count());
}

} // namespace

std::uint32_t restAfterFailure(int interval) {
    return std::max<std::uint32_t>(waitTime(interval), 100);
}

int sendping(const std::string &address, int interval, int datalength, ThreadGate *gate) {
    if (address.empty())
        return 0;
    const std::uint32_t wait = waitTime(interval);
    const int length = clampDataLength(datalength);
    std::array<unsigned char, maximum_message> message{};

    const auto identifier = static_cast<std::uint16_t>(platform::currentThreadId() & 0xffff);
    // Each sending thread keeps one socket for all its requests: opening and closing one per
    // request cost more than the request itself. It closes when the thread ends, or after a
    // failed send, so that the next request starts afresh.
    thread_local std::unique_ptr<platform::IcmpSocket> kept;
    thread_local std::uint16_t keptIdentifier = 0;
    // The socket is opened for one identifier, so another identifier needs a new socket.
    if (!kept || keptIdentifier != identifier) {
        int error = 0;
        kept = platform::IcmpSocket::openSender(identifier, error);
        if (!kept)
            return error;
        keptIdentifier = identifier;
    }

    // One reading serves both the message and the ledger entry, so the two carry the same
    // timestamp.
    const std::uint32_t timestamp = platform::tickCount();
    buildRequest(message.data(), length, identifier, timestamp);
    // Nothing is sent to a text that is no address.
    const auto destination = platform::IpAddress::parse(address);
    // The socket comes first, so when none can be opened even a bad address gives the error code,
    // not 0.
    if (!destination)
        return 0;
    if (destination->isV6())
        sealRequest(message.data(), length, true);
    // Noted before it leaves, so that a reply that comes at once is believed.
    sentRequests().noteLeaving(identifier, timestamp, *destination, &platform::clockNanoseconds);
    // A partly sent message counts as a failure too.
    if (kept->send(*destination, message.data(), length) != length) {
        kept.reset();
        return 0;
    }

    // The wait starts after the send, so requests are spaced by the interval plus the time sending
    // takes.
    if (gate)
        gate->sleepFor(wait);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return length;
}
