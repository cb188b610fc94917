// Which datagrams are believed to be replies: a table of crafted datagrams against a registry
// of sent requests, and the registry's window.

#include "engine/global_unit.h"
#include "engine/replycheck.h"
#include "platform/icmp_socket.h"
#include "platform/system.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr std::uint16_t ours = 0x4d2b;
constexpr std::uint32_t sentat = 1'000'000;

std::uint32_t address(const char *text) {
    return platform::parseIpv4(text);
}

platform::IpAddress ip(const char *text) {
    return *platform::IpAddress::parse(text);
}

// A datagram as a socket hands it up: IPv4 header first, or the 40-byte IPv6 header laid in
// front of an ICMPv6 message. `at(i)` is byte i of the ICMP message.
struct Datagram {
    std::vector<unsigned char> bytes;
    bool v6 = false;
    std::size_t header() const { return v6 ? 40 : 20; }
    unsigned char &at(std::size_t i) { return bytes[header() + i]; }
    void setSource(const char *text) {
        const platform::IpAddress a = ip(text);
        std::memcpy(&bytes[v6 ? 8 : 12], a.bytes().data(), v6 ? 16 : 4);
    }
    void setDestination(const char *text) {
        const platform::IpAddress a = ip(text);
        std::memcpy(&bytes[v6 ? 24 : 16], a.bytes().data(), v6 ? 16 : 4);
    }
    // Sets the ICMP checksum anew after a change; for ICMPv6 over the pseudo-header as well.
    void reseal() {
        at(2) = at(3) = 0;
        const std::size_t size = bytes.size() - header();
        std::vector<unsigned char> summed;
        if (v6) {
            summed.assign(bytes.begin() + 8, bytes.begin() + 40);
            for (int shift = 24; shift >= 0; shift -= 8)
                summed.push_back(static_cast<unsigned char>(size >> shift));
            summed.insert(summed.end(), {0, 0, 0, 58});
        }
        summed.insert(summed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header()), bytes.end());
        const std::uint16_t sum = checksum(summed.data(), summed.size());
        at(2) = static_cast<unsigned char>(sum & 0xff);
        at(3) = static_cast<unsigned char>(sum >> 8);
    }
    int length() const { return static_cast<int>(bytes.size()); }
};

// An echo reply from `source` to a request of `length` bytes sent at `sentat`.
Datagram echoReply(bool v6, const char *source, int length = 40) {
    Datagram d;
    d.v6 = v6;
    d.bytes.assign(d.header() + static_cast<std::size_t>(length), 0);
    if (v6) {
        d.bytes[0] = 0x60;
        d.bytes[4] = static_cast<unsigned char>(length >> 8);
        d.bytes[5] = static_cast<unsigned char>(length);
        d.bytes[6] = 58;
        d.bytes[7] = 64;
    } else {
        d.bytes[0] = 0x45;
        d.bytes[8] = 64;
        d.bytes[9] = 1;
    }
    d.setSource(source);
    d.setDestination(v6 ? "2001:2::1" : "198.18.0.1");
    buildRequest(&d.at(0), length, ours, sentat);
    d.at(0) = v6 ? 129 : 0; // echo reply
    d.reseal();
    return d;
}

// The IPv4 reply the tests below use.
std::vector<unsigned char> reply(const char *source = "198.18.1.2", int length = 40) {
    return echoReply(false, source, length).bytes;
}

void reseal(std::vector<unsigned char> &datagram) {
    Datagram d{datagram, false};
    d.reseal();
    datagram = d.bytes;
}

// The test hosts of each family: the one a request went to, another that was sent an earlier
// request, and one never sent anything.
struct Hosts {
    const char *asked;
    const char *earlier;
    const char *stranger;
};
constexpr Hosts v4Hosts{"198.18.1.2", "198.18.77.8", "198.18.77.7"};
constexpr Hosts v6Hosts{"2001:2::1:2", "2001:2::77:8", "2001:2::77:7"};

struct Crafted {
    const char *name;
    std::function<void(Datagram &, const Hosts &)> change;
    std::uint32_t now; // tick of arrival
    ReplyVerdict v4;
    ReplyVerdict v6;
};

