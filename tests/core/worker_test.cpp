// The workers of engine/worker.h with a stand-in for the user-interface thread: the hand-off
// runs its step at once on the calling thread (one at a time, as the real thread would), and
// queued steps wait in a list until the test runs them. The receiving worker uses real ICMP
// on the loopback network.

#include "engine/global_unit.h"
#include "engine/worker.h"
#include "platform/icmp_socket.h"
#include "platform/log.h"
#include "platform/system.h"
#include "tests/core/testsupport.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Waits up to `patience` for `condition`.
template <typename Condition> bool eventually(Condition condition, std::chrono::milliseconds patience = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The synchronous stand-in for the user-interface thread.
class StandIn {
public:
    // Runs before each handed step; may pause the worker or refuse the step.
    std::function<void()> beforestep;
    std::atomic<int> handoffs{0};
    bool refuse = false;

    UiThread ui() {
        return UiThread{[this](const std::function<void()> &step) {
                            std::lock_guard<std::mutex> guard(m_serial);
                            ++handoffs;
                            if (refuse)
                                throw HandoffRefused();
                            if (beforestep)
                                beforestep();
                            step();
                        },
                        [this](std::function<void()> step) {
                            std::lock_guard<std::mutex> guard(m_queueLock);
                            m_queued.push_back(std::move(step));
                        }};
    }

    // Runs the queued steps, as the user-interface thread's event loop would.
    int runqueued() {
        std::deque<std::function<void()>> steps;
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            steps.swap(m_queued);
        }
        for (auto &step : steps) {
            std::lock_guard<std::mutex> guard(m_serial);
            step();
        }
        return static_cast<int>(steps.size());
    }

private:
    std::mutex m_serial;
    std::mutex m_queueLock;
    std::deque<std::function<void()>> m_queued;
};

// Hands a counting step over, then sleeps `pause`, until stopped.
class CountingWorker : public Worker {
public:
    static std::shared_ptr<CountingWorker> create(UiThread ui, std::chrono::milliseconds pause) {
        return std::shared_ptr<CountingWorker>(new CountingWorker(std::move(ui), pause));
    }
    std::atomic<int> steps{0};
    std::atomic<bool> open{true};

private:
    CountingWorker(UiThread ui, std::chrono::milliseconds pause) : Worker(std::move(ui)), m_pause(pause) {}
    void execute() override {
        while (m_gate.pass()) {
            handOff([this] { ++steps; });
            m_gate.sleepFor(static_cast<std::uint32_t>(m_pause.count()));
        }
    }
    bool windowOpen() const override { return open.load(); }
    std::chrono::milliseconds m_pause;
};

