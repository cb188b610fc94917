// Real echo requests on the wire: to loopback and to the lab's test hosts, through whichever
// ICMP socket this run may open (raw as root, datagram as an unprivileged user).

#include "engine/global_unit.h"
#include "engine/replycheck.h"
#include "platform/icmp_socket.h"
#include "platform/system.h"
#include "tests/core/testsupport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Received {
    Tdecordbuf described;
    std::vector<unsigned char> datagram;
};

// Receives until a datagram decodes as an answer to `sender`, or until `limit` passes.
bool receivereply(platform::IcmpSocket &socket, std::int64_t sender, std::chrono::milliseconds limit, Received &out,
                  const char *wanted = "Reply message") {
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const auto end = Clock::now() + limit;
        while (!finished && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        socket.interrupt();
    });
    bool found = false;
    unsigned char buffer[receive_buffer];
    const auto identifier = static_cast<std::uint16_t>(sender & 0xffff);
    for (;;) {
        const int length = socket.receive(buffer, sizeof buffer, [identifier] { return identifier; });
        if (length <= 0)
            break;
        const std::uint32_t now = platform::tickCount();
        Tdecordbuf decoded;
        decodereply(buffer, length, now, sender, decoded);
        if (decoded.icmptype == "NIL")
            continue;
        out.described = describereply(decoded);
        if (out.described.icmpcode != wanted)
            continue;
        out.datagram.assign(buffer, buffer + length);
        found = true;
        break;
    }
    finished = true;
    watchdog.join();
    return found;
}

// A thread that sends one request with sendping once told to, and reports its own id.
class Sender {
public:
    Sender(std::string address, int datalength, int interval = 3)
        : m_thread([this, address, datalength, interval] {
              m_id.set_value(platform::currentThreadId());
              m_go.get_future().wait();
              m_result = sendping(address, interval, datalength);
          }) {}
    ~Sender() {
        if (m_thread.joinable()) {
            go();
            m_thread.join();
        }
    }
    std::int64_t id() { return m_idfuture.get(); }
    void go() {
        if (!m_started) {
            m_started = true;
            m_go.set_value();
        }
    }
    int finish() {
        go();
        m_thread.join();
        return m_result;
    }

private:
    std::promise<std::int64_t> m_id;
    std::future<std::int64_t> m_idfuture = m_id.get_future();
    std::promise<void> m_go;
    bool m_started = false;
    int m_result = -1;
    std::thread m_thread;
};

class RoundTrip : public testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::canPing())
            GTEST_SKIP() << "no ICMP socket for this user: " << platform::icmpAccess().description;
    }

    // Sends one request from its own thread and waits for the answer on a receiving socket.
    Received pingonce(const std::string &address, int datalength = 8) {
        Sender sender(address, datalength);
        const std::int64_t id = sender.id();
        int error = 0;
        auto socket = platform::IcmpSocket::open(static_cast<std::uint16_t>(id & 0xffff), error);
        EXPECT_TRUE(socket) << "error " << error;
        Received received;
        if (!socket)
            return received;
        const auto start = Clock::now();
        sender.go();
        const bool found = receivereply(*socket, id, std::chrono::seconds(3), received);
        m_elapsed = Clock::now() - start;
        EXPECT_TRUE(found) << "no reply from " << address;
        EXPECT_EQ(sender.finish(), clampDataLength(datalength));
        return received;
    }

    Clock::duration m_elapsed{};
};

TEST_F(RoundTrip, LoopbackAnswersWithAReplyMessage) {
    const auto r = pingonce("127.0.0.1");
    EXPECT_EQ(r.described.icmptype, "Type 0 Code 0");
    EXPECT_EQ(r.described.icmpcode, "Reply message");
    EXPECT_EQ(r.described.source, "127.0.0.1");
    EXPECT_EQ(r.described.bytes, "32");
    EXPECT_EQ(r.described.ttl, "64");
    EXPECT_EQ(r.described.data, "");
    ASSERT_FALSE(r.described.rtt.empty());
    EXPECT_LE(std::stoll(r.described.rtt),
              std::chrono::duration_cast<std::chrono::milliseconds>(m_elapsed).count() + 1);
}