Crafted crafted(const char *name, std::function<void(Datagram &, const Hosts &)> change, std::uint32_t now,
                ReplyVerdict verdict) {
    return Crafted{name, std::move(change), now, verdict, verdict};
}

class CheckReply : public testing::TestWithParam<std::tuple<bool, Crafted>> {};

TEST_P(CheckReply, BelievesOnlyRepliesToOurRequests) {
    const auto &[v6, c] = GetParam();
    const Hosts &hosts = v6 ? v6Hosts : v4Hosts;
    SentRequests requests;
    requests.noteLeaving(ours, sentat, ip(hosts.asked), nullptr);
    requests.noteLeaving(ours, sentat - 10, ip(hosts.earlier), nullptr); // another request, earlier
    Datagram datagram = echoReply(v6, hosts.asked);
    c.change(datagram, hosts);
    const ReplyVerdict verdict = checkReply(datagram.bytes.data(), datagram.length(), ours, c.now, requests);
    EXPECT_EQ(verdict, v6 ? c.v6 : c.v4) << verdictText(verdict);
}

const auto none = [](Datagram &, const Hosts &) {};

INSTANTIATE_TEST_SUITE_P(
    ReplyCheck, CheckReply,
    testing::Combine(
        testing::Bool(),
        testing::Values(
            crafted("Genuine", none, sentat + 40, ReplyVerdict::Reply),
            crafted("GenuineAtTheEndOfTheWindow", none, sentat + defaultReplyTimeout, ReplyVerdict::Reply),
            crafted(
                "GenuineTwelveBytes", [](Datagram &d, const Hosts &h) { d = echoReply(d.v6, h.asked, 12); },
                sentat + 1, ReplyVerdict::Reply),
            Crafted{"ForgedSource", [](Datagram &d, const Hosts &h) { d.setSource(h.stranger); }, sentat + 40,
                    ReplyVerdict::NotRequested, ReplyVerdict::Checksum},
            // The ICMPv6 checksum covers the addresses: a changed one shows there first.
            Crafted{"ForgedSourceResealed",
                    [](Datagram &d, const Hosts &h) {
                        d.setSource(h.stranger);
                        d.reseal();
                    },
                    sentat + 40, ReplyVerdict::NotRequested, ReplyVerdict::NotRequested},
            Crafted{"SourceOfAnotherRequest", [](Datagram &d, const Hosts &h) { d.setSource(h.earlier); },
                    sentat + 40, ReplyVerdict::NotRequested, ReplyVerdict::Checksum},
            Crafted{"AnotherDestination", [](Datagram &d, const Hosts &h) { d.setDestination(h.stranger); },
                    sentat + 40, ReplyVerdict::Reply, ReplyVerdict::Checksum},
            crafted(
                "WrongChecksum", [](Datagram &d, const Hosts &) { d.at(2) ^= 0x01; }, sentat + 40,
                ReplyVerdict::Checksum),
            crafted(
                "ChangedDataKeepsOldChecksum", [](Datagram &d, const Hosts &) { d.at(20) = 0x56; }, sentat + 40,
                ReplyVerdict::Checksum),
            crafted(
                "Code200",
                [](Datagram &d, const Hosts &) {
                    d.at(1) = 200;
                    d.reseal();
                },
                sentat + 40, ReplyVerdict::NotReply),
            crafted(
                "EchoRequest",
                [](Datagram &d, const Hosts &) {
                    d.at(0) = d.v6 ? 128 : 8;
                    d.reseal();
                },
                sentat + 40, ReplyVerdict::NotReply),
            crafted(
                "TheOtherFamilysEchoReply",
                [](Datagram &d, const Hosts &) {
                    d.at(0) = d.v6 ? 0 : 129;
                    d.reseal();
                },
                sentat + 40, ReplyVerdict::NotReply),
            crafted(
                "Unreachable",
                [](Datagram &d, const Hosts &) {
                    d.at(0) = d.v6 ? 1 : 3;
                    d.at(1) = d.v6 ? 4 : 1;
                    d.reseal();
                },
                sentat + 40, ReplyVerdict::NotReply),
            crafted(
                "ForeignIdentifier",
                [](Datagram &d, const Hosts &) {
                    d.at(4) ^= 0xff;
                    d.reseal();
                },
                sentat + 40, ReplyVerdict::Foreign),
            crafted(
                "TimeStampInTheFuture",
                [](Datagram &d, const Hosts &) {
                    const std::uint32_t future = sentat + 4'000'000'000u;
                    std::memcpy(&d.at(8), &future, 4);
                    d.reseal();
                },
                sentat + 40, ReplyVerdict::NotRequested),
            crafted(
                "TimeStampNeverSent",
                [](Datagram &d, const Hosts &) {
                    d.at(8) ^= 0x01;
                    d.reseal();
                },
                sentat + 40, ReplyVerdict::NotRequested),
            crafted("OlderThanTheWindow", none, sentat + defaultReplyTimeout + 1, ReplyVerdict::NotRequested),
            crafted("ArrivedBeforeItWasSent", none, sentat - 100, ReplyVerdict::NotRequested),
            crafted(
                "WrongPadding",
                [](Datagram &d, const Hosts &) {
                    d.at(25) = 0x00;
                    d.reseal();
                },
                sentat + 40, ReplyVerdict::Padding),
            crafted(
                "TextInsteadOfPadding",
                [](Datagram &d, const Hosts &) {
                    std::memcpy(&d.at(12), "forged", 6);
                    d.reseal();
                },
                sentat + 40, ReplyVerdict::Padding),
            crafted(
                "Short", [](Datagram &d, const Hosts &) { d.bytes.resize(d.header() + 11); }, sentat + 40,
                ReplyVerdict::Short),
            crafted(
                "HeaderWithOptions", [](Datagram &d, const Hosts &) { d.bytes[0] = 0x46; }, sentat + 40,
                ReplyVerdict::Header),
            crafted(
                "NotIcmp", [](Datagram &d, const Hosts &) { d.bytes[d.v6 ? 6 : 9] = 17; }, sentat + 40,
                ReplyVerdict::Header))),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) ? "IPv6_" : "IPv4_") + std::get<1>(info.param).name;
    });

