// The history on disk at the scale a large run gives, on a clock of its own so that days pass
// in seconds:
//
//   day   1000 hosts pinged in turn at interval 3 (20 requests a minute each) for a day: the
//         processor time the store took (gathering and the writer) as a share of a core over
//         the day, and the file's size.
//   year  a few hosts for a year, written an hour at a time: the rows each age keeps and the
//         file's size per host once the ages have filled (the disk budget per host).
//   graph the year's graph of one host: the longest and median paint, reading included.
//
//   QT_QPA_PLATFORM=offscreen build/bin/tarnvik_history_bench [--hosts N] [--year-hosts N]
//       [--folder DIR] [--png FILE]

#include "detail/latencygraph.h"
#include "engine/historystore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t startMs = 1765843200000; // a whole day (UTC)
constexpr std::int64_t minuteMs = 60000;

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::uintmax_t sizeOf(const std::string &path) {
    std::uintmax_t total = 0;
    for (const char *suffix : {"", "-wal", "-shm"}) {
        std::error_code error;
        const auto size = fs::file_size(path + suffix, error);
        if (!error)
            total += size;
    }
    return total;
}

// A minute of `hosts` hosts, 20 requests each: a time near each host's own, one in 50 lost.
void feedMinute(HistoryStore &store, const std::vector<HistoryKey> &hosts, std::int64_t minute, std::mt19937 &random) {
    std::uniform_int_distribution<int> loss(0, 49);
    std::exponential_distribution<double> tail(4.0);
    for (std::size_t h = 0; h < hosts.size(); ++h) {
        const double base = 0.05 + static_cast<double>(h % 97) * 0.4;
        for (int i = 0; i < 20; ++i) {
            const std::int64_t at = startMs + minute * minuteMs + i * 3000 + static_cast<std::int64_t>(h % 3000);
            if (loss(random) == 0)
                store.lost(hosts[h], at);
            else
                store.replied(hosts[h], at, base * (1 + tail(random)));
        }
    }
}

std::vector<HistoryKey> hostsOf(int count) {
    std::vector<HistoryKey> hosts;
    for (int h = 0; h < count; ++h)
        hosts.push_back({"host" + std::to_string(h) + ".tarnvik.test",
                         "198.18." + std::to_string(h / 250) + "." + std::to_string(h % 250 + 2)});
    return hosts;
}

std::int64_t countRows(HistoryStore &store, const HistoryKey &host, int seconds) {
    return static_cast<std::int64_t>(store.rows(host.entry, seconds, 0, startMs / 1000 + 400LL * 86400).size());
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    int dayHosts = 1000;
    int yearHosts = 5;
    std::string folder = (fs::temp_directory_path() / "tarnvik-history-bench").string();
    std::string png;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--hosts")
            dayHosts = std::atoi(argv[i + 1]);
        else if (name == "--year-hosts")
            yearHosts = std::atoi(argv[i + 1]);
        else if (name == "--folder")
            folder = argv[i + 1];
        else if (name == "--png")
            png = argv[i + 1];
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::mt19937 random(7);

    {
        const std::string path = folder + "/day.db";
        std::int64_t now = startMs;
        HistoryStore::Options options;
        options.path = path;
        options.clock = [&now] { return now; };
        const auto hosts = hostsOf(dayHosts);
        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        {
            HistoryStore store(options);
            for (std::int64_t minute = 0; minute < 1440; ++minute) {
                feedMinute(store, hosts, minute, random);
                now = startMs + (minute + 1) * minuteMs + 6000;
                store.flush(now);
                store.sync();
            }
        }
        const double cpu = cpuSeconds() - cpuBefore;
        std::printf("day: %d hosts, 20 requests a minute each, 1440 minutes: %.1f s of processor time "
                    "(%.3f %% of a core over a day), %.1f s wall; file %.1f MB (%.1f KB a host)\n",
                    dayHosts, cpu, 100.0 * cpu / 86400.0, static_cast<double>(wall.elapsed()) / 1000.0,
                    static_cast<double>(sizeOf(path)) / 1e6, static_cast<double>(sizeOf(path)) / 1e3 / dayHosts);
    }

    const std::string yearPath = folder + "/year.db";
    const auto yearKeys = hostsOf(yearHosts);
    std::int64_t now = startMs;
    {
        HistoryStore::Options options;
        options.path = yearPath;
        options.clock = [&now] { return now; };
        HistoryStore store(options);
        const std::int64_t minutes = 400LL * 1440; // beyond a year, so that every age has filled and been pruned
        for (std::int64_t minute = 0; minute < minutes; ++minute) {
            feedMinute(store, yearKeys, minute, random);
            if (minute % 60 == 59) {
                now = startMs + (minute + 1) * minuteMs + 6000;
                store.flush(now);
                store.sync();
            }
        }
        now = startMs + minutes * minuteMs + 6000;
        store.flush(now, true);
        store.sync();
        std::printf("year: %d hosts over 400 days: a host keeps %lld minute, %lld ten-minute and %lld hourly rows; "
                    "file %.2f MB, %.0f KB a host\n",
                    yearHosts, static_cast<long long>(countRows(store, yearKeys[0], 60)),
                    static_cast<long long>(countRows(store, yearKeys[0], 600)),
                    static_cast<long long>(countRows(store, yearKeys[0], 3600)),
                    static_cast<double>(sizeOf(yearPath)) / 1e6,
                    static_cast<double>(sizeOf(yearPath)) / 1e3 / yearHosts);
    }

    {
        HistoryStore::Options options;
        options.path = yearPath;
        options.clock = [&now] { return now; };
        HistoryStore store(options);
        LatencyGraph graph;
        graph.addSeries(QString::fromStdString(yearKeys[0].entry));
        graph.setWallClock([&now] { return now; });
        const std::string entry = yearKeys[0].entry;
        graph.setHistory([&store, entry](int, std::int64_t fromS, std::int64_t toS) {
            return store.rows(entry, store.spanFor(fromS), fromS, toS);
        });
        graph.setSpan(static_cast<int>(LatencyGraph::spans().size()) - 1);
        graph.resize(720, 300);
        QImage image(graph.size(), QImage::Format_ARGB32_Premultiplied);
        std::vector<double> ms;
        for (int i = 0; i < 30; ++i) {
            graph.forgetRows(); // each paint reads the year again
            QElapsedTimer timer;
            timer.start();
            graph.render(&image);
            ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        }
        std::sort(ms.begin(), ms.end());
        std::printf("graph: a year of one host, read and painted at 720 x 300: median %.1f ms, longest %.1f ms\n",
                    ms[ms.size() / 2], ms.back());
        if (!png.empty())
            image.save(QString::fromStdString(png));
    }
    return 0;
}