TEST_F(RoundTrip, KernelReplyCarriesAChecksumOurRoutineAccepts) {
    // Up to 1004 bytes, so that the reply with its IPv4 header fits the 1024-byte receive buffer.
    for (int datalength : {12, 13, 100, 1004}) {
        const auto r = pingonce("127.0.0.1", datalength);
        ASSERT_GE(r.datagram.size(), 32u);
        // The reply's ICMP part, checksummed with its own checksum field, sums to all ones.
        EXPECT_EQ(checksum(r.datagram.data() + 20, r.datagram.size() - 20), 0) << datalength;
        EXPECT_EQ(r.described.bytes, std::to_string(20 + datalength));
        EXPECT_EQ(r.described.data, std::string(static_cast<std::size_t>(datalength - 12), 'U'));
    }
}

TEST_F(RoundTrip, LabHostAnswers) {
    REQUIRE_LAB();
    const auto r = pingonce(testsupport::env("TVK_ANSWER"));
    EXPECT_EQ(r.described.icmpcode, "Reply message");
    EXPECT_EQ(r.described.source, testsupport::env("TVK_ANSWER"));
    EXPECT_EQ(r.described.ttl, "64");
}

TEST_F(RoundTrip, DelayedHostShowsItsDelay) {
    REQUIRE_LAB();
    const auto r = pingonce(testsupport::env("TVK_SLOW"), 40);
    EXPECT_EQ(r.described.source, testsupport::env("TVK_SLOW"));
    EXPECT_GE(std::stoll(r.described.rtt), 40); // the responder holds each answer 40 ms
    EXPECT_EQ(r.described.data, std::string(28, 'U'));
}

TEST_F(RoundTrip, SilentHostGivesNoReply) {
    REQUIRE_LAB();
    Sender sender(testsupport::env("TVK_SILENT"), 8);
    const auto id = sender.id();
    int error = 0;
    auto socket = platform::IcmpSocket::open(static_cast<std::uint16_t>(id & 0xffff), error);
    ASSERT_TRUE(socket);
    sender.go();
    Received r;
    EXPECT_FALSE(receivereply(*socket, id, std::chrono::milliseconds(700), r));
    EXPECT_EQ(sender.finish(), 12);
}

TEST_F(RoundTrip, RepliesAreTiedToTheirSendingThread) {
    // Two threads ping at once; a receiver that waits for one of them must never accept the
    // other's answer.
    Sender first("127.0.0.1", 20);
    Sender second("127.0.0.1", 30);
    const auto firstid = first.id();
    const auto secondid = second.id();
    if ((firstid & 0xffff) == (secondid & 0xffff))
        GTEST_SKIP() << "the two thread ids share their low 16 bits";
    int error = 0;
    auto socket = platform::IcmpSocket::open(static_cast<std::uint16_t>(firstid & 0xffff), error);
    ASSERT_TRUE(socket);
    second.go();
    first.go();
    Received r;
    ASSERT_TRUE(receivereply(*socket, firstid, std::chrono::seconds(3), r));
    EXPECT_EQ(r.described.bytes, "40"); // the first thread's 20-byte message, not the second's 30
    const unsigned identifier = r.datagram[24] | r.datagram[25] << 8;
    EXPECT_EQ(identifier, static_cast<unsigned>(firstid & 0xffff));
    first.finish();
    second.finish();
}

