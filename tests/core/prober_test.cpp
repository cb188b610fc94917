// The headless probe's pinger over real ICMP: loopback and, in the lab, a silent test host.

#include "probe/prober.h"
#include "tests/core/testsupport.h"

#include <gtest/gtest.h>

#include "engine/nameresolver.h"
#include "engine/resolve.h"
#include "platform/icmp_socket.h"

#include <atomic>
#include <map>
#include <numeric>
#include <thread>

namespace {

const HostView *find(const std::vector<HostView> &views, const std::string &entry) {
    for (const HostView &v : views)
        if (v.entry == entry)
            return &v;
    return nullptr;
}

// Names of the tests: each stands for an address, "nothing.invalid" for none.
void lookupName(const std::string &entry, tipdata &result) {
    const std::map<std::string, std::string> names = {{"second", "127.0.0.2"},
                                                      {"alias", "127.0.0.2"},
                                                      {"third", "127.0.0.3"},
                                                      {"silent", testsupport::env("TVK_SILENT", "198.18.2.2")}};
    if (resolveLiteral(entry, result))
        return;
    const auto found = names.find(entry);
    if (found == names.end()) {
        result.status = -1;
        return;
    }
    result.ip = found->second;
    result.addr = platform::parseIpv4(found->second);
}

Prober::Options fast() {
    Prober::Options o;
    o.round = std::chrono::milliseconds(200);
    o.logChanges = false;
    o.lookup = lookupName;
    return o;
}

TEST(Prober, WithoutIcmpItSaysSoAndSendsNothing) {
    if (testsupport::canPing())
        GTEST_SKIP() << "this process may ping";
    Prober prober(fast());
    prober.setEntries({"127.0.0.1"});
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
    std::vector<std::string> entries = {"127.0.0.1", "second",
                                        "127.0.0.1", // a duplicate entry: pinged once
                                        "nothing.invalid"};
    if (lab)
        entries.push_back("silent");
    Prober prober(fast());
    prober.setEntries(entries);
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
    prober.setEntries({"127.0.0.1", "third"});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    views = prober.snapshot();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_GT(find(views, "127.0.0.1")->requests, before);
    EXPECT_GE(find(views, "third")->replies, 1u);
    EXPECT_EQ(find(views, "second"), nullptr);

    if (lab) {
        // The silent host: unanswered only after 5000 ms, down after three such requests.
        prober.setEntries({"silent"});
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

// A name server that never answers holds neither the start nor the stop: dotted entries are
// pinged meanwhile, and stop returns at once although a lookup is still hanging.
TEST(Prober, AHangingLookupHoldsNothing) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP access here";
    auto released = std::make_shared<std::atomic<bool>>(false);
    Prober::Options options = fast();
    options.lookup = [released](const std::string &entry, tipdata &result) {
        if (resolveLiteral(entry, result))
            return;
        while (!released->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        result.status = -1;
    };
    auto prober = std::make_unique<Prober>(options);
    const auto before = std::chrono::steady_clock::now();
    prober->setEntries({"hangs.invalid", "127.0.0.1"});
    std::string error;
    ASSERT_TRUE(prober->start(error)) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500)) << "the start waited";
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto views = prober->snapshot();
    EXPECT_GE(find(views, "127.0.0.1")->replies, 2u) << "the dotted entry was held up by the name";
    EXPECT_EQ(find(views, "hangs.invalid")->state, HostState::NotPinged);
    const auto stopping = std::chrono::steady_clock::now();
    prober.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1)) << "the stop waited for the lookup";
    released->store(true);
}

// Entries that stand for one address share its host: it is pinged once a round, and its
// changes are logged under every entry's name. A repeated entry is listed once, where it
// first appears.
TEST(Prober, EntriesOfOneAddressShareItsHost) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP access here";
    Prober::Options options = fast();
    options.logChanges = true;
    Prober prober(options);
    prober.setEntries({"second", "127.0.0.3", "alias", "second", "nothing.invalid"});
    testing::internal::CaptureStderr();
    std::string error;
    ASSERT_TRUE(prober.start(error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto views = prober.snapshot();
    prober.stop();
    const std::string said = testing::internal::GetCapturedStderr();

    std::vector<std::string> listed;
    for (const HostView &view : views)
        listed.push_back(view.entry);
    EXPECT_EQ(listed, (std::vector<std::string>{"second", "127.0.0.3", "alias", "nothing.invalid"}));
    const HostView *second = find(views, "second");
    const HostView *alias = find(views, "alias");
    ASSERT_TRUE(second && alias);
    EXPECT_EQ(second->requests, alias->requests);
    // 1.1 s of 0.2 s rounds: one request a round to the shared address, not two.
    EXPECT_GE(second->requests, 4u);
    EXPECT_LE(second->requests, 7u);
    EXPECT_NE(said.find("tarnvik: second, alias (127.0.0.2) not pinged -> up\n"), std::string::npos) << said;
    EXPECT_NE(said.find("tarnvik: 127.0.0.3 (127.0.0.3) not pinged -> up\n"), std::string::npos) << said;
    EXPECT_NE(said.find("tarnvik: nothing.invalid (nothing.invalid) not pinged -> unresolvable\n"), std::string::npos)
        << said;
}

// IPv6 loopback in its several written forms is one host, pinged once a round over ICMPv6 and
// checked as strictly as IPv4; an IPv4-mapped address is its IPv4 host.
TEST(Prober, Ipv6LoopbackIsOneHostInEveryForm) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP access here";
    Prober prober(fast());
    prober.setEntries({"::1", "[::1]", "0:0:0:0:0:0:0:1", "http://[::1]:8080/x", "::ffff:127.0.0.2", "127.0.0.2"});
    std::string error;
    ASSERT_TRUE(prober.start(error)) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto views = prober.snapshot();
    prober.stop();
    ASSERT_EQ(views.size(), 6u);
    for (const HostView &view : views) {
        SCOPED_TRACE(view.entry);
        const bool v6 = view.entry.find("::1") != std::string::npos || view.entry.starts_with("0:");
        EXPECT_EQ(view.address, v6 ? "::1" : "127.0.0.2");
        EXPECT_EQ(view.state, HostState::Up);
        // 1.1 s of 0.2 s rounds: one request a round to the shared address.
        EXPECT_GE(view.requests, 4u);
        EXPECT_LE(view.requests, 7u);
        EXPECT_GE(view.replies + 1, view.requests);
        EXPECT_EQ(view.requests, views[v6 ? 0 : 5].requests);
        EXPECT_LT(view.total.average, 10.0);
    }
}

} // namespace
