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

// Sets the ICMP checksum anew after a change.
void reseal(std::vector<unsigned char> &datagram) {
    datagram[22] = datagram[23] = 0;
    const std::uint16_t sum = checksum(&datagram[20], datagram.size() - 20);
    datagram[22] = static_cast<unsigned char>(sum & 0xff);
    datagram[23] = static_cast<unsigned char>(sum >> 8);
}

// An echo reply from `source` to a request of `length` bytes sent at `sentat`, as a raw
// socket hands it up: IPv4 header first.
std::vector<unsigned char> reply(const char *source = "198.18.1.2", int length = 40) {
    std::vector<unsigned char> datagram(20 + static_cast<std::size_t>(length), 0);
    datagram[0] = 0x45;
    datagram[8] = 64;
    datagram[9] = 1;
    const std::uint32_t from = address(source);
    std::memcpy(&datagram[12], &from, 4);
    const std::uint32_t to = address("198.18.0.1");
    std::memcpy(&datagram[16], &to, 4);
    buildRequest(&datagram[20], length, ours, sentat);
    datagram[20] = 0; // echo reply
    reseal(datagram);
    return datagram;
}

struct Crafted {
    const char *name;
    std::function<void(std::vector<unsigned char> &)> change;
    std::uint32_t now; // tick of arrival
    ReplyVerdict verdict;
};

class CheckReply : public testing::TestWithParam<Crafted> {};

TEST_P(CheckReply, BelievesOnlyRepliesToOurRequests) {
    SentRequests requests;
    requests.note(ours, sentat, address("198.18.1.2"));
    requests.note(ours, sentat - 10, address("198.18.77.8")); // another request, earlier
    std::vector<unsigned char> datagram = reply();
    GetParam().change(datagram);
    EXPECT_EQ(checkReply(datagram.data(), static_cast<int>(datagram.size()), ours, GetParam().now, requests),
              GetParam().verdict)
        << verdictText(checkReply(datagram.data(), static_cast<int>(datagram.size()), ours, GetParam().now, requests));
}

const auto none = [](std::vector<unsigned char> &) {};

INSTANTIATE_TEST_SUITE_P(
    ReplyCheck, CheckReply,
    testing::Values(
        Crafted{"Genuine", none, sentat + 40, ReplyVerdict::Reply},
        Crafted{"GenuineAtTheEndOfTheWindow", none, sentat + defaultReplyTimeout, ReplyVerdict::Reply},
        Crafted{"GenuineTwelveBytes", [](auto &d) { d = reply("198.18.1.2", 12); }, sentat + 1, ReplyVerdict::Reply},
        Crafted{"ForgedSource",
                [](auto &d) {
                    const std::uint32_t forged = address("198.18.77.7");
                    std::memcpy(&d[12], &forged, 4);
                },
                sentat + 40, ReplyVerdict::NotRequested},
        Crafted{"SourceOfAnotherRequest",
                [](auto &d) {
                    const std::uint32_t other = address("198.18.77.8");
                    std::memcpy(&d[12], &other, 4);
                },
                sentat + 40, ReplyVerdict::NotRequested},
        Crafted{"WrongChecksum", [](auto &d) { d[22] ^= 0x01; }, sentat + 40, ReplyVerdict::Checksum},
        Crafted{"ChangedDataKeepsOldChecksum", [](auto &d) { d[40] = 0x56; }, sentat + 40, ReplyVerdict::Checksum},
        Crafted{"Code200",
                [](auto &d) {
                    d[21] = 200;
                    reseal(d);
                },
                sentat + 40, ReplyVerdict::NotReply},
        Crafted{"EchoRequest",
                [](auto &d) {
                    d[20] = 8;
                    reseal(d);
                },
                sentat + 40, ReplyVerdict::NotReply},
        Crafted{"Unreachable",
                [](auto &d) {
                    d[20] = 3;
                    d[21] = 1;
                    reseal(d);
                },
                sentat + 40, ReplyVerdict::NotReply},
        Crafted{"ForeignIdentifier",
                [](auto &d) {
                    d[24] ^= 0xff;
                    reseal(d);
                },
                sentat + 40, ReplyVerdict::Foreign},
        Crafted{"TimeStampInTheFuture",
                [](auto &d) {
                    const std::uint32_t future = sentat + 4'000'000'000u;
                    std::memcpy(&d[28], &future, 4);
                    reseal(d);
                },
                sentat + 40, ReplyVerdict::NotRequested},
        Crafted{"TimeStampNeverSent",
                [](auto &d) {
                    d[28] ^= 0x01;
                    reseal(d);
                },
                sentat + 40, ReplyVerdict::NotRequested},
        Crafted{"OlderThanTheWindow", none, sentat + defaultReplyTimeout + 1, ReplyVerdict::NotRequested},
        Crafted{"ArrivedBeforeItWasSent", none, sentat - 100, ReplyVerdict::NotRequested},
        Crafted{"WrongPadding",
                [](auto &d) {
                    d[45] = 0x00;
                    reseal(d);
                },
                sentat + 40, ReplyVerdict::Padding},
        Crafted{"TextInsteadOfPadding",
                [](auto &d) {
                    std::memcpy(&d[32], "forged", 6);
                    reseal(d);
                },
                sentat + 40, ReplyVerdict::Padding},
        Crafted{"Short", [](auto &d) { d.resize(31); }, sentat + 40, ReplyVerdict::Short},
        Crafted{"HeaderWithOptions", [](auto &d) { d[0] = 0x46; }, sentat + 40, ReplyVerdict::Header},
        Crafted{"NotIcmp", [](auto &d) { d[9] = 17; }, sentat + 40, ReplyVerdict::Header}),
    [](const auto &info) { return std::string(info.param.name); });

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
