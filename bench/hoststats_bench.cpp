// Per-host statistics and states: the cost of recording a request and of reading the figures,
// and the memory of 10 000 hosts.
// Run: build/bin/tarnvik_hoststats_bench

#include "engine/hosthistory.h"
#include "engine/hoststate.h"
#include "engine/hoststats.h"
#include "platform/service.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A repeating pattern: times between 1 and 30 ms, every seventh request lost.
void feed(HostStats &stats, HostStateMachine &machine, int i) {
    if (i % 7 == 6) {
        stats.addLoss();
        machine.unanswered(i);
    } else {
        stats.addReply(1 + (i * 37) % 30);
        machine.reply(1 + (i * 37) % 30, i);
    }
}

void BM_RecordRequest(benchmark::State &state) {
    HostStats stats;
    HostStateMachine machine;
    int i = 0;
    for (auto _ : state)
        feed(stats, machine, i++);
    benchmark::DoNotOptimize(stats.total());
}
BENCHMARK(BM_RecordRequest);

void BM_WindowFigures(benchmark::State &state) {
    HostStats stats(static_cast<std::size_t>(state.range(0)));
    HostStateMachine machine;
    for (int i = 0; i < 1000; ++i)
        feed(stats, machine, i);
    for (auto _ : state)
        benchmark::DoNotOptimize(stats.recent());
}
BENCHMARK(BM_WindowFigures)->Arg(100)->Arg(1000);

// 10 000 hosts, each with a full window of 100 requests: bytes as the objects count them and
// as the process's resident memory grows.
void BM_TenThousandHosts(benchmark::State &state) {
    constexpr int hosts = 10'000;
    double counted = 0;
    double resident = 0;
    for (auto _ : state) {
        const double before = platform::processFigures().residentBytes;
        std::vector<std::unique_ptr<HostStats>> stats;
        std::vector<HostStateMachine> machines(hosts);
        stats.reserve(hosts);
        for (int h = 0; h < hosts; ++h) {
            stats.push_back(std::make_unique<HostStats>());
            for (int i = 0; i < 100; ++i)
                feed(*stats.back(), machines[static_cast<std::size_t>(h)], i);
        }
        resident = (platform::processFigures().residentBytes - before) / hosts;
        counted = static_cast<double>(stats.front()->memoryBytes() + sizeof(HostStateMachine));
        benchmark::DoNotOptimize(stats.back()->recent());
    }
    state.counters["bytes_per_host_counted"] = counted;
    state.counters["bytes_per_host_resident"] = resident;
}
BENCHMARK(BM_TenThousandHosts)->Iterations(1)->Unit(benchmark::kMillisecond);

// The main window's history of 10 000 addresses, each after 100 requests with its last 60
// times kept: resident bytes per address.
void BM_WindowHistoryTenThousandHosts(benchmark::State &state) {
    constexpr int hosts = 10'000;
    double resident = 0;
    for (auto _ : state) {
        const double before = platform::processFigures().residentBytes;
        auto history = std::make_unique<HostHistory>();
        std::uint32_t tick = 1;
        for (int i = 0; i < 100; ++i) {
            for (int h = 0; h < hosts; ++h) {
                const std::string address = "127." + std::to_string(h / 256) + "." + std::to_string(h % 256) + ".1";
                if (i % 7 != 6)
                    history->replied(address, 1 + (i * 37) % 30, tick);
                else
                    history->unanswered(address, tick);
            }
            tick += 6000;
            history->tick(tick);
        }
        resident = (platform::processFigures().residentBytes - before) / hosts;
        benchmark::DoNotOptimize(history->find("127.0.0.1"));
    }
    state.counters["bytes_per_host_resident"] = resident;
}
BENCHMARK(BM_WindowHistoryTenThousandHosts)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
