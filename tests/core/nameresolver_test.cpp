// The background name cache with a stand-in lookup that the test holds and releases, and a
// clock the test sets.

#include "engine/nameresolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct StandIn {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    int calls = 0;
    int notified = 0;
    int finished = 0;                 // lookups that have returned
    std::string answer = "127.0.0.4"; // empty: the lookup fails
    std::atomic<std::uint32_t> tick{1000};

    NameResolver::Lookup lookup() {
        return [this](const std::string &, tipdata &result) {
            std::unique_lock<std::mutex> guard(lock);
            ++calls;
            changed.notify_all();
            changed.wait(guard, [this] { return !held; });
            result = tipdata{};
            if (answer.empty())
                result.status = -1;
            else
                result.ip = answer;
            ++finished;
            changed.notify_all();
        };
    }
    NameResolver::Notify notify() {
        return [this] {
            std::lock_guard<std::mutex> guard(lock);
            ++notified;
            changed.notify_all();
        };
    }
    NameResolver::Clock clock() {
        return [this] { return tick.load(); };
    }
    bool waitNotified(int count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 5s, [&] { return notified >= count; });
    }
    bool waitFinished(int count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 5s, [&] { return finished >= count; });
    }
    bool waitCalls(int count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 5s, [&] { return calls >= count; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        held = false;
        changed.notify_all();
    }
};

const NameAnswer pending{};

TEST(NameResolver, DottedEntriesAnswerAtOnceWithoutALookup) {
    StandIn standIn;
    NameResolver resolver(standIn.notify(), standIn.lookup(), standIn.clock());
    EXPECT_EQ(resolver.lookup("127.0.0.9"), (NameAnswer{NameAnswer::State::Resolved, "127.0.0.9"}));
    EXPECT_EQ(resolver.lookup("10.0.0.300"), (NameAnswer{NameAnswer::State::Resolved, "10.0.0.300"}));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(standIn.calls, 0);
}

// A lookup that hangs never holds up the caller, and its answer comes through takeAnswers.
TEST(NameResolver, AHangingLookupNeverBlocksTheCaller) {
    StandIn standIn;
    standIn.held = true;
    NameResolver resolver(standIn.notify(), standIn.lookup(), standIn.clock());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(resolver.lookup("slow.name"), pending);
    ASSERT_TRUE(standIn.waitCalls(1));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(resolver.lookup("slow.name"), pending);
    EXPECT_EQ(resolver.lookup("other.name"), pending);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_TRUE(resolver.takeAnswers().empty());
    standIn.release();
    ASSERT_TRUE(standIn.waitNotified(2));
    const auto answers = resolver.takeAnswers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].first, "slow.name");
    EXPECT_EQ(answers[0].second, (NameAnswer{NameAnswer::State::Resolved, "127.0.0.4"}));
    EXPECT_EQ(standIn.calls, 2); // once per entry, however often asked
}

// An address lives 60 s, a failure is retried after 30 s; until the new answer is in, the old
// one is given.
TEST(NameResolver, CacheLifetimes) {
    StandIn standIn;
    NameResolver resolver(standIn.notify(), standIn.lookup(), standIn.clock());
    resolver.lookup("a.name");
    ASSERT_TRUE(standIn.waitNotified(1));
    const NameAnswer first{NameAnswer::State::Resolved, "127.0.0.4"};
    EXPECT_EQ(resolver.lookup("a.name"), first);
    standIn.tick = 1000 + 59999;
    EXPECT_EQ(resolver.lookup("a.name"), first);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(standIn.calls, 1);

    standIn.answer = "";
    standIn.tick = 1000 + 60000;
    EXPECT_EQ(resolver.lookup("a.name"), first); // the old answer while the new one is asked for
    ASSERT_TRUE(standIn.waitNotified(2));
    EXPECT_EQ(standIn.calls, 2);
    const NameAnswer failed{NameAnswer::State::Failed, {}};
    EXPECT_EQ(resolver.lookup("a.name"), failed);
    standIn.tick = 61000 + 29999;
    resolver.lookup("a.name");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(standIn.calls, 2);
    standIn.answer = "127.0.0.5";
    standIn.tick = 61000 + 30000;
    EXPECT_EQ(resolver.lookup("a.name"), failed);
    ASSERT_TRUE(standIn.waitNotified(3));
    EXPECT_EQ(resolver.lookup("a.name"), (NameAnswer{NameAnswer::State::Resolved, "127.0.0.5"}));
    EXPECT_EQ(resolver.takeAnswers().size(), 3u);
}

// The owner may go while a lookup hangs; it does not wait, and the late answer goes nowhere.
TEST(NameResolver, GoesWithoutWaitingForAHangingLookup) {
    StandIn standIn;
    standIn.held = true;
    auto resolver = std::make_unique<NameResolver>(standIn.notify(), standIn.lookup(), standIn.clock());
    resolver->lookup("slow.name");
    ASSERT_TRUE(standIn.waitCalls(1));
    const auto started = std::chrono::steady_clock::now();
    resolver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    standIn.release();
    // The stand-in must outlive the lookup that uses it; after it, nothing may notify.
    ASSERT_TRUE(standIn.waitFinished(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(standIn.notified, 0);
}

} // namespace
