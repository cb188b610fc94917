/*
 * Turns a received datagram, IP header first, into the text fields of a Tdecordbuf, and such a
 * record into wording for its ICMP type and code. decodereply and decodeerror check the length
 * before decodeheaders reads at fixed offsets, and both mark a rejected datagram by setting
 * icmptype to NIL. describereply works on the texts alone: it parses the numbers back and looks
 * them up in the IPv4 or the IPv6 table. No state is kept between calls.
 */
#include "engine/decode.h"

#include "engine/global_unit.h"
#include "platform/ipaddress.h"
#include "platform/text.h"

#include <array>
#include <cstring>

namespace {

// Built byte by byte, so neither the pointer's alignment nor the machine's byte order matters. The
// bytes 10 27 00 00 in hex give 0x2710, or 10000.
std::uint32_t readLe32(const unsigned char *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Reads a decimal number; values past 255 are all the same to the table, so they saturate.
bool readNumber(const std::string &text, int &value) {
    if (text.empty())
        return false;
    value = 0;
    for (const char c : text) {
        // A sign, a space or a letter fails the whole text and leaves value at the digits read so
        // far, so it may be used only after true.
        if (c < '0' || c > '9')
            return false;
        // Growth stops above 1000, so the result can't pass 10009 and int can't overflow: 99999
        // goes 9, 99, 999, 9999 and stays there.
        value = value > 1000 ? value : value * 10 + (c - '0');
    }
    return true;
}

// Returns a static text, or null for a pair outside the tables; types 0, 8 and 13 to 16 match
// whatever the code.
const char *describe(int type, int code) {
    switch (type) {
    case 0:
        return "Reply message";
    case 3: {
        static constexpr std::array<const char *, 6> unreachable = {"Net unreachable ",
                                                                    "Host unreachable ",
                                                                    "Protocol unreachable",
                                                                    "Port unreachable",
                                                                    "Fragmentation needed and DF set",
                                                                    "Source route failed"};
        return code >= 0 && code < static_cast<int>(unreachable.size()) ? unreachable[static_cast<std::size_t>(code)]
                                                                        : nullptr;
    }
    case 4:
        return code == 0 ? "Check sum error" : nullptr;
    case 5: {
        static constexpr std::array<const char *, 4> redirect = {
            "Redirect datagrams for the Network", "Redirect datagrams for the Host",
            "Redirect datagrams for the Type of Service and Network",
            "Redirect datagrams for the Type of Service and Host"};
        return code >= 0 && code < static_cast<int>(redirect.size()) ? redirect[static_cast<std::size_t>(code)]
                                                                     : nullptr;
    }
    case 8:
        return "Echo message";
    case 11:
        return code == 0   ? "Time to live exceeded in transit"
               : code == 1 ? "Fragment reassembly time exceeded"
                           : nullptr;
    case 12:
        return code == 0 ? "Pointer indicates the error" : nullptr;
    case 13:
        return "Timestamp message";
    case 14:
        return "Timestamp reply message";
    case 15:
        return "Information request message";
    case 16:
        return "Information reply message";
    default:
        return nullptr;
    }
}

// ICMPv6 messages (RFC 4443) in the same words.
const char *describe6(int type, int code) {
    // The numbers clash with those in describe: type 3 is unreachable there but a time limit here,
    // so the caller has to pick the right function.
    switch (type) {
    case 1: {
        static constexpr std::array<const char *, 7> unreachable = {
            "No route to destination",
            "Communication with destination administratively prohibited",
            "Beyond scope of source address",
            "Address unreachable",
            "Port unreachable",
            "Source address failed ingress/egress policy",
            "Reject route to destination"};
        return code >= 0 && code < static_cast<int>(unreachable.size()) ? unreachable[static_cast<std::size_t>(code)]
                                                                        : nullptr;
    }
    case 2:
        return code == 0 ? "Packet too big" : nullptr;
    case 3:
        return code == 0 ? "Hop limit exceeded in transit" : code == 1 ? "Fragment reassembly time exceeded" : nullptr;
    case 4:
        return code >= 0 && code <= 2 ? "Parameter problem" : nullptr;
    case 128:
        return "Echo message";
    case 129:
        return "Reply message";
    default:
        return nullptr;
    }
}

// The fields a datagram's headers tell: the message's type and code, the addresses, the size
// and the TTL (the hop limit for IPv6).
void decodeheaders(const unsigned char *datagram, int length, bool v6, Tdecordbuf &result) {
    // No length check here: the callers have made sure that the IP header and at least 8 message
    // bytes are there.
    const unsigned char *message = datagram + (v6 ? 40 : 20);
    result.icmptype = std::to_string(message[0]);
    result.icmpcode = std::to_string(message[1]);
    result.source = v6 ? platform::datagramSource(datagram, length).text() : platform::dottedAddress(datagram + 12);
    result.destination =
        v6 ? platform::datagramDestination(datagram, length).text() : platform::dottedAddress(datagram + 16);
    result.bytes = std::to_string(length);
    result.ttl = std::to_string(v6 ? datagram[7] : datagram[8]);
}

} // namespace

void decodereply(const unsigned char *datagram, int length, std::uint32_t now, std::int64_t expected,
                 Tdecordbuf &result) {
    // 32 is the smallest IPv4 reply: 20 bytes of IP header, 8 of ICMP header and 4 of time stamp.
    // This failure fills the other fields with Error; the two below change icmptype and leave the
    // rest as it was.
    if (!datagram || length < 32) {
        result.icmptype = "NIL";
        result.icmpcode = result.source = result.destination = result.bytes = result.rtt = result.ttl = result.data =
            "Error";
        return;
    }
    if (length > receive_buffer)
        length = receive_buffer;
    // An ICMPv6 message comes behind the 40-byte IPv6 header its socket lays in front.
    const bool v6 = datagram[0] >> 4 == 6;
    const int header = v6 ? 40 : 20;
    // An IPv6 reply needs 52 bytes, so one of 40 passes the first check and stops here.
    if (length < header + 12) {
        result.icmptype = "NIL";
        return;
    }
    const unsigned char *message = datagram + header;
    // The low byte comes first: bytes 78 56 in hex match an expected value of 0x12345678, whose
    // low 16 bits are 0x5678.
    const unsigned identifier = static_cast<unsigned>(message[4]) | static_cast<unsigned>(message[5]) << 8;
    if (identifier != (static_cast<std::uint64_t>(expected) & 0xffffu)) {
        result.icmptype = "NIL";
        return;
    }
    decodeheaders(datagram, length, v6, result);
    // Unsigned subtraction stays right when the tick counter wraps: now 5 and stamp 4294967290
    // give 11.
    result.rtt = std::to_string(static_cast<std::uint32_t>(now - readLe32(message + 8)));
    const auto *payload = message + 12;
    const auto available = static_cast<std::size_t>(length - header - 12);
    const void *zero = std::memchr(payload, 0, available);
    const std::size_t size =
        zero ? static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - payload) : available;
    result.data.assign(reinterpret_cast<const char *>(payload), size);
}