// A request ends once: the first reply answers it, a second one is not believed.
TEST(SentRequests, EachRequestIsAnsweredOnce) {
    SentRequests requests;
    requests.note(ours, sentat, address("198.18.1.2"));
    std::vector<unsigned char> datagram = reply();
    EXPECT_EQ(checkReply(datagram.data(), static_cast<int>(datagram.size()), ours, sentat + 40, requests),
              ReplyVerdict::Reply);
    EXPECT_EQ(checkReply(datagram.data(), static_cast<int>(datagram.size()), ours, sentat + 41, requests),
              ReplyVerdict::NotRequested)
        << "a duplicate reply";
    EXPECT_EQ(requests.outstanding(ours), 0u);
}

// The sequence number is part of what a reply must echo: the headless probe numbers its requests.
TEST(SentRequests, TheSequenceIsPartOfTheKey) {
    SentRequests requests;
    const std::uint32_t to = address("198.18.1.2");
    requests.note(ours, sentat, to, 0, 7);
    std::vector<unsigned char> datagram = reply();
    EXPECT_EQ(checkReply(datagram.data(), static_cast<int>(datagram.size()), ours, sentat + 1, requests),
              ReplyVerdict::NotRequested)
        << "sequence 0 was never sent";
    datagram[26] = 7;
    reseal(datagram);
    EXPECT_EQ(checkReply(datagram.data(), static_cast<int>(datagram.size()), ours, sentat + 1, requests),
              ReplyVerdict::Reply);
}

