// The graphs' series: matching, losses at their send time, the span, and slices.

#include "engine/latencyseries.h"

#include <gtest/gtest.h>

namespace {

TEST(LatencySeries, RepliesAndLossesInTimeOrder) {
    LatencySeries series;
    series.sent(0);
    series.sent(1000);
    EXPECT_TRUE(series.replied(1040, 40.0)); // matched to the request of 0 ms, drawn at its arrival
    series.add(2010, 10.0);
    series.expire(6000); // the request of 1000 ms is waiting; 5 s have not passed
    ASSERT_EQ(series.samples().size(), 2u);
    series.expire(6001);
    ASSERT_EQ(series.samples().size(), 3u);
    EXPECT_FALSE(series.replied(6002, 5.0)) << "nothing waits any more";
    EXPECT_EQ(series.samples()[0].atMs, 1000);
    EXPECT_TRUE(series.samples()[0].lost()) << "the loss sits at its send time, before later replies";
    EXPECT_EQ(series.samples()[1].rttMs, 40.0f);
    EXPECT_EQ(series.samples()[2].rttMs, 10.0f);
}

TEST(LatencySeries, SpanAndCapacityBoundTheSamples) {
    LatencySeries series(10000, 5);
    for (int i = 0; i < 8; ++i)
        series.add(i * 1000, i);
    EXPECT_EQ(series.samples().size(), 5u) << "capacity";
    EXPECT_EQ(series.samples().front().atMs, 3000);
    series.expire(15000); // keeps samples from 5000 ms
    EXPECT_EQ(series.samples().size(), 3u);
    EXPECT_EQ(series.samples().front().atMs, 5000);
}

TEST(LatencySeries, SlicesGiveMinimumMaximumAndLosses) {
    LatencySeries series;
    struct Sample {
        std::int64_t at;
        double rtt; // negative: a loss
    };
    for (const Sample s : {Sample{0, 5}, {10, 15}, {50, 7}, {99, -1}, {100, 3}, {-1, 9}}) {
        if (s.rtt < 0) {
            series.sent(s.at - LatencySeries::unansweredAfterMs() - 1);
            series.expire(s.at);
        } else {
            series.add(s.at, s.rtt);
        }
    }
    // [0, 100) in two slices; the samples at 100 and -1 lie outside.
    const auto slices = series.slices(0, 100, 2);
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].replies, 2);
    EXPECT_EQ(slices[0].minimum, 5.0f);
    EXPECT_EQ(slices[0].maximum, 15.0f);
    EXPECT_EQ(slices[1].replies, 1);
    EXPECT_EQ(slices[1].minimum, 7.0f);
    EXPECT_EQ(series.highest(0, 100), 15.0f);
    EXPECT_EQ(series.highest(200, 300), 0.0f);
}

} // namespace
