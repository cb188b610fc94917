/*
 * Builds raw IPv4 and IPv6 datagrams byte by byte and checks how decodereply turns them into text
 * fields and how describereply then puts type and code into words. The helpers datagram and
 * datagram6 lay out the bytes, and decode runs them against a given tick count and expected sender
 * id. A reply is taken only when its identifier matches the low 16 bits of that id; otherwise the
 * type reads "NIL". Length is the other gate, so several tests pass sizes at or below the smallest
 * complete message, and one sweeps random bytes over every buffer size.
 */
#include "engine/global_unit.h"

#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t sender = 0x2a0001234; // an id wider than 16 bits; low 16 bits 0x1234

// An IPv4 datagram with an ICMP message, as a raw socket returns it.
std::vector<unsigned char> datagram(int type, int code, std::uint16_t identifier, std::uint32_t timestamp,
                                    const std::string &payload = {}, int headerlength = 20) {
    // The 12 bytes after the IP header are the 8-byte echo header and a 4-byte timestamp, so the
    // smallest datagram has 20 + 12 = 32 bytes. Bytes not set below stay zero, the checksums among
    // them.
    std::vector<unsigned char> d(static_cast<std::size_t>(headerlength) + 12 + payload.size(), 0);
    // Version 4 in the high half and the header length in 32-bit words in the low half: 20 bytes
    // give 0x45, 24 give 0x46.
    d[0] = static_cast<unsigned char>(0x40 | headerlength / 4);
    // Time to live, which the decoder returns as ttl; the next byte is the protocol number, 1 for
    // ICMP.
    d[8] = 57;
    d[9] = 1;
    const unsigned char source[] = {198, 18, 3, 2};
    const unsigned char destination[] = {198, 18, 3, 1};
    std::copy(source, source + 4, d.begin() + 12);
    std::copy(destination, destination + 4, d.begin() + 16);
    // With a 24-byte header this fills bytes 20 to 23, and the type and code written next replace
    // the first two of them.
    for (int i = 20; i < headerlength; ++i)
        d[static_cast<std::size_t>(i)] = 0x01; // options: no-operation bytes
    // The message is written at 20 whatever the header length; that is where it is read.
    d[20] = static_cast<unsigned char>(type);
    d[21] = static_cast<unsigned char>(code);
    // Identifier, low byte first: 0x1234 is stored as 0x34, 0x12. The decoder reads it in the same
    // order, see IdentifierIsReadLowByteFirst.
    d[24] = identifier & 0xff;
    d[25] = identifier >> 8;
    // The timestamp also goes low byte first, into bytes 28 to 31: 1000 is 0x3e8 and becomes e8 03
    // 00 00.
    for (int i = 0; i < 4; ++i)
        d[28 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(timestamp >> (8 * i));
    std::copy(payload.begin(), payload.end(), d.begin() + 32);
    return d;
}

// Starts from a fresh Tdecordbuf on each call. Tests that need to see which fields stay untouched,
// or that pass a length other than the vector's size, call decodereply themselves.
Tdecordbuf decode(const std::vector<unsigned char> &d, std::uint32_t now, std::int64_t expected = sender) {
    Tdecordbuf r;
    decodereply(d.data(), static_cast<int>(d.size()), now, expected, r);
    return r;
}

TEST(DecodeReply, ShortDatagramFillsErrorMarkers) {
    auto d = datagram(0, 0, 0x1234, 0);
    Tdecordbuf r;
    // The buffer holds 32 bytes but 31 are announced, one short of the 20 + 12 needed. The
    // identifier would match, so the length alone causes the refusal.
    decodereply(d.data(), 31, 100, sender, r);
    EXPECT_EQ(r.icmptype, "NIL");
    for (const auto *field : {&r.icmpcode, &r.source, &r.destination, &r.bytes, &r.rtt, &r.ttl, &r.data})
        EXPECT_EQ(*field, "Error");
}

// The length is signed, so a failed receive can hand over a negative count. It has to be refused
// before it is used as a size, where -1 would turn into a huge number.
TEST(DecodeReply, ZeroAndNegativeLengthsAreShort) {
    auto d = datagram(0, 0, 0x1234, 0);
    for (int length : {0, -1, -100000}) {
        Tdecordbuf r;
        decodereply(d.data(), length, 0, sender, r);
        EXPECT_EQ(r.icmptype, "NIL");
        EXPECT_EQ(r.rtt, "Error");
    }
}

TEST(DecodeReply, BareReplyToOwnThreadFillsAllFields) {
    // The round trip is the tick count now less the one in the message, 1017 - 1000 = 17. The byte
    // count covers the whole datagram, IP header included: 20 + 12 = 32.
    const auto r = decode(datagram(0, 0, 0x1234, 1000), 1017);
    EXPECT_EQ(r.icmptype, "0");
    EXPECT_EQ(r.icmpcode, "0");
    EXPECT_EQ(r.source, "198.18.3.2");
    EXPECT_EQ(r.destination, "198.18.3.1");
    EXPECT_EQ(r.bytes, "32");
    EXPECT_EQ(r.rtt, "17");
    EXPECT_EQ(r.ttl, "57");
    EXPECT_EQ(r.data, "");
}

// Unlike a short datagram, which sets the other fields to "Error", a foreign one changes the type
// alone. A caller that reuses its buffer must therefore look at icmptype before trusting any other
// field, as the rest may date from an earlier reply.
TEST(DecodeReply, ForeignIdentifierLeavesOtherFieldsUntouched) {
    Tdecordbuf r;
    r.source = "kept";
    r.rtt = "kept";
    const auto d = datagram(0, 0, 0x1235, 0);
    decodereply(d.data(), static_cast<int>(d.size()), 0, sender, r);
    EXPECT_EQ(r.icmptype, "NIL");
    EXPECT_EQ(r.source, "kept");
    EXPECT_EQ(r.rtt, "kept");
}

TEST(DecodeReply, OnlyLowSixteenBitsOfTheSenderCount) {
    // All four ids end in 0x1234: masking 0x11234 or the 34-bit sender with 0xffff leaves the same
    // 16 bits, which is all the wire format has room for.
    for (std::int64_t expected : {std::int64_t{0x1234}, std::int64_t{0x11234}, std::int64_t{0x7fff1234}, sender})
        EXPECT_EQ(decode(datagram(0, 0, 0x1234, 0), 0, expected).icmptype, "0") << expected;
}

TEST(DecodeReply, IdentifierIsReadLowByteFirst) {
    // 0x3412 on the wire low byte first is 0x1234 read big-endian: it must not match.
    EXPECT_EQ(decode(datagram(0, 0, 0x3412, 0), 0).icmptype, "NIL");
}

TEST(DecodeReply, RoundTripSurvivesTickWrap) {
    // The sent tick is 0xfffffffa. Subtracting in unsigned 32-bit arithmetic gives 4 - 0xfffffffa
    // = 10 modulo 2^32, six ticks up to the wrap and four after it; signed or wider arithmetic
    // would give a large negative time.
    const std::uint32_t sent = 0xffffffffu - 5; // 6 ms before the count wraps
    EXPECT_EQ(decode(datagram(0, 0, 0x1234, sent), 4).rtt, "10");
}

TEST(DecodeReply, RequestWithOwnIdentifierIsDecodedAsEchoMessage) {
    // The identifier decides, not the type: an echo request with the own identifier passes the
    // decoder, and just its type and words tell it from a reply.
    const auto r = decode(datagram(8, 0, 0x1234, 0), 0);
    EXPECT_EQ(r.icmptype, "8");
    EXPECT_EQ(describereply(r).icmpcode, "Echo message");
}

TEST(DecodeReply, PayloadEndsAtFirstZeroByte) {
    EXPECT_EQ(decode(datagram(0, 0, 0x1234, 0, "UUUU"), 0).data, "UUUU");
    // The length of 5 is passed so that std::string keeps the zero byte and what follows it; the
    // decoded text still ends at that zero, while the byte count goes on counting the whole
    // payload.
    EXPECT_EQ(decode(datagram(0, 0, 0x1234, 0, std::string("UU\0UU", 5)), 0).data, "UU");
    EXPECT_EQ(decode(datagram(0, 0, 0x1234, 0, "UUUU"), 0).bytes, "36");
}

TEST(DecodeReply, HeaderOptionsDoNotMoveTheFixedOffsets) {
    // With a 24-byte header the option bytes sit where a 20-byte header's message starts; the
    // decoder still reads type, identifier and timestamp at 20, 24 and 28.
    auto d = datagram(0, 0, 0x1234, 500, "", 24);
    d[20] = 0;
    d[24] = 0x34;
    d[25] = 0x12;
    // The round trip 510 - 500 = 10 shows that the timestamp still comes from byte 28. The byte
    // count of 36 is 24 + 12, since it follows the datagram's length and not the header's.
    const auto r = decode(d, 510);
    EXPECT_EQ(r.icmptype, "0");
    EXPECT_EQ(r.rtt, "10");
    EXPECT_EQ(r.bytes, "36");
}

TEST(DecodeReply, NeverReadsPastTheGivenLength) {
    // Every length from 0 to 1024 over a buffer of exactly that size, for IPv4 and for an IPv6
    // header laid in front: the sanitizer build turns any read past it into a failure.
    std::mt19937 random(7);
    // The fixed seed makes the same bytes come up on every run, so a failing length can be
    // repeated.
    for (const bool v6 : {false, true}) {
        const int header = v6 ? 40 : 20;
        for (int length = 0; length <= receive_buffer; ++length) {
            std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
            for (auto &b : bytes)
                b = static_cast<unsigned char>(random());
            // The first half-byte is the IP version, by which the decoder picks the header layout;
            // random bits there would send most rounds down neither path.
            if (length > 0)
                bytes[0] = v6 ? 0x60 : 0x45;
            // Plants the sender's identifier, 0x34 then 0x12, wherever the buffer reaches that
            // far. Without it nearly every random message would be refused as foreign and the code
            // that reads the later fields would hardly run.
            if (length >= header + 6) {
                bytes[static_cast<std::size_t>(header) + 4] = 0x34;
                bytes[static_cast<std::size_t>(header) + 5] = 0x12;
            }
            // Exactly `length` bytes, not one more: a one-byte over-read must land outside.
            auto exact = std::make_unique<unsigned char[]>(static_cast<std::size_t>(length));
            std::copy(bytes.begin(), bytes.end(), exact.get());
            Tdecordbuf r;
            decodereply(exact.get(), length, 0, sender, r);
            // The buffer is freed before the result is used, so a field that still pointed into it
            // would show up as a use after free in the sanitizer build.
            exact.reset();
            const auto described = describereply(r);
            EXPECT_FALSE(described.icmpcode.empty());
            // From 32 bytes for IPv4 and 52 for IPv6 the message is complete and the identifier
            // matches, so the decoder must accept it and report the full length. Shorter ones must
            // merely yield some description.
            if (length >= header + 12) {
                EXPECT_EQ(r.bytes, std::to_string(length));
            }
        }
    }
}

// Type and code are texts because Tdecordbuf keeps them so, which lets the table try values that
// are not numbers or don't fit one.
struct DescribeCase {
    const char *type;
    const char *code;
    const char *text;
};

class DescribeTable : public testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeTable, NamesTypeAndCode) {
    Tdecordbuf decoded;
    decoded.icmptype = GetParam().type;
    decoded.icmpcode = GetParam().code;
    decoded.source = "127.0.0.1";
    decoded.rtt = "3";
    // describereply returns a changed copy: the type field takes both numbers, "Type 3 Code 1",
    // the code field takes the words, and source and round trip pass through as they were. An IPv4
    // source goes with the IPv4 words expected here.
    const auto described = describereply(decoded);
    EXPECT_EQ(described.icmptype, std::string("Type ") + GetParam().type + " Code " + GetParam().code);
    EXPECT_EQ(described.icmpcode, GetParam().text);
    EXPECT_EQ(described.source, "127.0.0.1");
    EXPECT_EQ(described.rtt, "3");
}