TEST_F(RoundTrip, ReceivesNoEchoRequests) {
    // On loopback the request reaches this machine too; a receiving socket reads only what may
    // be a reply, so the first datagram it hands up for our identifier is the answer.
    Sender sender("127.0.0.1", 8);
    const auto id = sender.id();
    int error = 0;
    auto socket = platform::IcmpSocket::open(static_cast<std::uint16_t>(id & 0xffff), error);
    ASSERT_TRUE(socket);
    sender.go();
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const auto end = Clock::now() + std::chrono::seconds(3);
        while (!finished && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        socket->interrupt();
    });
    unsigned char buffer[receive_buffer];
    const auto identifier = static_cast<std::uint16_t>(id & 0xffff);
    int length = 0;
    platform::IcmpReceived record;
    do
        length = socket->receive(
            buffer, sizeof buffer, [identifier] { return identifier; }, &record);
    while (length > 0 && (length < 28 || (buffer[24] | buffer[25] << 8) != identifier));
    finished = true;
    watchdog.join();
    ASSERT_GE(length, 28) << "no datagram for our identifier";
    EXPECT_EQ(buffer[20], 0) << "ICMP type of the first datagram for our identifier";
    // The record says what the bytes say, in either kind of socket.
    EXPECT_EQ(record.source.text(), "127.0.0.1");
    EXPECT_EQ(record.ttl, buffer[8]);
    EXPECT_EQ(record.icmpOffset, 20);
    EXPECT_EQ(record.size, length - 20);
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.identifier, identifier);
    EXPECT_EQ(record.sequence, buffer[26] | buffer[27] << 8);
    const std::int64_t now = platform::clockNanoseconds();
    EXPECT_LE(record.arrival, now);
    EXPECT_GT(record.arrival, now - 3'000'000'000LL);
    sender.finish();
}

// ICMPv6 through the same socket: an echo request to ::1 is answered, and the reply comes up
// with an IPv6 header laid in front that the record reads, in either kind of socket.
TEST_F(RoundTrip, Ipv6LoopbackAnswers) {
    const auto loopback = platform::IpAddress::parse("::1");
    ASSERT_TRUE(loopback);
    const auto identifier = static_cast<std::uint16_t>(platform::currentThreadId() & 0xffff);
    int error = 0;
    auto socket = platform::IcmpSocket::open(identifier, error);
    ASSERT_TRUE(socket) << "error " << error;
    constexpr int length = 40;
    unsigned char request[length];
    const std::uint32_t stamp = platform::tickCount();
    buildRequest(request, length, identifier, stamp);
    sealRequest(request, length, true); // the system fills in the checksum
    request[6] = 0x34;
    request[7] = 0x12;
    SentRequests ledger;
    ledger.noteLeaving(identifier, stamp, *loopback, &platform::clockNanoseconds, 0x1234);
    ASSERT_EQ(socket->send(*loopback, request, length), length) << std::strerror(platform::IcmpSocket::lastError());

    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const auto end = Clock::now() + std::chrono::seconds(3);
        while (!finished && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        socket->interrupt();
    });
    unsigned char buffer[receive_buffer];
    platform::IcmpReceived record;
    int received = 0;
    do
        received = socket->receive(
            buffer, sizeof buffer, [identifier] { return identifier; }, &record);
    while (received > 0 && !(record.source.isV6() && record.type == 129 && record.identifier == identifier));
    finished = true;
    watchdog.join();
    ASSERT_EQ(received, 40 + length) << "no ICMPv6 echo reply for our identifier";
    EXPECT_EQ(buffer[0] >> 4, 6);
    EXPECT_EQ(buffer[4] << 8 | buffer[5], length) << "payload length";
    EXPECT_EQ(buffer[6], 58) << "next header";
    EXPECT_EQ(record.source.text(), "::1");
    EXPECT_EQ(record.ttl, buffer[7]);
    EXPECT_EQ(record.ttl, 64) << "the hop limit";
    EXPECT_EQ(record.icmpOffset, 40);
    EXPECT_EQ(record.size, length);
    EXPECT_EQ(record.code, 0);
    EXPECT_EQ(record.sequence, 0x1234);
    EXPECT_EQ(std::memcmp(buffer + 40 + 8, request + 8, length - 8), 0) << "the echoed time stamp and padding";
    const std::int64_t now = platform::clockNanoseconds();
    EXPECT_LE(record.arrival, now);
    EXPECT_GT(record.arrival, now - 3'000'000'000LL);
    // The destination laid into the header is where the request went.
    EXPECT_EQ(buffer[39], 1);
    // The reply passes the one strict check, its checksum over the pseudo-header included.
    ReplyMatch match;
    const auto tick = static_cast<std::uint32_t>(record.arrival / 1'000'000);
    EXPECT_EQ(checkReply(buffer, received, identifier, tick, ledger, record.arrival, &match), ReplyVerdict::Reply);
    EXPECT_EQ(match.address, *loopback);
    EXPECT_GT(match.rttNs, 0);
}