TEST(Worker, StopEndsAWaitAtOnce) {
    StandIn standin;
    auto worker = CountingWorker::create(standin.ui(), 3600s);
    worker->start();
    ASSERT_TRUE(eventually([&] { return worker->steps.load() == 1; }));
    const auto stopped = std::chrono::steady_clock::now();
    worker->stop();
    ASSERT_TRUE(eventually([&] { return worker->ended(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    EXPECT_EQ(worker->steps.load(), 1);
}

TEST(Worker, PauseHoldsTheStepsAndOneResumeContinues) {
    StandIn standin;
    auto worker = CountingWorker::create(standin.ui(), 2ms);
    worker->start();
    ASSERT_TRUE(eventually([&] { return worker->steps.load() >= 3; }));
    worker->pause();
    worker->pause(); // twice paused is paused once
    EXPECT_TRUE(worker->paused());
    std::this_thread::sleep_for(50ms); // a step under way when the pause came may still end
    const int held = worker->steps.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(worker->steps.load(), held);
    worker->resume();
    EXPECT_FALSE(worker->paused());
    EXPECT_TRUE(eventually([&] { return worker->steps.load() >= held + 3; }));
    worker->stop();
    EXPECT_TRUE(eventually([&] { return worker->ended(); }));
}

TEST(Worker, APauseWhileTheStepWaitsDefersItUntilTheResume) {
    StandIn standin;
    std::shared_ptr<CountingWorker> worker;
    std::atomic<int> paused{0};
    // The pause comes after the step was handed over and before it runs.
    standin.beforestep = [&] {
        if (paused++ == 0)
            worker->pause();
    };
    worker = CountingWorker::create(standin.ui(), 3600s);
    worker->start();
    ASSERT_TRUE(eventually([&] { return paused.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(worker->steps.load(), 0);
    EXPECT_EQ(standin.handoffs.load(), 1); // and it waits at its gate, not in further hand-offs
    worker->resume();
    EXPECT_TRUE(eventually([&] { return worker->steps.load() == 1; }));
    EXPECT_EQ(standin.handoffs.load(), 2);
    worker->stop();
    EXPECT_TRUE(eventually([&] { return worker->ended(); }));
}

TEST(Worker, StopWhilePausedEndsIt) {
    StandIn standin;
    auto worker = CountingWorker::create(standin.ui(), 1ms);
    worker->pause();
    worker->start();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(worker->steps.load(), 0);
    worker->stop();
    EXPECT_TRUE(eventually([&] { return worker->ended(); }));
    EXPECT_EQ(worker->steps.load(), 0);
}

struct RefusalCase {
    const char *name;
    bool refuse;     // the user-interface thread refuses (the program closes)
    bool windowOpen; // the worker's window is still open
    bool nohandoff;  // the worker was given no hand-off at all
};

class WorkerRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(WorkerRefusal, EndsTheWorkerWithoutRunningTheStep) {
    StandIn standin;
    standin.refuse = GetParam().refuse;
    auto worker = CountingWorker::create(GetParam().nohandoff ? UiThread{} : standin.ui(), 1ms);
    worker->open = GetParam().windowOpen;
    worker->start();
    ASSERT_TRUE(eventually([&] { return worker->ended(); }));
    EXPECT_EQ(worker->steps.load(), 0);
    EXPECT_LE(standin.handoffs.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Worker, WorkerRefusal,
                         testing::Values(RefusalCase{"closing", true, true, false},
                                         RefusalCase{"windowclosed", false, false, false},
                                         RefusalCase{"nohandoff", false, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ReplyBell, WaitsForAReplyToTheLatestRequestOnly) {
    ReplyBell bell;
    EXPECT_FALSE(bell.waitFor(1000, 0));
    bell.ring(990); // the reply to an earlier request
    EXPECT_FALSE(bell.waitFor(1000, 20));
    std::thread late([&] {
        std::this_thread::sleep_for(20ms);
        bell.ring(1003);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(bell.waitFor(1000, 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    late.join();
    // Across the wrap of the tick count.
    bell.ring(5);
    EXPECT_TRUE(bell.waitFor(0xfffffff0u, 0));
}

// Receives loopback replies for a sending thread of the test and keeps what it is shown.
class LoopbackReceiver : public ReceivingWorker {
public:
    static std::shared_ptr<LoopbackReceiver> create(UiThread ui) {
        return std::shared_ptr<LoopbackReceiver>(new LoopbackReceiver(std::move(ui)));
    }
    std::atomic<std::int64_t> sender{0};
    std::atomic<bool> waits{false};      // datagrams wait for drainHeld()
    std::vector<ReceivedDatagram> shown; // on the stand-in's thread
    int batches = 0;

private:
    using ReceivingWorker::ReceivingWorker;
    std::int64_t senderId() const override { return sender.load(); }
    bool windowOpen() const override { return true; }
    bool take(ReceivedDatagram &datagram) override { return datagram.decoded.icmptype == "0"; }
    bool mayWait() const override { return waits.load(); }
    void show(std::vector<ReceivedDatagram> &batch) override {
        ++batches;
        for (auto &datagram : batch)
            shown.push_back(std::move(datagram));
    }
};

// Sends `count` requests to 127.0.0.1 from a thread of its own, `gap` apart; returns its
// thread id through `sender` as soon as it runs, and the tick of the first send.
void sendrequests(LoopbackReceiver &receiver, int count, std::chrono::milliseconds gap, std::uint32_t &first) {
    std::thread sending([&] {
        receiver.sender.store(platform::currentThreadId());
        std::this_thread::sleep_for(300ms); // the receiving socket follows the new identifier
        first = platform::tickCount();
        for (int i = 0; i < count; ++i) {
            sendping("127.0.0.1", 0, 32);
            std::this_thread::sleep_for(gap);
        }
    });
    sending.join();
}

TEST(ReceivingWorker, HandsRepliesOverInBatchesWithoutWaitingForTheUserInterface) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP socket for this user";
    StandIn standin;
    auto receiver = LoopbackReceiver::create(standin.ui());
    receiver->start();
    ASSERT_TRUE(eventually([&] { return receiver->holdsSocket(); }));
    std::uint32_t first = 0;
    // The user-interface thread runs nothing meanwhile: the receiver must keep receiving.
    sendrequests(*receiver, 50, 1ms, first);
    ASSERT_TRUE(eventually([&] { return receiver->accepted() >= 50; })) << receiver->accepted();
    const std::uint32_t last = platform::tickCount();
    EXPECT_EQ(standin.handoffs.load(), 0); // the receiving thread never waits on the UI thread
    EXPECT_EQ(standin.runqueued(), 1);     // one queued step carries all of them
    ASSERT_EQ(receiver->shown.size(), 50u);
    EXPECT_EQ(receiver->batches, 1);
    std::uint32_t previous = first;
    for (const ReceivedDatagram &datagram : receiver->shown) {
        EXPECT_EQ(datagram.decoded.source, "127.0.0.1");
        EXPECT_EQ(datagram.length, 52);
        EXPECT_EQ(datagram.bytes.size(), 52u);
        // The kernel's arrival time on the tick clock: after the send, in order, not later than now.
        EXPECT_GE(static_cast<std::int32_t>(datagram.arrival - previous), 0);
        EXPECT_LE(static_cast<std::int32_t>(datagram.arrival - last), 0);
        EXPECT_GE(static_cast<std::int32_t>(datagram.echoed - first), 0);
        EXPECT_LE(static_cast<std::int32_t>(datagram.arrival - datagram.echoed), 5);
        // The time from the moments of sending and arrival, rounded: at most one off the ticks' difference.
        const long rtt = std::stol(datagram.decoded.rtt);
        EXPECT_LE(std::abs(rtt - static_cast<long>(datagram.arrival - datagram.echoed)), 1) << rtt;
        previous = datagram.arrival;
    }
    receiver->stop();
    EXPECT_TRUE(eventually([&] { return receiver->ended() && !receiver->holdsSocket(); }));
}

TEST(ReceivingWorker, HoldsRepliesWhilePausedAndShowsThemAfterTheResume) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP socket for this user";
    StandIn standin;
    auto receiver = LoopbackReceiver::create(standin.ui());
    receiver->start();
    ASSERT_TRUE(eventually([&] { return receiver->holdsSocket(); }));
    std::uint32_t first = 0;
    sendrequests(*receiver, 1, 1ms, first);
    ASSERT_TRUE(eventually([&] { return receiver->accepted() == 1; }));
    receiver->pause();
    // The step queued before the pause runs during it: it shows nothing.
    standin.runqueued();
    EXPECT_TRUE(receiver->shown.empty());
    receiver->resume();
    EXPECT_EQ(standin.runqueued(), 1);
    ASSERT_EQ(receiver->shown.size(), 1u);
    // A stopped receiver shows nothing more.
    sendrequests(*receiver, 1, 1ms, first);
    ASSERT_TRUE(eventually([&] { return receiver->accepted() == 2; }));
    receiver->stop();
    standin.runqueued();
    EXPECT_EQ(receiver->shown.size(), 1u);
    EXPECT_TRUE(eventually([&] { return receiver->ended(); }));
}

// Datagrams that may wait queue no drain of their own: the window's next step shows them all
// at once. Those that may not wait are queued as before, and a pause holds both back.
TEST(ReceivingWorker, RepliesThatMayWaitAreShownByTheWindowsNextDrain) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP socket for this user";
    StandIn standin;
    auto receiver = LoopbackReceiver::create(standin.ui());
    receiver->waits = true;
    receiver->start();
    ASSERT_TRUE(eventually([&] { return receiver->holdsSocket(); }));
    std::uint32_t first = 0;
    sendrequests(*receiver, 3, 1ms, first);
    ASSERT_TRUE(eventually([&] { return receiver->accepted() == 3; }));
    EXPECT_EQ(standin.runqueued(), 0) << "no drain was queued for replies that may wait";
    EXPECT_TRUE(receiver->shown.empty());
    receiver->drainHeld();
    EXPECT_EQ(receiver->shown.size(), 3u);
    EXPECT_EQ(receiver->batches, 1);
    EXPECT_EQ(standin.handoffs.load(), 0);

    // Held while paused, shown after the resume by a queued drain.
    sendrequests(*receiver, 1, 1ms, first);
    ASSERT_TRUE(eventually([&] { return receiver->accepted() == 4; }));
    receiver->pause();
    receiver->drainHeld();
    EXPECT_EQ(receiver->shown.size(), 3u);
    receiver->resume();
    EXPECT_EQ(standin.runqueued(), 1);
    EXPECT_EQ(receiver->shown.size(), 4u);

    // A reply that may not wait is queued at once.
    receiver->waits = false;
    sendrequests(*receiver, 1, 1ms, first);
    ASSERT_TRUE(eventually([&] { return receiver->accepted() == 5; }));
    EXPECT_EQ(standin.runqueued(), 1);
    EXPECT_EQ(receiver->shown.size(), 5u);
    receiver->stop();
    EXPECT_TRUE(eventually([&] { return receiver->ended(); }));
}

// Collects the warnings logged while it lives.
class WarningLog {
public:
    WarningLog() {
        tlog::setSink([this](tlog::Category, tlog::Level level, std::string_view message) {
            if (level != tlog::Level::warning)
                return;
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.emplace_back(message);
        });
    }
    ~WarningLog() { tlog::setSink({}); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// The name the system shows for the calling thread.
std::string ownThreadName() {
    std::ifstream comm("/proc/self/task/" + std::to_string(platform::currentThreadId()) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(TaskWorker, RunsOnAThreadOfItsNameAndJoinWaitsForItsEnd) {
    std::atomic<bool> release{false};
    std::string seenName;
    std::int64_t seenThread = 0;
    auto worker = TaskWorker::run("tvk-test-long-name-cut", [&] {
        seenName = ownThreadName();
        seenThread = platform::currentThreadId();
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });
    EXPECT_TRUE(worker->started());
    EXPECT_FALSE(worker->join(50ms));
    EXPECT_FALSE(worker->ended());
    release.store(true);
    EXPECT_TRUE(worker->join());
    EXPECT_TRUE(worker->ended());
    // Read after join() without a lock: join() orders the worker's writes before it returns.
    EXPECT_EQ(seenName, "tvk-test-long-n"); // the system keeps 15 bytes
    EXPECT_NE(seenThread, platform::currentThreadId());
}

TEST(TaskWorker, ReleasesWhatItsFunctionHoldsBeforeJoinReturns) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    auto worker = TaskWorker::run("tvk-test", [held = std::move(held)] { EXPECT_EQ(*held, 7); });
    ASSERT_TRUE(worker->join());
    EXPECT_TRUE(watch.expired());
}

TEST(TaskWorker, LogsAnErrorThatEndsItUnderItsNameAndARefusedHandOffQuietly) {
    WarningLog log;
    TaskWorker::run("tvk-failing", [] { throw std::runtime_error("disk gone"); })->join();
    TaskWorker::run("tvk-refused", [] { throw HandoffRefused(); })->join();
    TaskWorker::run("tvk-odd", [] { throw 42; })->join();
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("tvk-failing"), std::string::npos);
    EXPECT_NE(lines[0].find("disk gone"), std::string::npos);
    EXPECT_NE(lines[1].find("tvk-odd"), std::string::npos);
}

TEST(JobQueue, RunsJobsInOrderOnOneThreadAndGoesOnAfterAFailedOne) {
    WarningLog log;
    std::mutex lock;
    std::vector<int> order;
    std::set<std::int64_t> threads;
    {
        JobQueue jobs("tvk-jobs");
        for (int i = 0; i < 50; ++i) {
            jobs.queue([&, i] {
                if (i == 10)
                    throw std::runtime_error("job ten");
                std::lock_guard<std::mutex> guard(lock);
                order.push_back(i);
                threads.insert(platform::currentThreadId());
            });
        }
        jobs.waitForDone();
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(order.size(), 49u);
        // Queued after waitForDone: still run, before the destructor returns.
        jobs.queue([&] {
            std::this_thread::sleep_for(20ms);
            std::lock_guard<std::mutex> inner(lock);
            order.push_back(99);
        });
    }
    ASSERT_EQ(order.size(), 50u);
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(order[i - 1], order[i]);
    EXPECT_EQ(order.back(), 99);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(platform::currentThreadId()), 0u);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("tvk-jobs"), std::string::npos);
    EXPECT_NE(lines[0].find("job ten"), std::string::npos);
}

TEST(BackgroundValue, HandsTheValueOrItsErrorToTheThreadThatTakesIt) {
    BackgroundValue<std::string> empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_FALSE(empty.ready());

    std::atomic<bool> release{false};
    BackgroundValue<std::string> made("tvk-test", [&] {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
        return std::string("written");
    });
    EXPECT_TRUE(made.valid());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(made.ready());
    release.store(true);
    EXPECT_TRUE(eventually([&] { return made.ready(); }));
    EXPECT_EQ(made.take(), "written");
    EXPECT_FALSE(made.valid());

    BackgroundValue<int> failed("tvk-test", []() -> int { throw std::runtime_error("no room"); });
    EXPECT_THROW(failed.take(), std::runtime_error);
    EXPECT_FALSE(failed.valid());
}

// A thread of another worker may receive for a receiving worker that has no thread of its
// own: on the socket it opens under its own identifier it finds the replies to its own
// requests, and hands them over as the worker's own thread would. A stop of the worker ends
// the wait on that socket, and nothing more is taken.
TEST(ReceivingWorker, AnotherThreadMayReceiveForIt) {
    if (!testsupport::canPing())
        GTEST_SKIP() << "no ICMP socket for this user";
    StandIn standin;
    auto receiver = LoopbackReceiver::create(standin.ui());
    receiver->waits = true;
    std::atomic<int> afterStop{-1};
    std::thread sending([&] {
        const auto ownId = static_cast<std::uint16_t>(platform::currentThreadId() & 0xffff);
        receiver->sender.store(platform::currentThreadId());
        const std::shared_ptr<platform::IcmpSocket> socket = receiver->openFor(ownId);
        if (!socket)
            return;
        for (int i = 0; i < 3; ++i)
            sendping("127.0.0.1", 0, 32);
        std::array<unsigned char, 2048> buffer{};
        const std::int64_t deadline = platform::clockNanoseconds() + 5'000'000'000;
        while (receiver->accepted() < 3 && platform::clockNanoseconds() < deadline) {
            platform::IcmpReceived record;
            const int n = socket->receive(buffer.data(), static_cast<int>(buffer.size()), {}, &record, deadline);
            if (n > 0)
                receiver->handle(buffer.data(), n, record.arrival);
        }
        // Stopped from the test's thread while this one waits: the wait ends with 0 (after any
        // stray datagram still queued).
        int n = 0;
        do
            n = socket->receive(buffer.data(), static_cast<int>(buffer.size()));
        while (n > 0);
        afterStop = n == 0 && !receiver->handle(buffer.data(), 52, platform::clockNanoseconds()) ? 0 : 1;
        receiver->releaseSocket();
    });
    ASSERT_TRUE(eventually([&] { return receiver->accepted() == 3; })) << receiver->accepted();
    EXPECT_TRUE(receiver->holdsSocket());
    receiver->drainHeld();
    ASSERT_EQ(receiver->shown.size(), 3u);
    for (const ReceivedDatagram &datagram : receiver->shown) {
        EXPECT_EQ(datagram.decoded.source, "127.0.0.1");
        EXPECT_EQ(datagram.length, 52);
        EXPECT_GE(datagram.rttNs, 0);
    }
    EXPECT_EQ(standin.handoffs.load(), 0);
    receiver->stop();
    sending.join();
    EXPECT_EQ(afterStop.load(), 0) << "a stop ends the wait, and a stopped worker takes nothing";
    EXPECT_FALSE(receiver->holdsSocket());
    // It never ran a thread of its own.
    EXPECT_FALSE(receiver->started());
}

} // namespace
