/*
 * Checks what sendping returns and how long it blocks, and what platform::icmpAccess() reports.
 * The results tested are the length of the message sent, 0 when nothing goes out, and an errno
 * value when the user has no ICMP access. Tests that need a real send skip themselves unless
 * testsupport::canPing() holds, and the refusal tests skip when pinging is possible, so one run
 * covers one side of that split.
 */
#include "engine/global_unit.h"
#include "engine/threadgate.h"
#include "platform/system.h"
#include "tests/core/testsupport.h"

#include <cerrno>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// An interval of one hour: a call that waited would hang the test until ctest stops it.
constexpr int hour = 36000;

TEST(SendPing, EmptyAddressSendsNothingAndDoesNotWait) {
    EXPECT_EQ(sendping("", hour, 8), 0);
}

TEST(SendPing, UnparsableAddressFailsWithoutWaiting) {
    // The last entry is a well-formed address, yet it must fail like the malformed ones.
    for (const char *address : {"10.0.0.300", "not an address", "1.2.3", "255.255.255.255"})
        EXPECT_EQ(sendping(address, hour, 8), testsupport::canPing() ? 0 : platform::icmpAccess().error) << address;
}

// Lengths from 12 to 1024 are sent as given. Anything outside falls back to 12, also at the upper
// end: 1025 gives 12, not 1024.
struct LengthCase {
    int datalength;
    int sent;
};

class SentLength : public testing::TestWithParam<LengthCase> {};

TEST_P(SentLength, ClampsTheMessage) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP socket for this user";
    EXPECT_EQ(sendping("127.0.0.1", 0, GetParam().datalength), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(SendPing, SentLength,
                         testing::Values(LengthCase{8, 12}, LengthCase{12, 12}, LengthCase{13, 13},
                                         LengthCase{1024, 1024}, LengthCase{1025, 12}, LengthCase{0, 12},
                                         LengthCase{-5, 12}));

TEST(SendPing, WaitsTheIntervalAfterASend) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP socket for this user";
    const auto start = Clock::now();
    // The interval counts tenths of a second, so 3 must take at least 300 ms.
    EXPECT_EQ(sendping("127.0.0.1", 3, 8), 12);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

TEST(SendPing, StoppedGateEndsTheWait) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP socket for this user";
    ThreadGate gate;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.stop();
    });
    // The result is still 12 because the message went out before the wait that the gate cuts
    // short. The join below must come before gate leaves scope, as the thread holds a reference to
    // it.
    EXPECT_EQ(sendping("127.0.0.1", hour, 8, &gate), 12);
    stopper.join();
}

TEST(SendPing, WithoutIcmpAccessReturnsTheSocketErrorAtOnce) {
    if (testsupport::canPing())
        GTEST_SKIP() << "this user may ping";
    const int result = sendping("127.0.0.1", hour, 8);
    EXPECT_TRUE(result == EACCES || result == EPERM) << result;
}

TEST(IcmpAccess, IsTheOneThisRunWasSetUpFor) {
    const std::string expected = testsupport::expectedaccess();
    if (expected.empty())
        GTEST_SKIP() << "TARNVIK_EXPECT_ICMP not set";
    const auto &access = platform::icmpAccess();
    const char *mode = access.mode == platform::IcmpMode::Raw        ? "raw"
                       : access.mode == platform::IcmpMode::Datagram ? "datagram"
                                                                     : "none";
    EXPECT_EQ(mode, expected) << access.description;
}

TEST(IcmpAccess, RefusalTellsTheUserWhatToDo) {
    const auto &access = platform::icmpAccess();
    if (access.mode != platform::IcmpMode::None)
        GTEST_SKIP() << "this user may ping";
    EXPECT_NE(access.description.find("ping_group_range"), std::string::npos) << access.description;
    EXPECT_NE(access.description.find("setcap cap_net_raw"), std::string::npos) << access.description;
    EXPECT_EQ(access.description.find('\n'), std::string::npos) << "one line";
}

} // namespace
