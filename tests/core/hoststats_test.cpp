// Per-host statistics against figures worked out by hand.

#include "engine/hoststats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Compared with ==, so a series cannot use -1 as a time. The test of negative times calls
// addReply() directly instead.
constexpr double lost = -1; // marks an unanswered request in a series

struct StatsCase {
    const char *name;
    // How many of the latest requests, lost ones included, recent() covers; total() covers the
    // whole series.
    std::size_t window;
    std::vector<double> series;
    HostFigures recent;
    HostFigures total;
};

// Keeps the order of the series, which matters: jitter is taken between successive replies, and
// the window drops the oldest requests first.
void feed(HostStats &stats, const std::vector<double> &series) {
    for (const double v : series) {
        if (v == lost)
            stats.addLoss();
        else
            stats.addReply(v);
    }
}

// Counts must match exactly; the computed figures get 1e-9 of room for rounding in values such as
// 100.0 / 3.
void expectFigures(const HostFigures &got, const HostFigures &want, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got.sent, want.sent);
    EXPECT_EQ(got.received, want.received);
    EXPECT_NEAR(got.lossPercent, want.lossPercent, 1e-9);
    EXPECT_NEAR(got.minimum, want.minimum, 1e-9);
    EXPECT_NEAR(got.average, want.average, 1e-9);
    EXPECT_NEAR(got.maximum, want.maximum, 1e-9);
    EXPECT_NEAR(got.deviation, want.deviation, 1e-9);
    EXPECT_NEAR(got.jitter, want.jitter, 1e-9);
    EXPECT_EQ(got.jitterPairs, want.jitterPairs);
}

// Values go in by position, and most are doubles, so two swapped arguments would still compile.
// Loss is in percent, not a fraction.
HostFigures figures(std::uint64_t sent, std::uint64_t received, double loss, double minimum, double average,
                    double maximum, double deviation, double jitter, std::uint64_t pairs) {
    return {sent, received, loss, minimum, average, maximum, deviation, jitter, pairs};
}

TEST(HostStats, SeriesAgainstHandFigures) {
    // deviation of 10, 20, 30: mean 20, squares 100 + 0 + 100 over 3 -> sqrt(200/3)
    const double sd102030 = std::sqrt(200.0 / 3.0);
    // Deviation divides by the number of replies, and jitter is the mean absolute difference
    // between successive replies. In "window wrap" the total has replies 1 to 4 with mean 2.5, so
    // the squares add up to 5 and 5 / 4 = 1.25 goes under the root. The recent jitter has one
    // pair, 3 and 4, because the pair 2 and 3 went when 2 left the window.
    const std::vector<StatsCase> cases = {
        {"nothing sent", 100, {}, figures(0, 0, 0, 0, 0, 0, 0, 0, 0), figures(0, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"all lost",
         100,
         {lost, lost, lost, lost},
         figures(4, 0, 100, 0, 0, 0, 0, 0, 0),
         figures(4, 0, 100, 0, 0, 0, 0, 0, 0)},
        {"single reply",
         100,
         {5.25},
         figures(1, 1, 0, 5.25, 5.25, 5.25, 0, 0, 0),
         figures(1, 1, 0, 5.25, 5.25, 5.25, 0, 0, 0)},
        {"three replies",
         100,
         {10, 20, 30},
         figures(3, 3, 0, 10, 20, 30, sd102030, 10, 2),
         figures(3, 3, 0, 10, 20, 30, sd102030, 10, 2)},
        // a loss between two replies: the jitter pairs the replies on either side of it
        {"loss between",
         100,
         {10, lost, 30},
         figures(3, 2, 100.0 / 3, 10, 20, 30, 10, 20, 1),
         figures(3, 2, 100.0 / 3, 10, 20, 30, 10, 20, 1)},
        // a 0 ms reply is a real minimum
        {"zero time", 100, {0, 4}, figures(2, 2, 0, 0, 2, 4, 2, 4, 1), figures(2, 2, 0, 0, 2, 4, 2, 4, 1)},
        // window of 3 after 1, 2, 3, 4, lost: the window holds 3, 4, lost
        {"window wrap",
         3,
         {1, 2, 3, 4, lost},
         figures(3, 2, 100.0 / 3, 3, 3.5, 4, 0.5, 1, 1),
         figures(5, 4, 20, 1, 2.5, 4, std::sqrt(1.25), 1, 3)},
        // the window wrapped past every reply: only losses remain in it
        {"window only losses",
         2,
         {7, 9, lost, lost},
         figures(2, 0, 100, 0, 0, 0, 0, 0, 0),
         figures(4, 2, 50, 7, 8, 9, 1, 2, 1)},
        // microsecond precision kept: differences 0.2, 0.1, 0.2 -> jitter 0.5 / 3
        {"sub-millisecond",
         4,
         {0.1, 0.3, 0.2, 0.4},
         figures(4, 4, 0, 0.1, 0.25, 0.4, std::sqrt(0.0125), 0.5 / 3, 3),
         figures(4, 4, 0, 0.1, 0.25, 0.4, std::sqrt(0.0125), 0.5 / 3, 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostStats stats(c.window);
        feed(stats, c.series);
        expectFigures(stats.recent(), c.recent, "recent");
        expectFigures(stats.total(), c.total, "total");
    }
}

TEST(HostStats, LongRunStaysBoundedAndMatchesTheLastWindow) {
    HostStats stats(100);
    // Taken before any request, so the later comparison shows that the storage does not grow, not
    // even while the window first fills.
    const std::size_t before = stats.memoryBytes();
    // 10 000 requests: every fourth lost, times cycling 1..9 ms
    for (int i = 0; i < 10000; ++i) {
        if (i % 4 == 3)
            stats.addLoss();
        else
            stats.addReply(1 + i % 9);
    }
    EXPECT_EQ(stats.memoryBytes(), before);
    // The reference sees only the last 100 requests, with the same `i` and so the same times and
    // losses. Equal figures mean that nothing from the 9900 earlier requests remains in recent().
    HostStats last(100);
    for (int i = 9900; i < 10000; ++i) {
        if (i % 4 == 3)
            last.addLoss();
        else
            last.addReply(1 + i % 9);
    }
    const HostFigures a = stats.recent();
    const HostFigures b = last.recent();
    EXPECT_EQ(a.sent, 100u);
    EXPECT_EQ(a.received, 75u);
    EXPECT_DOUBLE_EQ(a.lossPercent, 25);
    EXPECT_DOUBLE_EQ(a.average, b.average);
    EXPECT_DOUBLE_EQ(a.deviation, b.deviation);
    // The reply at 9900 (1 ms) must not be paired with the one at 9898 (8 ms), which has left the
    // window; that extra difference of 7 would shift the mean.
    EXPECT_DOUBLE_EQ(a.jitter, b.jitter);
    EXPECT_EQ(stats.total().sent, 10000u);
    EXPECT_EQ(stats.total().received, 7500u);
}

// A window of 0 becomes 1, so the reply of 8 pushes out the first one and recent() averages 8. The
// total keeps both, with -3 counted as 0: (0 + 8) / 2 = 4.
TEST(HostStats, NegativeTimesCountAsZeroAndWindowIsAtLeastOne) {
    HostStats stats(0);
    EXPECT_EQ(stats.window(), 1u);
    stats.addReply(-3);
    EXPECT_EQ(stats.recent().minimum, 0);
    stats.addReply(8);
    EXPECT_EQ(stats.recent().sent, 1u);
    EXPECT_EQ(stats.recent().average, 8);
    EXPECT_EQ(stats.total().average, 4);
}

} // namespace
