// The headless probe's pinger over real ICMP: loopback and, in the lab, a silent test host.

#include "probe/prober.h"
#include "tests/core/testsupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace {

const HostView *find(const std::vector<HostView> &views, const std::string &entry) {
    for (const HostView &v : views)
        if (v.entry == entry)
            return &v;
    return nullptr;
}

ProbeTarget target(const std::string &entry, const std::string &address) {
    return {entry, address, platform::parseIpv4(address)};
}

Prober::Options fast() {
    Prober::Options o;
    o.round = std::chrono::milliseconds(200);
    o.logChanges = false;
    return o;
}

TEST(Prober, WithoutIcmpItSaysSoAndSendsNothing) {
    if (testsupport::canPing())
        GTEST_SKIP() << "this process may ping";
    Prober prober(fast());
    prober.setTargets({target("127.0.0.1", "127.0.0.1")});
    std::string error;
    EXPECT_FALSE(prober.start(error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(prober.requestsSent(), 0u);
}

TEST(Prober, CountsRepliesLossesAndStates) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP access here";
    const bool lab = testsupport::inlab();
    const std::string silent = testsupport::env("TVK_SILENT", "198.18.2.2");
    std::vector<ProbeTarget> targets = {target("127.0.0.1", "127.0.0.1"),
                                        target("second", "127.0.0.2"),
                                        target("127.0.0.1", "127.0.0.1"), // a duplicate entry: pinged once
                                        {"nothing.invalid", "", 0}};
    if (lab)
        targets.push_back(target("silent", silent));
    Prober prober(fast());
    prober.setTargets(targets);
    std::string error;
    ASSERT_TRUE(prober.start(error)) << error;

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto views = prober.snapshot();
    ASSERT_EQ(views.size(), lab ? 4u : 3u);
    const HostView *loop = find(views, "127.0.0.1");
    ASSERT_NE(loop, nullptr);
    // 1.5 s of 0.2 s rounds: 7 or 8 requests, every one answered but perhaps the last
    EXPECT_GE(loop->requests, 7u);
    EXPECT_LE(loop->requests, 9u);
    EXPECT_GE(loop->replies + 1, loop->requests);
    EXPECT_EQ(std::accumulate(loop->buckets.begin(), loop->buckets.end(), std::uint64_t{0}), loop->replies);
    EXPECT_LT(loop->rttSumSeconds / static_cast<double>(loop->replies), 0.01);
    EXPECT_EQ(loop->state, HostState::Up);
    EXPECT_GT(loop->lastChangeSeconds, 1.6e9);
    EXPECT_EQ(find(views, "second")->state, HostState::Up);
    const HostView *unresolved = find(views, "nothing.invalid");
    EXPECT_EQ(unresolved->state, HostState::Unresolvable);
    EXPECT_EQ(unresolved->requests, 0u);

    // Reread: "second" goes, "third" comes, 127.0.0.1 keeps its counts.
    const std::uint64_t before = loop->requests;
    prober.setTargets({target("127.0.0.1", "127.0.0.1"), target("third", "127.0.0.3")});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    views = prober.snapshot();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_GT(find(views, "127.0.0.1")->requests, before);
    EXPECT_GE(find(views, "third")->replies, 1u);
    EXPECT_EQ(find(views, "second"), nullptr);

    if (lab) {
        // The silent host: unanswered only after 5000 ms, down after three such requests.
        prober.setTargets({target("silent", silent)});
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        const HostView early = prober.snapshot()[0];
        EXPECT_EQ(early.replies, 0u);
        EXPECT_EQ(early.recent.sent, 0u) << "counted lost before 5000 ms";
        EXPECT_NE(early.state, HostState::Down);
        std::this_thread::sleep_for(std::chrono::milliseconds(1900));
        const HostView late = prober.snapshot()[0];
        EXPECT_EQ(late.state, HostState::Down);
        EXPECT_GE(late.recent.sent, 3u);
        EXPECT_EQ(late.recent.lossPercent, 100);
    }
    const std::uint64_t sent = prober.requestsSent();
    prober.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(prober.requestsSent(), sent);
}

} // namespace