// A request is lost when the time-out has passed since it left, whatever happened before, and
// only for the identifiers followed; an answered request is never lost.
TEST(SentRequests, LostWhenTheTimeOutHasPassedSinceItLeft) {
    struct Case {
        const char *name;
        std::uint32_t timeout;
        std::uint32_t sentAt;
        std::uint32_t checkAt;
        bool lost;
    };
    const Case cases[] = {
        {"just under the limit", defaultReplyTimeout, 1000, 6000, false},
        {"just over the limit", defaultReplyTimeout, 1000, 6001, true},
        {"across a wrap of the tick count", defaultReplyTimeout, 0xffffff00u, 5000, true},
        {"young across a wrap", defaultReplyTimeout, 0xffffff00u, 100, false},
        {"noted ahead of the check", defaultReplyTimeout, 9000, 6000, false},
        {"a shorter time-out", 300, 1000, 1301, true},
        {"within a shorter time-out", 300, 1000, 1300, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SentRequests requests;
        requests.setTimeout(c.timeout);
        const std::uint32_t to = address("198.18.2.2");
        // Noted before the follower came: another part of the program's, never its loss.
        requests.note(ours, c.sentAt, to, 0, 8);
        requests.follow(ours);
        requests.note(ours, c.sentAt, to, 0, 3);
        requests.note(ours + 1, c.sentAt, to); // not followed: forgotten without a word
        const auto lost = requests.takeLost(ours, c.checkAt);
        ASSERT_EQ(lost.size(), c.lost ? 1u : 0u);
        EXPECT_EQ(requests.outstanding(ours), c.lost ? 0u : 2u);
        if (c.lost) {
            EXPECT_EQ(lost[0].destination, to);
            EXPECT_EQ(lost[0].sequence, 3);
            EXPECT_TRUE(requests.takeLost(ours + 1, c.checkAt).empty());
            EXPECT_TRUE(requests.takeLost(ours, c.checkAt + 10000).empty()) << "lost once";
        }
        // A reply after the time-out is not believed; one within it answers the request.
        EXPECT_EQ(requests.answer(ours, c.sentAt, to, c.lost ? c.checkAt : c.sentAt + 1, 0, nullptr, 3), !c.lost);
        EXPECT_TRUE(requests.takeLost(ours, c.checkAt + 10000).empty()) << "an answered request is never lost";
    }
}

// Replies and losses of one host in turn: the host goes silent after an outage and a recovery,
// and its next requests are lost exactly a time-out after each left, not sooner.
TEST(SentRequests, ASecondOutageIsCountedFromItsOwnRequests) {
    SentRequests requests;
    requests.follow(ours);
    const std::uint32_t to = address("198.18.2.2");
    std::uint32_t tick = 10'000;
    for (int i = 0; i < 10; ++i, tick += 1000) // first outage: ten unanswered requests
        requests.note(ours, tick, to);
    for (int i = 0; i < 5; ++i, tick += 1000) { // back: each answered
        requests.note(ours, tick, to);
        EXPECT_TRUE(requests.answer(ours, tick, to, tick + 1));
    }
    EXPECT_EQ(requests.takeLost(ours, tick).size(), 10u);
    const std::uint32_t silent = tick; // second outage
    requests.note(ours, silent, to);
    EXPECT_TRUE(requests.takeLost(ours, silent + 4999).empty()) << "lost before its time-out";
    EXPECT_EQ(requests.takeLost(ours, silent + 5001).size(), 1u);
}

TEST(SentRequests, ForgetsRequestsOlderThanTheWindow) {
    SentRequests requests;
    const std::uint32_t to = address("127.0.0.1");
    requests.note(ours, sentat, to);
    requests.note(ours, sentat, to); // the same key twice: one of them forgotten leaves the other
    EXPECT_TRUE(requests.sent(ours, sentat, to, sentat + defaultReplyTimeout));
    EXPECT_FALSE(requests.sent(ours, sentat, to, sentat + defaultReplyTimeout + 1));
    EXPECT_FALSE(requests.sent(ours + 1, sentat, to, sentat));
    requests.note(ours, sentat + defaultReplyTimeout + 1, to);
    EXPECT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests.sent(ours, sentat + defaultReplyTimeout + 1, to, sentat + defaultReplyTimeout + 2));
}