void decodeerror(const unsigned char *datagram, int length, std::uint32_t now, std::uint32_t stamp,
                 Tdecordbuf &result) {
    const bool v6 = datagram && length > 0 && datagram[0] >> 4 == 6;
    const int header = v6 ? 40 : 20;
    // Eight message bytes are enough, since the stamp comes from the caller instead of the
    // datagram. A null datagram counts as IPv4 above and is turned away here before it is read.
    if (!datagram || length < header + 8) {
        result.icmptype = "NIL";
        return;
    }
    if (length > receive_buffer)
        length = receive_buffer;
    decodeheaders(datagram, length, v6, result);
    result.rtt = std::to_string(static_cast<std::uint32_t>(now - stamp));
    result.data.clear();
}

// Works on a copy: type 3 and code 1 from an IPv4 source become Type 3 Code 1 and the
// host-unreachable text. NIL or Error isn't a number, so it ends as Unknown Error.
Tdecordbuf describereply(const Tdecordbuf &decoded) {
    Tdecordbuf described = decoded;
    described.icmptype = "Type " + decoded.icmptype + " " + "Code " + decoded.icmpcode;
    const char *text = nullptr;
    int type = 0;
    int code = 0;
    // An IPv6 source tells an ICMPv6 message, whose types are numbered apart.
    const bool v6 = decoded.source.find(':') != std::string::npos;
    if (readNumber(decoded.icmptype, type) && readNumber(decoded.icmpcode, code))
        text = v6 ? describe6(type, code) : describe(type, code);
    described.icmpcode = text ? text : "Unknown Error";
    return described;
}
