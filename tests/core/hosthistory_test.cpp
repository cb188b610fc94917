// The monitor's per-address history: requests matched to replies, expiry, the latest times.

#include "engine/hosthistory.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(HostHistory, RepliesMatchWaitingRequestsOldestFirst) {
    HostHistory history;
    EXPECT_FALSE(history.replied("198.18.1.2", 1.0, 0)) << "no request was sent";
    history.sent("198.18.1.2", 100);
    history.sent("198.18.1.2", 400);
    EXPECT_TRUE(history.replied("198.18.1.2", 10.0, 110));
    EXPECT_TRUE(history.replied("198.18.1.2", 30.0, 430));
    EXPECT_FALSE(history.replied("198.18.1.2", 5.0, 440)) << "a duplicate reply finds nothing waiting";
    EXPECT_FALSE(history.replied("127.0.0.1", 5.0, 440)) << "another address";
    const HostHistory::Host *host = history.find("198.18.1.2");
    ASSERT_NE(host, nullptr);
    const HostFigures total = host->stats.total();
    EXPECT_EQ(total.sent, 2u);
    EXPECT_EQ(total.received, 2u);
    EXPECT_DOUBLE_EQ(total.average, 20.0);
    EXPECT_DOUBLE_EQ(total.jitter, 20.0);
    EXPECT_TRUE(host->lastChange.has_value()) << "the first reply sets the state";
}

TEST(HostHistory, UnansweredForFiveSecondsIsLost) {
    struct Case {
        const char *name;
        std::uint32_t sentAt;
        std::uint32_t checkAt;
        bool lost;
    };
    const Case cases[] = {
        {"just under the limit", 1000, 6000, false},
        {"just over the limit", 1000, 6001, true},
        {"across a wrap of the tick count", 0xffffff00u, 5000, true},
        {"young across a wrap", 0xffffff00u, 100, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostHistory history;
        history.sent("198.18.2.2", c.sentAt);
        const auto changed = history.expire(c.checkAt);
        EXPECT_EQ(changed.size(), c.lost ? 1u : 0u);
        const HostFigures total = history.find("198.18.2.2")->stats.total();
        EXPECT_EQ(total.sent, c.lost ? 1u : 0u);
        EXPECT_EQ(total.lossPercent, c.lost ? 100.0 : 0.0);
        // A reply after the expiry finds nothing to match.
        EXPECT_EQ(history.replied("198.18.2.2", 1.0, c.checkAt), !c.lost);
    }
}

TEST(HostHistory, LatestTimesKeepTheNewestInOrder) {
    HostHistory history(100, 3);
    std::uint32_t tick = 0;
    for (const double rtt : {1.0, 2.0, -1.0, 4.0, 5.0}) {
        history.sent("h", tick);
        if (rtt < 0)
            history.expire(tick + 6000);
        else
            history.replied("h", rtt, tick + 1);
        tick += 7000;
    }
    const auto times = history.latestTimes("h");
    ASSERT_EQ(times.size(), 3u);
    EXPECT_TRUE(std::isnan(times[0])) << "the loss";
    EXPECT_EQ(times[1], 4.0f);
    EXPECT_EQ(times[2], 5.0f);
    EXPECT_TRUE(history.latestTimes("unknown").empty());
}

TEST(HostHistory, RetainForgetsOtherAddresses) {
    HostHistory history;
    history.sent("a", 0);
    history.sent("b", 0);
    history.retain({"b"});
    EXPECT_EQ(history.find("a"), nullptr);
    EXPECT_NE(history.find("b"), nullptr);
}

} // namespace