// A router's error that quotes our request comes up, on either kind of socket, as the error
// datagram the one check reads: its type and code, the router as source, our request behind it.
// It is no reply, and the request stays unanswered.
TEST_F(RoundTrip, ARoutersErrorQuotesTheRequest) {
    REQUIRE_LAB();
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP access in this run";
    using testsupport::env;
    struct Case {
        const char *family;
        std::string to;
        std::string router;
        std::uint8_t type;
        std::uint8_t code;
    };
    const Case cases[] = {
        {"IPv4", env("TVK_UNREACHABLE", "198.18.254.1"), env("TVK_ANSWER", "198.18.1.2"), 3, 1}, // host unreachable
        {"IPv6", env("TVK_UNREACHABLE6", "2001:2:0:fe::1"), env("TVK_ANSWER6", "2001:2:0:1::2"), 1, 0}, // no route
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.family);
        const auto to = platform::IpAddress::parse(c.to);
        ASSERT_TRUE(to);
        const auto identifier = static_cast<std::uint16_t>(platform::currentThreadId() & 0xffff);
        int error = 0;
        auto socket = platform::IcmpSocket::open(identifier, error);
        ASSERT_TRUE(socket) << "error " << error;
        SentRequests ledger;
        std::optional<QuotedRequest> quoted;
        std::array<unsigned char, 2048> buffer{};
        int received = 0;
        std::uint32_t tick = 0;
        // Up to three requests, a second apart: a router limits the rate of its errors.
        for (std::uint8_t attempt = 1; attempt <= 3 && !quoted; ++attempt) {
            constexpr int length = 40;
            unsigned char request[length];
            const std::uint32_t stamp = platform::tickCount();
            buildRequest(request, length, identifier, stamp);
            request[6] = attempt;
            sealRequest(request, length, to->isV6());
            ledger.noteLeaving(identifier, stamp, *to, &platform::clockNanoseconds, attempt);
            ASSERT_EQ(socket->send(*to, request, length), length) << std::strerror(platform::IcmpSocket::lastError());
            std::atomic<bool> finished{false};
            std::thread watchdog([&] {
                const auto end = Clock::now() + std::chrono::seconds(1);
                while (!finished && Clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                socket->interrupt();
            });
            platform::IcmpReceived record;
            while ((received = socket->receive(
                        buffer.data(), static_cast<int>(buffer.size()), [identifier] { return identifier; }, &record)) >
                   0) {
                tick = static_cast<std::uint32_t>(record.arrival / 1'000'000);
                quoted = quotedRequest(buffer.data(), received, identifier, tick, ledger);
                if (quoted) {
                    EXPECT_EQ(record.source.text(), c.router);
                    break;
                }
            }
            finished = true;
            watchdog.join();
        }
        ASSERT_TRUE(quoted) << "no error quoting our request from " << c.router;
        EXPECT_EQ(quoted->type, c.type);
        EXPECT_EQ(quoted->code, c.code);
        EXPECT_EQ(quoted->reporter.text(), c.router);
        EXPECT_EQ(quoted->destination, *to);
        EXPECT_GE(quoted->sequence, 1);
        EXPECT_EQ(checkReply(buffer.data(), received, identifier, tick, ledger), ReplyVerdict::NotReply);
        EXPECT_GE(ledger.outstanding(identifier), 1u) << "an error answers no request";
    }
}