// The blank at the end of "Net unreachable " and "Host unreachable " belongs to the text. Types 0,
// 8 and 13 to 16 get their words whatever the code, as with type 0 code 7, while types 3, 4, 5, 11
// and 12 need a known code. The last rows show that "NIL", an empty text, "0x0" and a number too
// large for an integer all end in "Unknown Error" and don't pass for type 0.
INSTANTIATE_TEST_SUITE_P(
    Describe, DescribeTable,
    testing::Values(
        DescribeCase{"0", "0", "Reply message"}, DescribeCase{"0", "7", "Reply message"},
        DescribeCase{"3", "0", "Net unreachable "}, DescribeCase{"3", "1", "Host unreachable "},
        DescribeCase{"3", "2", "Protocol unreachable"}, DescribeCase{"3", "3", "Port unreachable"},
        DescribeCase{"3", "4", "Fragmentation needed and DF set"}, DescribeCase{"3", "5", "Source route failed"},
        DescribeCase{"3", "9", "Unknown Error"}, DescribeCase{"4", "0", "Check sum error"},
        DescribeCase{"4", "1", "Unknown Error"}, DescribeCase{"5", "0", "Redirect datagrams for the Network"},
        DescribeCase{"5", "3", "Redirect datagrams for the Type of Service and Host"},
        DescribeCase{"5", "4", "Unknown Error"}, DescribeCase{"8", "5", "Echo message"},
        DescribeCase{"11", "0", "Time to live exceeded in transit"},
        DescribeCase{"11", "1", "Fragment reassembly time exceeded"}, DescribeCase{"11", "2", "Unknown Error"},
        DescribeCase{"12", "0", "Pointer indicates the error"}, DescribeCase{"12", "1", "Unknown Error"},
        DescribeCase{"13", "9", "Timestamp message"}, DescribeCase{"14", "0", "Timestamp reply message"},
        DescribeCase{"15", "0", "Information request message"}, DescribeCase{"16", "255", "Information reply message"},
        DescribeCase{"20", "0", "Unknown Error"}, DescribeCase{"NIL", "Error", "Unknown Error"},
        DescribeCase{"", "", "Unknown Error"}, DescribeCase{"0x0", "0", "Unknown Error"},
        DescribeCase{"99999999999999999999", "0", "Unknown Error"}));

} // namespace

