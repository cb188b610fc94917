// Paint times of the latency graphs and of the list's line-of-times column, at the sizes the
// issue of a busy run gives: 10 000 points in one graph, five hosts in the Graph window, and
// 1000 rows of the list showing their latest 60 times at once. Prints the longest and the
// median paint of each; with a folder as argument, also writes what was painted as PNG.
//
//   QT_QPA_PLATFORM=offscreen build/bin/tarnvik_graph_bench [FOLDER]

#include "detail/latencygraph.h"
#include "monitor/graphwindow.h"
#include "monitor/statcolumns.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int runs = 40;

// Wall time and the process's processor time: on a machine busy with other work the second
// tells what the paint itself costs.
struct Times {
    double longestMs;
    double medianMs;
    double longestCpuMs;
    double medianCpuMs;
};

// Paints `widget` into an image of its size, as a paint event on the screen would.
void paintInto(QWidget &widget) {
    static QImage image;
    if (image.size() != widget.size())
        image = QImage(widget.size(), QImage::Format_ARGB32_Premultiplied);
    widget.render(&image);
}

template <typename Paint> Times measure(Paint paint) {
    std::vector<double> ms;
    std::vector<double> cpu;
    paint(); // the first paint fills the font and glyph caches
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        const std::clock_t started = std::clock();
        timer.start();
        paint();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(1000.0 * static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    return {ms.back(), ms[ms.size() / 2], cpu.back(), cpu[cpu.size() / 2]};
}

// `count` samples spread over the span ending at `now`: a wandering time near `base` ms
// and one request in 20 lost.
void fill(LatencySeries &series, std::int64_t now, int count, double base, std::mt19937 &random) {
    std::normal_distribution<double> wobble(0, base / 8 + 0.2);
    std::uniform_int_distribution<int> loss(0, 19);
    const std::int64_t span = series.span();
    for (int i = 0; i < count; ++i) {
        const std::int64_t at = now - span + span * i / count;
        if (loss(random) == 0) {
            series.sent(at);
            continue;
        }
        series.add(at, std::max(0.0, base + wobble(random) + 5 * std::sin(i / 300.0)));
    }
    series.expire(now + LatencySeries::unansweredAfterMs() + 1);
}

void report(const char *what, const Times &t) {
    std::printf("%-48s wall: longest %7.2f median %7.2f ms; processor: longest %7.2f median %7.2f ms\n", what,
                t.longestMs, t.medianMs, t.longestCpuMs, t.medianCpuMs);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    std::mt19937 random(12);
    const std::int64_t now = 10LL * 60 * 1000 * 3;

    // The detail window's graph: one host, 10 000 points.
    LatencyGraph single;
    single.setClock([now] { return now + LatencySeries::unansweredAfterMs() + 1; });
    fill(single.addSeries(QStringLiteral("198.18.3.2")), now, 10000, 40, random);
    single.resize(470, 190);
    single.show();
    report("detail graph, 10 000 points, 470 x 190", measure([&] { paintInto(single); }));
    single.resize(1200, 400);
    report("detail graph, 10 000 points, 1200 x 400", measure([&] { paintInto(single); }));
    if (!folder.isEmpty())
        single.grab().save(folder + QStringLiteral("/graph-single.png"));

    // Five hosts in one graph, 10 000 points each.
    LatencyGraph several;
    several.setClock([now] { return now + LatencySeries::unansweredAfterMs() + 1; });
    const double bases[] = {0.1, 40, 12, 3, 80};
    for (int k = 0; k < 5; ++k)
        fill(several.addSeries(QStringLiteral("host %1").arg(k + 1)), now, 10000, bases[k], random);
    several.resize(720, 320);
    several.show();
    report("Graph window, 5 hosts x 10 000 points, 720 x 320", measure([&] { paintInto(several); }));
    if (!folder.isEmpty())
        several.grab().save(folder + QStringLiteral("/graph-several.png"));

    // 1000 rows showing every optional column, all rows on screen at once.
    QTreeWidget list;
    list.setColumnCount(4);
    list.setUniformRowHeights(true);
    std::vector<std::string> addresses;
    for (int i = 0; i < 1000; ++i) {
        addresses.push_back("198.18." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
        new QTreeWidgetItem(&list, QStringList{QString::fromStdString(addresses.back()), QStringLiteral("64"),
                                               QStringLiteral("1"), QStringLiteral("return data length:   32")});
    }
    StatColumns columns(
        &list, [&](int row) { return row >= 0 && row < 1000 ? addresses[row] : std::string(); }, &list);
    columns.setShown({StatColumns::Loss, StatColumns::Average, StatColumns::Minimum, StatColumns::Maximum,
                      StatColumns::Jitter, StatColumns::Times},
                     false);
    std::uniform_real_distribution<double> rtt(0.1, 60);
    std::uint32_t tick = 0;
    for (int n = 0; n < 60; ++n) {
        std::vector<std::pair<std::string, std::uint32_t>> lost;
        for (const auto &address : addresses) {
            columns.sent(address, tick);
            if (n % 17 != 3)
                columns.replied(address, rtt(random), tick + 1);
            else
                lost.emplace_back(address, tick);
        }
        tick += 6000;
        columns.lost(lost, tick);
    }
    list.resize(1040, 700);
    list.show();
    columns.setShown({}, false);
    report("list of 1000 rows, four columns only, 1040 x 700", measure([&] { paintInto(list); }));
    columns.setShown({StatColumns::Loss, StatColumns::Average, StatColumns::Minimum, StatColumns::Maximum,
                      StatColumns::Jitter, StatColumns::Times},
                     false);
    report("list of 1000 rows, every column, 1040 x 700", measure([&] { paintInto(list); }));
    if (!folder.isEmpty())
        list.grab().save(folder + QStringLiteral("/columns.png"));
    const int rowHeight = list.sizeHintForRow(0);
    list.resize(1040, rowHeight * 1000 + list.header()->height() + 4);
    report("list, all 1000 rows with every column at once", measure([&] { paintInto(list); }));
    return 0;
}
