// Engine benchmarks: decoding, checksum, keys, and the location table.
// Run: build/bin/tarnvik_engine_bench [--benchmark_filter=...]; the location benchmarks read
// the address.dat beside the executable (or TARNVIK_ADDRESS_DAT).

#include "engine/global_unit.h"
#include "platform/file.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

std::string addressDat() {
    if (const char *path = std::getenv("TARNVIK_ADDRESS_DAT"))
        return path;
    return (std::filesystem::canonical("/proc/self/exe").parent_path() / "address.dat").string();
}

std::vector<unsigned char> replyDatagram() {
    std::vector<unsigned char> d(32, 0);
    d[0] = 0x45;
    d[8] = 64;
    d[12] = 127;
    d[15] = 1;
    d[16] = 127;
    d[19] = 1;
    d[24] = 0x34;
    d[25] = 0x12;
    d[28] = 100;
    return d;
}

void BM_DecodeAndDescribe(benchmark::State &state) {
    const auto d = replyDatagram();
    for (auto _ : state) {
        Tdecordbuf decoded;
        decodereply(d.data(), static_cast<int>(d.size()), 117, 0x1234, decoded);
        auto described = describereply(decoded);
        benchmark::DoNotOptimize(described);
    }
}
BENCHMARK(BM_DecodeAndDescribe);

void BM_DecodeForeign(benchmark::State &state) {
    const auto d = replyDatagram();
    for (auto _ : state) {
        Tdecordbuf decoded;
        decodereply(d.data(), static_cast<int>(d.size()), 117, 0x4321, decoded);
        benchmark::DoNotOptimize(decoded);
    }
}
BENCHMARK(BM_DecodeForeign);

void BM_Checksum1024(benchmark::State &state) {
    std::vector<unsigned char> message(1024, 0x55);
    for (auto _ : state)
        benchmark::DoNotOptimize(checksum(message.data(), message.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_Checksum1024);

void BM_IpKey(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(ipkey("192.168.100.200"));
}
BENCHMARK(BM_IpKey);

void BM_ReadFileBytes(benchmark::State &state) {
    const std::string path = addressDat();
    std::vector<char> buffer(1 << 20);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("no address.dat");
            break;
        }
        std::size_t total = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<std::size_t>(n);
        ::close(fd);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

// The loader reads its file in place: mapping it and touching each record's read part the way
// the loader does, for comparison with the plain read above (the goal stays measured against
// that read).
void BM_MapFileRecords(benchmark::State &state) {
    const std::string path = addressDat();
    for (auto _ : state) {
        const platform::MappedFile file(path);
        if (!file.isOpen()) {
            state.SkipWithError("no address.dat");
            break;
        }
        unsigned sum = 0;
        constexpr std::size_t window = 16384 * 110; // as the loader: a window at a time
        for (std::size_t start = 194; start < file.size(); start += window) {
            const std::size_t end = std::min(file.size(), start + window);
            file.prepare(start, end - start + 49);
            for (std::size_t offset = start; offset < end && offset + 49 <= file.size(); offset += 110) {
                __builtin_prefetch(file.data() + offset + 24 * 110); // as far ahead as the loader asks
                sum += file.data()[offset] + file.data()[offset + 48];
            }
            file.release(start, end - start);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_MapFileRecords)->Unit(benchmark::kMillisecond);

void BM_LoadAddressDb(benchmark::State &state) {
    const std::string path = addressDat();
    int count = 0;
    for (auto _ : state) {
        golbal().locations.clear();
        golbal().locations.shrink_to_fit();
        count = loadaddressdb(path);
        if (count < 0) {
            state.SkipWithError("no address.dat");
            break;
        }
    }
    state.counters["records"] = count;
    state.counters["table_MB"] = static_cast<double>(golbal().locations.memoryBytes()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadAddressDb)->Unit(benchmark::kMillisecond);

// The key looked up: the start of the last range but one, or an address in no range. Loads the
// table first; nothing when it cannot be loaded (the benchmark is then skipped).
std::optional<std::int64_t> lookupKey(benchmark::State &state, bool nearEnd) {
    if (golbal().locations.empty() && loadaddressdb(addressDat()) <= 0) {
        state.SkipWithError("no address.dat");
        return std::nullopt;
    }
    const auto &t = golbal().locations;
    return nearEnd ? t[t.size() - 2].startip : ipkey("198.18.0.1");
}

void findBench(benchmark::State &state, bool nearEnd) {
    const auto key = lookupKey(state, nearEnd);
    if (!key)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(findlocation(*key));
}

void BM_FindLocationNearEnd(benchmark::State &state) {
    findBench(state, true);
}
BENCHMARK(BM_FindLocationNearEnd)->Unit(benchmark::kMicrosecond);

void BM_FindLocationNoRange(benchmark::State &state) {
    findBench(state, false);
}
BENCHMARK(BM_FindLocationNoRange)->Unit(benchmark::kMicrosecond);

// The scan in table order that the search replaces, for the speed-up.
void scanBench(benchmark::State &state, bool nearEnd) {
    const auto key = lookupKey(state, nearEnd);
    if (!key)
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(golbal().locations.findByScan(*key));
}

void BM_FindLocationScanNearEnd(benchmark::State &state) {
    scanBench(state, true);
}
BENCHMARK(BM_FindLocationScanNearEnd)->Unit(benchmark::kMicrosecond);

void BM_FindLocationScanNoRange(benchmark::State &state) {
    scanBench(state, false);
}
BENCHMARK(BM_FindLocationScanNoRange)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