namespace {

// An ICMPv6 message behind the 40-byte IPv6 header the socket lays in front.
std::vector<unsigned char> datagram6(int type, int code, std::uint16_t identifier, std::uint32_t timestamp,
                                     const std::string &payload = {}) {
    // The fixed IPv6 header takes 40 bytes, so the message offsets are those of the IPv4 helper
    // moved up by 20: type at 40, identifier at 44, timestamp at 48, payload at 52.
    std::vector<unsigned char> d(40 + 12 + payload.size(), 0);
    d[0] = 0x60;
    // Low byte of the payload length, which counts what follows the IPv6 header; the high byte
    // stays zero, so the payload must not exceed 243 bytes. The next byte, 58, is the protocol
    // number of ICMPv6.
    d[5] = static_cast<unsigned char>(12 + payload.size());
    d[6] = 58;
    d[7] = 61; // hop limit
    // Reads as 2001:2:0:0:0:0:3:2, which the usual short form writes as 2001:2::3:2, the text the
    // decoder is expected to give.
    const unsigned char source[16] = {0x20, 0x01, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0x02};
    const unsigned char destination[16] = {0x20, 0x01, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0x01};
    std::copy(source, source + 16, d.begin() + 8);
    std::copy(destination, destination + 16, d.begin() + 24);
    d[40] = static_cast<unsigned char>(type);
    d[41] = static_cast<unsigned char>(code);
    d[44] = identifier & 0xff;
    d[45] = identifier >> 8;
    for (int i = 0; i < 4; ++i)
        d[48 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(timestamp >> (8 * i));
    std::copy(payload.begin(), payload.end(), d.begin() + 52);
    return d;
}

TEST(DecodeReply, Ipv6ReplyFillsEveryFieldFromItsOwnHeader) {
    const auto r = decode(datagram6(129, 0, 0x1234, 1000, "UUUU"), 1007);
    EXPECT_EQ(r.icmptype, "129");
    EXPECT_EQ(r.icmpcode, "0");
    EXPECT_EQ(r.source, "2001:2::3:2");
    EXPECT_EQ(r.destination, "2001:2::3:1");
    // 40 header bytes, 12 of echo header and timestamp, and 4 of payload.
    EXPECT_EQ(r.bytes, "56");
    EXPECT_EQ(r.rtt, "7");
    EXPECT_EQ(r.ttl, "61");
    EXPECT_EQ(r.data, "UUUU");
    EXPECT_EQ(decode(datagram6(129, 0, 0x4321, 1000), 1007).icmptype, "NIL") << "another identifier";
    auto cut = datagram6(129, 0, 0x1234, 1000);
    // Ten of the twelve message bytes are left. The identifier at 44 and 45 is still there and
    // matches, so the refusal comes from the length.
    cut.resize(50);
    EXPECT_EQ(decode(cut, 1007).icmptype, "NIL") << "no whole echo header behind the IPv6 header";
}

// ICMPv6 types are described by their own table: type 3 is a time-out there, not unreachable.
TEST(DescribeReply, Ipv6TypesHaveTheirOwnWords) {
    struct Case {
        int type;
        int code;
        const char *text;
    };
    // Types 1, 3 and 0 are the telling ones, as each means something else in IPv4: type 0 is a
    // reply there and unknown here. Code 9 of type 1 shows that an unknown code falls back just as
    // an unknown type does.
    for (const Case &c : {Case{129, 0, "Reply message"}, Case{128, 0, "Echo message"}, Case{1, 4, "Port unreachable"},
                          Case{1, 3, "Address unreachable"}, Case{3, 0, "Hop limit exceeded in transit"},
                          Case{2, 0, "Packet too big"}, Case{1, 9, "Unknown Error"}, Case{0, 0, "Unknown Error"}}) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
        // Goes through the decoder instead of filling a Tdecordbuf by hand, so that the source
        // address in the result is a real IPv6 one.
        const auto described = describereply(decode(datagram6(c.type, c.code, 0x1234, 1000), 1001));
        EXPECT_EQ(described.icmpcode, c.text);
        EXPECT_EQ(described.icmptype, "Type " + std::to_string(c.type) + " Code " + std::to_string(c.code));
    }
    // The same numbers from an IPv4 source keep the IPv4 words.
    EXPECT_EQ(describereply(decode(datagram(3, 0, 0x1234, 1000), 1001)).icmpcode, "Net unreachable ");
}

} // namespace
