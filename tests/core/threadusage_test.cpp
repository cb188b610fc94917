#include "platform/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

void spinFor(std::chrono::milliseconds wall) {
    const auto end = std::chrono::steady_clock::now() + wall;
    while (std::chrono::steady_clock::now() < end) {
    }
}

} // namespace

#ifdef __linux__
// Two busy threads on one processor: each waits for it about as long as it runs, and that time is
// told apart from the processor time used.
TEST(ThreadUsage, TellsTheTimeAThreadWasReadyButHadNoProcessor) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int one = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && one < 0; ++cpu)
        if (CPU_ISSET(cpu, &before))
            one = cpu;
    ASSERT_GE(one, 0);
    cpu_set_t single;
    CPU_ZERO(&single);
    CPU_SET(one, &single);
    ASSERT_EQ(sched_setaffinity(0, sizeof single, &single), 0);

    const platform::ThreadUsage idle = platform::threadUsage();
    if (idle.readyNanoseconds < 0) {
        sched_setaffinity(0, sizeof before, &before);
        GTEST_SKIP() << "this kernel keeps no scheduler statistics";
    }
    std::atomic<bool> go{false};
    std::thread rival([&] {
        sched_setaffinity(0, sizeof single, &single);
        while (!go.load())
            std::this_thread::yield();
        spinFor(std::chrono::milliseconds(400));
    });
    const platform::ThreadUsage start = platform::threadUsage();
    go = true;
    spinFor(std::chrono::milliseconds(300));
    const platform::ThreadUsage end = platform::threadUsage();
    rival.join();
    sched_setaffinity(0, sizeof before, &before);

    const double readyMs = static_cast<double>(end.readyNanoseconds - start.readyNanoseconds) / 1e6;
    const double cpuMs = static_cast<double>(end.cpuNanoseconds - start.cpuNanoseconds) / 1e6;
    // Sharing one processor, about half of the 300 ms went to each; the rest of this thread's
    // share is time it waited ready. The two add up to the wall time, give or take what other
    // work on the machine took.
    EXPECT_GT(readyMs, 60.0) << "cpu " << cpuMs;
    EXPECT_LT(cpuMs, 260.0) << "ready " << readyMs;
    EXPECT_LE(readyMs + cpuMs, 320.0);
}

// A thread that sleeps is not waiting for a processor.
TEST(ThreadUsage, SleepingIsNotReadyTime) {
    const platform::ThreadUsage start = platform::threadUsage();
    if (start.readyNanoseconds < 0)
        GTEST_SKIP() << "this kernel keeps no scheduler statistics";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const platform::ThreadUsage end = platform::threadUsage();
    EXPECT_LT(static_cast<double>(end.readyNanoseconds - start.readyNanoseconds) / 1e6, 100.0);
    EXPECT_GE(end.waited, start.waited + 1);
}
#else
TEST(ThreadUsage, ReadyTimeIsUnknownWhereTheSystemDoesNotSayIt) {
    spinFor(std::chrono::milliseconds(20));
    EXPECT_EQ(platform::threadUsage().readyNanoseconds, -1);
}
#endif