TEST_F(RoundTrip, ReceiveEndsAtOnceWhenInterrupted) {
    int error = 0;
    auto socket = platform::IcmpSocket::open(1, error);
    ASSERT_TRUE(socket);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        socket->interrupt();
    });
    unsigned char buffer[receive_buffer];
    EXPECT_EQ(socket->receive(buffer, sizeof buffer), 0);
    stopper.join();
    EXPECT_EQ(socket->receive(buffer, sizeof buffer), 0);
}

// One receive that skips datagrams of other identifiers (a raw socket sees every reply).
int receiveOurs(platform::IcmpSocket &socket, std::uint16_t identifier, std::int64_t deadline) {
    unsigned char buffer[receive_buffer];
    platform::IcmpReceived record;
    int length = 0;
    do
        length = socket.receive(buffer, sizeof buffer, {}, &record, deadline);
    while (length > 0 && record.identifier != identifier);
    return length;
}

// A deadline ends the wait then and never before; one already past takes only what waits.
TEST_F(RoundTrip, ReceiveWithADeadlineWaitsUntilItAndNoLonger) {
    const auto identifier = static_cast<std::uint16_t>(platform::currentThreadId() & 0xffff);
    int error = 0;
    auto socket = platform::IcmpSocket::open(identifier, error);
    ASSERT_TRUE(socket) << error;
    for (const std::int64_t ahead : {std::int64_t{60'000'000}, std::int64_t{1'500'000}, std::int64_t{-1'000'000}}) {
        const std::int64_t deadline = platform::clockNanoseconds() + ahead;
        EXPECT_EQ(receiveOurs(*socket, identifier, deadline), platform::IcmpSocket::timedOut) << ahead;
        const std::int64_t late = platform::clockNanoseconds() - deadline;
        EXPECT_GE(late, 0) << "returned " << -late << " ns before the deadline " << ahead << " ns ahead";
    }

    // A reply that waits is taken although the deadline has passed.
    std::array<unsigned char, minimum_message> request{};
    buildRequest(request.data(), minimum_message, identifier, platform::tickCount());
    ASSERT_EQ(
        socket->send(platform::IpAddress::fromV4(platform::parseIpv4("127.0.0.1")), request.data(), minimum_message),
        minimum_message);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(receiveOurs(*socket, identifier, 0), 20 + minimum_message);
    EXPECT_EQ(receiveOurs(*socket, identifier, 0), platform::IcmpSocket::timedOut);
}

// wake() ends one wait, the one under way or the next; interrupt() ends every one from then on.
TEST_F(RoundTrip, WakeEndsOneWaitInterruptEndsThemAll) {
    const auto identifier = static_cast<std::uint16_t>(platform::currentThreadId() & 0xffff);
    int error = 0;
    auto socket = platform::IcmpSocket::open(identifier, error);
    ASSERT_TRUE(socket) << error;
    const auto soon = [] { return platform::clockNanoseconds() + 30'000'000; };
    socket->wake();
    EXPECT_EQ(receiveOurs(*socket, identifier, -1), platform::IcmpSocket::woken);
    EXPECT_EQ(receiveOurs(*socket, identifier, soon()), platform::IcmpSocket::timedOut) << "the wake was used up";
    std::thread waker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        socket->wake();
    });
    EXPECT_EQ(receiveOurs(*socket, identifier, -1), platform::IcmpSocket::woken);
    waker.join();
    socket->wake();
    socket->interrupt();
    EXPECT_EQ(receiveOurs(*socket, identifier, -1), 0);
    EXPECT_EQ(receiveOurs(*socket, identifier, soon()), 0);
    socket->wake();
    EXPECT_EQ(receiveOurs(*socket, identifier, -1), 0);
}

TEST(NoIcmpAccess, OpeningASocketReportsThePermissionError) {
    if (testsupport::canPing())
        GTEST_SKIP() << "this user may ping";
    int error = 0;
    EXPECT_FALSE(platform::IcmpSocket::open(1, error));
    EXPECT_TRUE(error == EACCES || error == EPERM) << error;
}

} // namespace