TEST(SentRequests, AcrossTheWrapOfTheTickCount) {
    SentRequests requests;
    const std::uint32_t to = address("127.0.0.1");
    requests.note(ours, 0xffffff00u, to);
    EXPECT_TRUE(requests.sent(ours, 0xffffff00u, to, 0x00000100u));
    EXPECT_FALSE(requests.sent(ours, 0xffffff00u, to, 0xffffff00u + defaultReplyTimeout + 1));
}

// sendping notes what it sends; the program's registry then believes the loopback reply.
TEST(SentRequests, SendpingNotesItsRequest) {
    if (platform::icmpAccess().mode == platform::IcmpMode::None)
        GTEST_SKIP() << "no ICMP socket for this user";
    // The request itself is looked for: the registry's size may stay put when the same note
    // lets an older request of an earlier test go.
    const auto identifier = static_cast<std::uint16_t>(platform::currentThreadId() & 0xffff);
    const std::uint32_t from = platform::tickCount();
    EXPECT_EQ(sendping("127.0.0.1", 0, 12), 12);
    const std::uint32_t to = platform::tickCount();
    bool noted = false;
    for (std::uint32_t stamp = from; !noted && static_cast<std::int32_t>(to - stamp) >= 0; ++stamp)
        noted = sentRequests().sent(identifier, stamp, address("127.0.0.1"), to);
    EXPECT_TRUE(noted) << "no request to 127.0.0.1 noted between ticks " << from << " and " << to;
    EXPECT_FALSE(sentRequests().sent(identifier, from, address("127.0.0.2"), to)) << "another destination";
    EXPECT_EQ(sendping("", 0, 12), 0);
}

} // namespace

namespace {

// The moment a request left, for a round-trip time finer than the millisecond ticks.
TEST(SentRequests, GivesTheMomentTheAnsweredRequestLeft) {
    SentRequests requests;
    const std::uint32_t to = address("127.0.0.1");
    const std::int64_t first = 1'000'000'000'100'000;
    requests.note(ours, sentat, to, first);
    requests.note(ours, sentat, to, first + 600'000); // built in the same millisecond
    std::int64_t left = -1;
    EXPECT_TRUE(requests.sent(ours, sentat, to, sentat, first + 300'000, &left));
    EXPECT_EQ(left, first); // the second had not left yet
    EXPECT_TRUE(requests.sent(ours, sentat, to, sentat + 1, first + 900'000, &left));
    EXPECT_EQ(left, first + 600'000);
    requests.note(ours + 1, sentat, to);
    EXPECT_TRUE(requests.sent(ours + 1, sentat, to, sentat, first, &left));
    EXPECT_EQ(left, 0); // not known
}

} // namespace

// A believed reply says which request it answers and how long the round trip took: from the
// moment the request left when the ledger knows it, else from the ticks.
TEST(CheckReply, TellsTheRequestAndTheRoundTrip) {
    struct Case {
        const char *name;
        std::int64_t leaves;  // 0: not known
        std::int64_t arrival; // 0: not known
        std::int64_t rttNs;
    };
    constexpr std::int64_t left = 5'000'000'123;
    for (const Case &c : {Case{"bothMoments", left, left + 31'250, 31'250},
                          Case{"noDeparture", 0, left + 31'250, 40'000'000}, Case{"noArrival", left, 0, 40'000'000}}) {
        SCOPED_TRACE(c.name);
        SentRequests requests;
        requests.note(ours, sentat, address("198.18.1.2"), c.leaves, 0x1234);
        std::vector<unsigned char> datagram = reply();
        datagram[26] = 0x34;
        datagram[27] = 0x12;
        reseal(datagram);
        ReplyMatch match;
        ASSERT_EQ(checkReply(datagram.data(), static_cast<int>(datagram.size()), ours, sentat + 40, requests, c.arrival,
                             &match),
                  ReplyVerdict::Reply);
        EXPECT_EQ(match.source, address("198.18.1.2"));
        EXPECT_EQ(match.sequence, 0x1234);
        EXPECT_EQ(match.echoed, sentat);
        EXPECT_EQ(match.leftAt, c.leaves);
        EXPECT_EQ(match.rttNs, c.rttNs);
        EXPECT_DOUBLE_EQ(match.rttMs(), static_cast<double>(c.rttNs) / 1e6);
    }
}

// IPv6 destinations in the ledger: lost requests name their address, a reply names its source,
// and an address never sent to is no reply of ours.
TEST(SentRequests, KeepsIpv6DestinationsApart) {
    SentRequests requests;
    requests.follow(ours);
    // Two IPv6 hosts and an IPv4 one whose bytes begin as theirs do.
    const platform::IpAddress first = ip("2001:2::1:2");
    const platform::IpAddress second = ip("2001:2::1:3");
    const platform::IpAddress v4 = ip("32.1.0.2");
    requests.noteLeaving(ours, sentat, first, nullptr, 1);
    requests.noteLeaving(ours, sentat, second, nullptr, 1);
    requests.noteLeaving(ours, sentat, v4, nullptr, 1);
    EXPECT_FALSE(requests.answer(ours, sentat, ip("2001:2::1:4"), sentat + 1, 0, nullptr, 1)) << "never sent to";
    EXPECT_TRUE(requests.answer(ours, sentat, second, sentat + 1, 0, nullptr, 1));
    EXPECT_FALSE(requests.answer(ours, sentat, second, sentat + 2, 0, nullptr, 1)) << "answered once";
    const auto lost = requests.takeLost(ours, sentat + defaultReplyTimeout + 1);
    ASSERT_EQ(lost.size(), 2u);
    EXPECT_EQ(lost[0].address, first);
    EXPECT_EQ(lost[0].destination, 0u);
    EXPECT_EQ(lost[1].address, v4);
    EXPECT_EQ(lost[1].destination, v4.v4());

    // The same address sent to again later keeps its place in the ledger.
    requests.noteLeaving(ours, sentat + 10'000, first, nullptr, 2);
    Datagram datagram = echoReply(true, "2001:2::1:2");
    datagram.at(6) = 2;
    const std::uint32_t later = sentat + 10'000;
    std::memcpy(&datagram.at(8), &later, 4);
    datagram.reseal();
    ReplyMatch match;
    ASSERT_EQ(checkReply(datagram.bytes.data(), datagram.length(), ours, sentat + 10'001, requests, 0, &match),
              ReplyVerdict::Reply);
    EXPECT_EQ(match.address, first);
    EXPECT_EQ(match.source, 0u);
    EXPECT_EQ(match.sequence, 2);
}

namespace {

// An ICMP error from a router (type and code as given) that quotes a request of ours to
// `destination`: the request's IP header, then its first `kept` bytes (the whole echo message
// of 40 bytes unless cut).
Datagram quotingError(bool v6, unsigned type, unsigned code, const char *destination, std::size_t kept = 40) {
    Datagram inner = echoReply(v6, v6 ? "2001:2::1" : "198.18.0.1");
    inner.setDestination(destination);
    inner.at(0) = v6 ? 128 : 8; // the echo request as it left
    inner.reseal();
    inner.bytes.resize(inner.header() + kept);

    Datagram d = echoReply(v6, v6 ? "2001:2:0:9::1" : "198.18.9.1");
    d.bytes.resize(d.header() + 8);
    d.at(0) = static_cast<unsigned char>(type);
    d.at(1) = static_cast<unsigned char>(code);
    d.at(4) = d.at(5) = d.at(6) = d.at(7) = 0;
    d.bytes.insert(d.bytes.end(), inner.bytes.begin(), inner.bytes.end());
    if (v6) {
        const std::size_t payload = d.bytes.size() - 40;
        d.bytes[4] = static_cast<unsigned char>(payload >> 8);
        d.bytes[5] = static_cast<unsigned char>(payload);
    }
    d.reseal();
    return d;
}

} // namespace

// An error that quotes an unanswered request of ours tells why it went unanswered, and leaves
// it unanswered; anything else, a reply included, is no such error.
TEST(QuotedRequest, ReadsErrorsThatQuoteOurRequests) {
    struct Case {
        const char *name;
        unsigned type4, type6; // the error's type for each family
        std::function<void(Datagram &, const Hosts &)> change;
        bool found;
    };
    const auto quotedByte = [](Datagram &d, std::size_t i) -> unsigned char & {
        return d.bytes[d.header() + 8 + d.header() + i]; // byte i of the quoted echo message
    };
    const Case cases[] = {
        {"destination unreachable", 3, 1, none, true},
        {"time exceeded", 11, 3, none, true},
        {"parameter problem", 12, 4, none, true},
        {"a redirect, a packet too big", 5, 2, none, true},
        {"an echo reply is no error", 0, 129, none, false},
        {"a type that is no error", 13, 137, none, false},
        {"wrong checksum", 3, 1, [](Datagram &d, const Hosts &) { d.at(2) ^= 0x01; }, false},
        {"a request of another identifier", 3, 1,
         [&](Datagram &d, const Hosts &) {
             quotedByte(d, 4) ^= 0x01;
             d.reseal();
         },
         false},
        {"a request with a stamp never sent", 3, 1,
         [&](Datagram &d, const Hosts &) {
             quotedByte(d, 8) ^= 0x01;
             d.reseal();
         },
         false},
        {"a quoted reply, not a request", 3, 1,
         [&](Datagram &d, const Hosts &) {
             quotedByte(d, 0) = d.v6 ? 129 : 0;
             d.reseal();
         },
         false},
        {"a quote cut before the time stamp", 3, 1,
         [](Datagram &d, const Hosts &) {
             d.bytes.resize(d.header() + 8 + d.header() + 8);
             if (d.v6)
                 d.bytes[5] = static_cast<unsigned char>(d.bytes.size() - 40);
             d.reseal();
         },
         false},
    };
    for (const bool v6 : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(v6 ? "IPv6: " : "IPv4: ") + c.name);
            const Hosts &hosts = v6 ? v6Hosts : v4Hosts;
            SentRequests requests;
            requests.noteLeaving(ours, sentat, ip(hosts.asked), nullptr);
            const unsigned type = v6 ? c.type6 : c.type4;
            Datagram datagram = quotingError(v6, type, 3, hosts.asked);
            c.change(datagram, hosts);
            const auto quoted = quotedRequest(datagram.bytes.data(), datagram.length(), ours, sentat + 40, requests);
            ASSERT_EQ(quoted.has_value(), c.found);
            if (!quoted)
                continue;
            EXPECT_EQ(quoted->type, type);
            EXPECT_EQ(quoted->code, 3);
            EXPECT_EQ(quoted->destination, ip(hosts.asked));
            EXPECT_EQ(quoted->reporter, ip(v6 ? "2001:2:0:9::1" : "198.18.9.1"));
            EXPECT_EQ(quoted->stamp, sentat);
            // The error answered nothing: the request still takes its reply, once.
            EXPECT_EQ(requests.outstanding(ours), 1u);
            EXPECT_TRUE(requests.answer(ours, sentat, ip(hosts.asked), sentat + 41, 0, nullptr, 0));
        }
}

// Errors are told apart from replies by the one strict check as well: an error quoting our
// request is never a reply.
TEST(QuotedRequest, AnErrorIsNeverAReply) {
    for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        const Hosts &hosts = v6 ? v6Hosts : v4Hosts;
        SentRequests requests;
        requests.noteLeaving(ours, sentat, ip(hosts.asked), nullptr);
        Datagram datagram = quotingError(v6, v6 ? 1 : 3, 0, hosts.asked);
        EXPECT_EQ(checkReply(datagram.bytes.data(), datagram.length(), ours, sentat + 40, requests),
                  ReplyVerdict::NotReply);
        // Sent to a host never asked: the ledger does not know it.
        Datagram stranger = quotingError(v6, v6 ? 1 : 3, 0, hosts.stranger);
        EXPECT_FALSE(quotedRequest(stranger.bytes.data(), stranger.length(), ours, sentat + 40, requests));
        // Past the time-out the request is forgotten, and so is its error.
        EXPECT_FALSE(
            quotedRequest(datagram.bytes.data(), datagram.length(), ours, sentat + defaultReplyTimeout + 10, requests));
    }
}
